// The render path of `render`, for every caller that renders frames through
// a node as the command does: the checks on inputs and outputs, the node's
// render and the files written frame by frame.
#pragma once

#include "host/app/Document.h"
#include "host/cli/Parameters.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace host::cli {

struct RenderRequest {
    explicit RenderRequest(const ParameterSet& names) : params(names) {}

    const ParameterSet& params;
    std::string input;  // an image, or a pattern with '#' and `frames`
    std::string output; // a file, or a pattern when the input is one
    std::string frames;
    bool single = false;        // the input is one file whatever its name holds
    bool defaultOutput = false; // the output folder is made when missing
    bool multilayer = false;
    uint64_t maxBytes = std::numeric_limits<uint64_t>::max();
    std::string viewable; // also each result here; empty: nowhere
};

struct RenderSummary {
    int64_t frames = 0;
    int width = 0;
    int height = 0;
    std::vector<std::string> layers; // suffixes of the layers written, in allocation order
    std::string lastOutput;          // the result of the last frame
};

// Makes the node to render with, in the render's own document.
using NodeMaker = std::function<HxNode&(Document&)>;
// Called with 0 when the sequence starts and after each frame with the
// frames done; it may throw to stop the render between frames.
using RenderProgress = std::function<void(int64_t done, int64_t total)>;

// Throws Failure for a request the checks refuse or a frame that fails.
RenderSummary renderFrames(const RenderRequest& request, const NodeMaker& makeNode, const RenderProgress& progress);

// out/<input's stem>.exr
std::string defaultRenderOutput(const std::string& input);

} // namespace host::cli
