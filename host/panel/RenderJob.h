// The panel's render: the render command's path on a copy of the panel's
// node, in a document of its own on a thread of its own, so that the user
// goes on editing while it runs and no edit reaches the running render.
#pragma once

#include "host/cli/RenderCommand.h"
#include "host/panel/LivePanel.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace host::panel {

class RenderJob {
public:
    // Renders `input` (with `frames` for a pattern) for the panel.
    RenderJob(LivePanel& panel, const cli::ParameterSet& params, std::string input, std::string frames);
    // Stops a running render after its current frame and waits for it.
    ~RenderJob();
    RenderJob(const RenderJob&) = delete;
    RenderJob& operator=(const RenderJob&) = delete;

    bool hasInput() const { return !input.empty(); }
    const cli::ParameterSet& params() const { return names; }
    // What the page offers as the output: the render command's default.
    std::string defaultOutput() const;

    // Copies the node's settings now and renders them into `output` (a full
    // path, checked by the caller) in the background; `named` is the output
    // as the page named it. False when a render is running already.
    bool start(const std::string& output, const std::string& named);
    // Waits for the running render, if any.
    void wait();
    // {"running", "done", "total", "output", "error", "pictures": {...}}:
    // pictures name the files of the last frame (result and each layer).
    nlohmann::json status();

private:
    void run(HxContainer settings, std::string output);

    LivePanel& panel;
    const cli::ParameterSet& names;
    std::string input;
    std::string frames;

    std::mutex mutex;
    std::thread worker;
    bool running = false; // guarded by mutex, like the fields below
    int64_t framesDone = 0;
    int64_t framesTotal = 0;
    uint64_t finished = 0; // renders ended, failed ones included
    std::string shownOutput;
    std::string failure;
    nlohmann::json pictures = nlohmann::json::object();
    std::atomic<bool> stopping{false};
};

} // namespace host::panel
