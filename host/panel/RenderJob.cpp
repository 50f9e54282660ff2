/*
 * Runs one render at a time on a worker thread. start() copies the panel's settings and launches
 * run(), which gives renderFrames one callback that makes the node in the render's document and
 * one that records progress for status(). The outcome is published in a single locked step, so
 * `running` turns false together with the new error and pictures.
 */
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
    : panel(panel), names(params), input(std::move(input)), frames(std::move(frames))
{
}

RenderJob::~RenderJob()
{
    // Set before waiting, so that run() throws Stopped at its next progress call instead of
    // rendering the remaining frames.
    stopping = true;
    wait();
}

std::string RenderJob::defaultOutput() const { return input.empty() ? "" : cli::defaultRenderOutput(input); }

bool RenderJob::start(const std::string& output, const std::string& named)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        return false;
    // A finished thread stays joinable, and assigning over it would end the process. Joining under
    // the lock cannot block on run(), which clears `running` in its last locked step.
    if (worker.joinable())
        worker.join();
    HxContainer settings = panel.settingsCopy();
    running = true;
    framesDone = 0;
    framesTotal = 0;
    shownOutput = named;
    failure.clear();
    pictures = nlohmann::json::object();
    worker = std::thread(&RenderJob::run, this, std::move(settings), output);
    return true;
}

void RenderJob::wait()
{
    std::thread finishing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        finishing = std::move(worker);
    }
    // Joined without the lock, because run() needs the mutex to report progress and to finish.
    if (finishing.joinable())
        finishing.join();
}

nlohmann::json RenderJob::status()
{
    std::lock_guard<std::mutex> lock(mutex);
    return {{"available", !input.empty()}, {"input", input},       {"running", running},
            {"done", framesDone},          {"total", framesTotal}, {"renders", finished},
            {"output", shownOutput},       {"error", failure},     {"pictures", pictures}};
}

void RenderJob::run(HxContainer settings, std::string output)
{
    cli::RenderRequest request(names);
    request.input = input;
    request.output = output;
    request.frames = frames;
    std::string error;
    nlohmann::json written = nlohmann::json::object();
    try {
        const cli::RenderSummary summary = cli::renderFrames(
            request, [&](Document& document) -> HxNode& { return panel.addCopy(document, settings); },
            [&](int64_t done, int64_t total) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    framesDone = done;
                    framesTotal = total;
                }
                if (stopping)
                    throw Stopped{};
            });
        written["result"] = summary.lastOutput;
        for (const auto& suffix : summary.layers)
            written[suffix] = cli::layerPath(summary.lastOutput, suffix);
    } catch (const Stopped&) {
        error = "stopped";
    } catch (const cli::Failure& failure) {
        error = failure.subject().empty() ? failure.what() : failure.subject() + ": " + failure.what();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    // Reached after failures too; `written` is filled only once renderFrames has returned, so a
    // stopped or failed render lists no pictures.
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    ++finished;
    failure = error;
    pictures = written;
}

} // namespace host::panel
