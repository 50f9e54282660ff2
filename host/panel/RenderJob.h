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

    bool hasInput() const { return !input_.empty(); }
    const cli::ParameterSet& params() const { return params_; }
    // What the page offers as the output: the render command's default.
    std::string defaultOutput() const;

    // Copies the node's settings now and renders them into `output` (a full
    // path, checked by the caller) in the background. False when a render
    // is running already.
    bool start(const std::string& output, const std::string& shownOutput);
    // Waits for the running render, if any.
    void wait();
    // {"running", "done", "total", "output", "error", "pictures": {...}}:
    // pictures name the files of the last frame (result and each layer).
    nlohmann::json status();

private:
    void run(HxContainer settings, std::string output);

    LivePanel& panel_;
    const cli::ParameterSet& params_;
    std::string input_;
    std::string frames_;

    std::mutex mutex_;
    std::thread thread_;
    bool running_ = false; // guarded by mutex_, like the fields below
    int64_t done_ = 0;
    int64_t total_ = 0;
    uint64_t renders_ = 0; // finished ones
    std::string output_;   // as the page named it
    std::string error_;
    nlohmann::json pictures_ = nlohmann::json::object();
    std::atomic<bool> stopping_{false};
};

} // namespace host::panel
