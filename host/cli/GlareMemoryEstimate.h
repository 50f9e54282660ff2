// What a render through the glare plug-in costs, checked from the image
// header before a single pixel is read. The one place of the tool that knows
// the plug-in's insides: the engine's planes, its index limit, and which of
// its switches add planes and layers. Everything else of the tool knows the
// plug-in only by what it registers and describes.
#pragma once

#include "host/app/Document.h"
#include "host/cli/Parameters.h"

#include <cstdint>
#include <string>

namespace host::cli {

struct RenderCost {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 4;     // of the input file (and so of the outputs)
    bool shadows = false; // the engine then holds two more planes
    int layers = 0;       // multipass layers the node asks for
    bool fast = false;    // the fast quality's scratch: up to two more planes
    // The file's other parts, held as read while the frame is in flight and
    // written as they are.
    uint64_t otherPartBytes = 0;
};

// What the node will ask for at a render of width x height from a file of
// `channels`, read back from the node itself; a plug-in without the glare
// switches is costed at its most.
RenderCost renderCostOf(HxNode& node, const ParameterSet& params, int64_t width, int64_t height, int channels);

// Bytes a render of one frame sequence holds at its peak.
uint64_t estimateBytes(const RenderCost& cost);

// Refuses, as a failure naming `file`, an empty frame or one the engine
// cannot index (width x height x 3 floats must stay within a 32-bit signed
// index).
void checkIndexable(const std::string& file, int64_t width, int64_t height);
// checkIndexable, then refuses a frame whose estimated memory is above
// `maxBytes`.
void checkCost(const std::string& file, const RenderCost& cost, uint64_t maxBytes);

} // namespace host::cli
