// Renders frames from files to files through a node that already holds its
// settings: one layer of each input goes through the effect, everything
// else in the files is carried to the results as it was, and the node's
// layers are written beside the result or into it.
#pragma once

#include "host/app/Document.h"
#include "host/cli/Outputs.h"
#include "host/cli/Parameters.h"
#include "host/image/Parts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host::cli {

// The files of one frame.
struct FrameFiles {
    int64_t number = 0;
    std::string input;
    std::string output;
    // Where the layer with this suffix ("lights") goes beside the output.
    std::function<std::string(const std::string& suffix)> layerOutput;
};

// The frames of a render, made on demand.
struct FramePlan {
    int64_t count = 0;
    bool sequence = false; // the frames form a numbered sequence
    std::function<FrameFiles(int64_t index)> at;
    // Refuses an output path (one that is also an input, say); called for
    // every output of every frame before any work.
    std::function<void(const std::string& output)> checkOutput;
};

// How files are read and written.
struct FileOptions {
    std::string layer;                    // empty: the unnamed R, G, B, A
    std::string colorspace = "auto";      // auto, raw or a colour space's name
    std::optional<image::PixelType> type; // of the result's and layers' colour; none: as the input
    std::string compression;              // empty: the input's where the output knows it
    bool multilayer = false;              // the node's layers into the result
    bool skipExisting = false;            // frames whose outputs all exist are left alone
    std::string viewable;                 // also the result as this 8-bit picture (the sample's PNG)
    std::string record;                   // the settings in effect, as JSON
    uint64_t maxBytes = UINT64_MAX;       // --max-memory
    bool progress = false;                // a progress bar on a terminal
    // Called with 0 when the sequence starts and after each frame with the
    // frames done; it may throw to stop the render between frames.
    std::function<void(int64_t done, int64_t total)> onFrame;
};

struct FrameSummary {
    int64_t rendered = 0;
    int64_t skipped = 0;
    int width = 0;
    int height = 0;
    std::vector<std::string> layerSuffixes; // of the layers the node allocated
    double seconds = 0.0;
};

// Checks every frame's header and every option against them before the
// first pixel is read (the failures name the file and the reason, exit 2
// for what the command line asks wrongly, exit 1 for what the files cannot
// do), then renders. A frame's outputs appear together once all are
// written; frames finished before a failure stay written.
FrameSummary renderPlan(HxNode& node, const ParameterSet& params, const FramePlan& plan, const FileOptions& options);

// Refuses, as usage errors, options no output of this path can follow: a
// pixel type, compression or colour space it does not know.
void checkFileOptions(const FileOptions& options, const std::string& output);

} // namespace host::cli
