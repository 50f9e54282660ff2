// halvix-host: loads the halvix plug-in and drives it as its host does, to
// render images and sequences, export the panel's preview, serve the panel
// to a browser and inspect what the plug-in registers.

#include "host/app/Errors.h"
#include "host/app/Host.h"
#include "host/cli/Commands.h"
#include "host/cli/Failure.h"
#include "host/image/TemporaryFiles.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

namespace {

using namespace host::cli;

// The options are bound by reference: parsing writes straight into `common`, which must therefore
// outlive the parse. Each command passes a CommonOptions of its own.
void addCommon(CLI::App& command, CommonOptions& common)
{
    command.add_option("--plugin", common.plugin, "Plug-in library to load (default: the one installed with the tool)")
        ->type_name("PATH");
    command.add_flag("-q,--quiet", common.quiet, "No console echo and no summary; errors only");
}

// An option given with an empty value is refused, not taken as not given.
const CLI::Validator nonEmpty(
    [](std::string& value) {
        // CLI11 takes an empty result as success and a non-empty one as the error text.
        return value.empty() ? std::string("expected a value, not an empty one") : std::string();
    },
    "");

void addSettings(CLI::App& command, std::vector<std::string>& sets, std::string& settingsFile)
{
    // Without allow_extra_args(false) a vector option goes on taking the words after its first
    // value, so "render --set A=1 shot.exr" would lose its INPUT to the list. Each --set takes one
    // value, and repeating it appends.
    command
        .add_option("--set", sets,
                    "Set a parameter: NAME=VALUE, NAME being its symbol, its short name or its id as "
                    "'params' lists them; repeatable")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    // Session::assignments() takes an empty name as no settings file, so an empty argument has to
    // be stopped here.
    command.add_option("--settings", settingsFile, "JSON file of names and values, applied before any --set")
        ->type_name("FILE")
        ->check(nonEmpty);
}

// Both texts go through escaped() before they are printed, since they can repeat arguments or file
// names. An empty subject drops its colon as well.
void report(const std::string& subject, const std::string& what)
{
    if (subject.empty())
        std::fprintf(stderr, "halvix-host: %s\n", escaped(what).c_str());
    else
        std::fprintf(stderr, "halvix-host: %s: %s\n", escaped(subject).c_str(), escaped(what).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first, so that the signal handling is in place before a command can create a temporary
    // file.
    host::image::temporary::removeOnSignals();
    CLI::App app{"halvix-host: renders images through the halvix glare plug-in, as its host does"};
    app.name("halvix-host");
    // Exactly one command must be given. The dispatch at the end relies on it: when the other four
    // were not parsed, it was "info".
    app.require_subcommand(1);
    app.set_version_flag("--version", "halvix-host 1.0.0");

    // The option structs are locals of main because CLI11 keeps references to them; they are
    // filled by app.parse() and read by the run functions afterwards.
    RenderOptions render;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Apply the effect to an image or a frame sequence (no INPUT: the sample)");
    renderCommand->add_option("INPUT", render.input, "Image file, or a frame pattern such as shot.####.exr");
    renderCommand->add_option("-o,--output", render.output, "Result file or pattern (default: out/<stem>.exr)")
        ->type_name("OUTPUT");
    addSettings(*renderCommand, render.sets, render.settingsFile);
    renderCommand->add_option("--frames", render.frames, "Frames of a pattern: A-B or a single frame")
        ->type_name("A-B");
    renderCommand->add_flag("--multilayer", render.multilayer,
                            "Write the layers into the OpenEXR result instead of beside it");
    renderCommand
        ->add_option("--max-memory", render.maxMemory,
                     "Refuse renders estimated above this size, e.g. 8G (default: the memory available now)")
        ->type_name("BYTES")
        ->check(nonEmpty);
    addCommon(*renderCommand, render.common);

    PreviewOptions preview;
    CLI::App* previewCommand = app.add_subcommand("preview", "Write the settings panel's 400 x 300 preview as drawn");
    addSettings(*previewCommand, preview.sets, preview.settingsFile);
    previewCommand->add_option("-o,--output", preview.output, "Picture the area drew (default: out/panel.png)")
        ->type_name("FILE");
    previewCommand->add_option("--bitmap", preview.bitmap, "Also the bitmap the area drew, as float OpenEXR")
        ->type_name("FILE");
    addCommon(*previewCommand, preview.common);

    PanelOptions panel;
    CLI::App* panelCommand =
        app.add_subcommand("panel", "Serve the settings panel to the browser on 127.0.0.1 until Ctrl-C");
    panelCommand->add_option("INPUT", panel.input,
                             "Image file or frame pattern that the panel's Render button renders");
    panelCommand->add_option("--frames", panel.frames, "Frames of a pattern: A-B or a single frame")->type_name("A-B");
    panelCommand->add_option("--port", panel.port, "Port on 127.0.0.1 (default: a free one)")
        ->type_name("N")
        ->check(CLI::Range(0, 65535));
    panelCommand->add_flag("--open", panel.open, "Open the panel's URL in the desktop's browser");
    addSettings(*panelCommand, panel.sets, panel.settingsFile);
    addCommon(*panelCommand, panel.common);

    ParamsOptions params;
    CLI::App* paramsCommand =
        app.add_subcommand("params", "List the parameters: names, types, defaults and when each is enabled");
    paramsCommand->add_flag("--markdown", params.markdown, "As a Markdown table");
    addCommon(*paramsCommand, params.common);

    CommonOptions info;
    CLI::App* infoCommand =
        app.add_subcommand("info", "Show the start-up console, the registrations and the parameters");
    addCommon(*infoCommand, info);

    // One variable serves three commands, as a run parses just one of them. "params" and "info"
    // have no such option and leave it at 0.
    int threads = 0;
    for (CLI::App* command : {renderCommand, previewCommand, panelCommand})
        command->add_option("--threads", threads, "Threads the effect runs on (default 0: every core; 1: serial)")
            ->type_name("N")
            ->check(CLI::Range(0, 4096));

    // Help and version requests are exceptions derived from CLI::ParseError, so they need their
    // handlers ahead of the general one; behind it, --help would be reported as a usage error.
    // app.exit() prints the requested text and gives the status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        report("", std::string(error.what()) + " (see --help)");
        return exitUsage;
    }

    // The count has to be set before a command starts its work.
    host::setWorkerThreads(threads);
    try {
        if (renderCommand->parsed())
            return runRender(render);
        if (previewCommand->parsed())
            return runPreview(preview);
        if (panelCommand->parsed())
            return runPanel(panel);
        if (paramsCommand->parsed())
            return runParams(params);
        return runInfo(info);
    } catch (const Failure& failure) {
        // A Failure knows its subject and exit status, so it is caught ahead of the general
        // handler, which can give just the message and exitFailed.
        report(failure.subject(), failure.what());
        return failure.status();
    } catch (const std::exception& error) {
        report("", error.what());
        return exitFailed;
    }
}
