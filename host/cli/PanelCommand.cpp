// `panel`: the node's settings panel served to the browser on 127.0.0.1,
// until Ctrl-C.

#include "host/cli/Commands.h"
#include "host/cli/Failure.h"
#include "host/cli/Platform.h"
#include "host/cli/Sequence.h"
#include "host/cli/Session.h"
#include "host/panel/LivePanel.h"
#include "host/panel/PanelServer.h"
#include "host/panel/Platform.h"
#include "host/panel/RenderJob.h"

#include <cstdio>
#include <filesystem>

namespace host::cli {

// Checks the input, the frames and the settings before the panel objects are made, so a bad one
// ends the command before a URL is printed.
int runPanel(const PanelOptions& options)
{
    // First, so that every thread made after it leaves Ctrl-C to it.
    panel::InterruptWatch interrupt;
    Session session(options.common);
    if (!options.input.empty()) {
        const bool pattern = parsePattern(options.input).isSequence();
        if (pattern && options.frames.empty())
            usageError(options.input, "is a frame pattern; give the frames with --frames A-B");
        if (!pattern && !options.frames.empty())
            usageError("--frames", "needs an INPUT with '#' for the frame number (shot.####.exr)");
        if (pattern && !parseFrameRange(options.frames))
            usageError("--frames " + options.frames, "expected A-B with 0 <= A <= B, or a single frame");
    }
    const std::vector<Assignment> assignments = session.assignments(options.settingsFile, options.sets);

    // The callback holds `assignments` by reference, so they must be declared before `live` and
    // outlive it. Locals are destroyed in reverse, which takes the server down before the render
    // job and the panel it was given.
    panel::LivePanel live(session.effect().id, session.params(), [&](HxNode& node) { apply(node, assignments); });
    panel::RenderJob render(live, session.params(), options.input, options.frames);
    panel::PanelServer server(live, render, options.port, std::filesystem::current_path());

    std::printf("%s\n", server.url().c_str());
    // Output to a pipe is usually buffered in full; without the flush the URL could stay unseen
    // while run() blocks.
    std::fflush(stdout);
    // A browser that will not start is no failure: the server still runs and the URL is already
    // printed.
    if (options.open && !panel::openBrowser(server.url()))
        std::fprintf(stderr, "halvix-host: could not start a browser; open the URL above\n");
    server.run([&interrupt] { return interrupt.interrupted(); });
    if (!options.common.quiet)
        std::printf("panel closed\n");
    return exitOk;
}

} // namespace host::cli
