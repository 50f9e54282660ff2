// What a render of a given size costs, checked from the image header before
// a single pixel is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host::cli {

// "1024", "512M", "8G", "1.5T" (binary units, an optional trailing "B" or
// "iB"); nullopt when malformed.
std::optional<uint64_t> parseByteSize(const std::string& text);
// "12.3 GiB".
std::string formatBytes(uint64_t bytes);

struct RenderCost {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 4;     // of the input file (and so of the outputs)
    bool shadows = false; // the engine then holds two more planes
    int layers = 0;       // multipass layers the node asks for
};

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
