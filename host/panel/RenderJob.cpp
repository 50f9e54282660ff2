#include "host/panel/RenderJob.h"

#include "host/cli/Failure.h"
#include "host/cli/Outputs.h"

#include <exception>

namespace host::panel {

namespace {

// Thrown from the progress callback to end a render between frames.
struct Stopped {};

} // namespace

RenderJob::RenderJob(LivePanel& panel, const cli::ParameterSet& params, std::string input, std::string frames)
    : panel_(panel), params_(params), input_(std::move(input)), frames_(std::move(frames))
{
}

RenderJob::~RenderJob()
{
    stopping_ = true;
    wait();
}

std::string RenderJob::defaultOutput() const { return input_.empty() ? "" : cli::defaultRenderOutput(input_); }

bool RenderJob::start(const std::string& output, const std::string& shownOutput)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return false;
    if (thread_.joinable())
        thread_.join();
    HxContainer settings = panel_.settingsCopy();
    running_ = true;
    done_ = 0;
    total_ = 0;
    output_ = shownOutput;
    error_.clear();
    pictures_ = nlohmann::json::object();
    thread_ = std::thread(&RenderJob::run, this, std::move(settings), output);
    return true;
}

void RenderJob::wait()
{
    std::thread finishing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing = std::move(thread_);
    }
    if (finishing.joinable())
        finishing.join();
}

nlohmann::json RenderJob::status()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"available", !input_.empty()},
            {"input", input_},
            {"running", running_},
            {"done", done_},
            {"total", total_},
            {"renders", renders_},
            {"output", output_},
            {"error", error_},
            {"pictures", pictures_}};
}

void RenderJob::run(HxContainer settings, std::string output)
{
    cli::RenderRequest request(params_);
    request.input = input_;
    request.output = output;
    request.frames = frames_;
    std::string error;
    nlohmann::json pictures = nlohmann::json::object();
    try {
        const cli::RenderSummary summary = cli::renderFrames(
            request, [&](Document& document) -> HxNode& { return panel_.addCopy(document, settings); },
            [&](int64_t done, int64_t total) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    done_ = done;
                    total_ = total;
                }
                if (stopping_)
                    throw Stopped{};
            });
        pictures["result"] = summary.lastOutput;
        for (const auto& suffix : summary.layers)
            pictures[suffix] = cli::layerPath(summary.lastOutput, suffix);
    } catch (const Stopped&) {
        error = "stopped";
    } catch (const cli::Failure& failure) {
        error = failure.subject().empty() ? failure.what() : failure.subject() + ": " + failure.what();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    ++renders_;
    error_ = error;
    pictures_ = pictures;
}

} // namespace host::panel
