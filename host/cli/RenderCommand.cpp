// `render`: the effect on an image or a frame sequence, as a render of the
// host would apply it, with the node's layers written beside the result.

#include "host/cli/RenderCommand.h"

#include "host/app/Document.h"
#include "host/cli/ByteSizes.h"
#include "host/cli/Commands.h"
#include "host/cli/Failure.h"
#include "host/cli/FrameRender.h"
#include "host/cli/Outputs.h"
#include "host/cli/Platform.h"
#include "host/cli/Sequence.h"
#include "host/cli/Session.h"
#include "host/cli/SettingsRecord.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

namespace host::cli {

namespace {

bool hasExtension(const std::string& path, const std::string& extension)
{
    std::string actual = fromPath(toPath(path).extension());
    std::transform(actual.begin(), actual.end(), actual.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return actual == extension;
}

// The command line's shape: a pattern goes with a pattern and a frame
// list, a plain file with neither.
FramePlan planFrames(const std::string& input, const std::string& output, const std::string& frames)
{
    FramePattern in = parsePattern(input);
    FramePattern out = parsePattern(output);
    if (in.isSequence() && frames.empty())
        usageError(input, "is a frame pattern; give the frames with --frames A-B");
    if (!in.isSequence() && !frames.empty())
        usageError("--frames", "needs an INPUT with '#', '@' or %0Nd for the frame number (shot.####.exr)");
    if (in.isSequence() && !out.isSequence())
        usageError(output, "needs '#' for the frame number, since the input is a sequence");
    if (!in.isSequence() && out.isSequence())
        usageError(output, "has a frame number, but the input is a single image");

    FramePlan plan;
    plan.sequence = in.isSequence();
    if (!plan.sequence) {
        plan.count = 1;
        plan.at = [input, output](int64_t) {
            return FrameFiles{0, input, output,
                              [output](const std::string& suffix) { return layerPath(output, suffix); }};
        };
        return plan;
    }
    auto list = std::make_shared<FrameList>(parseFrameList(frames));
    plan.count = list->count();
    plan.at = [list, in, out](int64_t index) {
        const int64_t number = list->at(index);
        return FrameFiles{number, in.path(number), out.path(number),
                          [out, number](const std::string& suffix) { return out.withLayer(suffix).path(number); }};
    };
    return plan;
}

std::string listText(const FramePlan& plan)
{
    std::string first = std::to_string(plan.at(0).number), last = std::to_string(plan.at(plan.count - 1).number);
    return first == last ? first : first + "-" + last;
}

// Every input must exist; the first missing one is named.
FileSet findInputs(const FramePlan& plan)
{
    FileSet inputs;
    for (int64_t i = 0; i < plan.count; ++i) {
        const FrameFiles frame = plan.at(i);
        std::error_code error;
        if (!std::filesystem::exists(toPath(frame.input), error)) {
            if (!plan.sequence)
                workError(frame.input, "no such file");
            workError(frame.input, "frame " + std::to_string(frame.number) + " of " + listText(plan) + " is missing");
        }
        inputs.add(frame.input);
    }
    return inputs;
}

FileOptions fileOptions(const RenderRequest& request)
{
    FileOptions files;
    files.layer = request.layer;
    files.colorspace = request.colorspace;
    if (!request.type.empty()) {
        auto type = image::pixelTypeNamed(request.type);
        if (!type || *type == image::PixelType::uint32)
            usageError("-d " + request.type, "expected half, float, uint8 or uint16");
        files.type = type;
    }
    files.compression = request.compression;
    files.multilayer = request.multilayer;
    files.skipExisting = request.skipExisting;
    files.maxBytes = request.maxBytes;
    files.progress = request.progressBar;
    files.viewable = request.viewable;
    return files;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

int renderCommand(const RenderOptions& options)
{
    uint64_t maxBytes = availableMemory();
    if (!options.maxMemory.empty()) {
        auto parsed = parseByteSize(options.maxMemory);
        if (!parsed || *parsed == 0)
            usageError("--max-memory " + shownValue(options.maxMemory), "expected a size such as 8G, 512M or 1000000");
        maxBytes = *parsed;
    }
    if (maxBytes == 0)
        maxBytes = std::numeric_limits<uint64_t>::max();

    Session session(options.common);
    RenderRequest request(session.params());
    request.single = options.input.empty();
    request.input = request.single ? session.samplePicture() : options.input;
    request.defaultOutput = options.output.empty();
    request.output = request.defaultOutput ? defaultRenderOutput(request.input) : options.output;
    request.frames = options.frames;
    request.multilayer = options.multilayer;
    request.maxBytes = maxBytes;
    // The sample render also leaves a PNG to look at.
    if (request.single && request.defaultOutput)
        request.viewable = fromPath(toPath("out") / "preview.png");
    request.layer = options.layer;
    request.colorspace = options.colorspace;
    request.type = options.type;
    request.compression = options.compression;
    request.skipExisting = options.skipExisting;
    request.progressBar = !options.common.quiet;
    const std::vector<Assignment> assignments = session.assignments(options.settingsFile, options.sets);
    const RenderSummary summary = renderFrames(
        request,
        [&](Document& document) -> HxNode& {
            HxNode& node = document.addVideoPost(session.effect().id);
            apply(node, assignments);
            return node;
        },
        nullptr);

    if (!options.common.quiet) {
        const std::string count = summary.frames == 1 ? "1 frame" : std::to_string(summary.frames) + " frames";
        std::string layers = summary.layers.empty() ? ""
                             : options.multilayer   ? ", layers " + joined(summary.layers) + " inside"
                                                    : ", layers " + joined(summary.layers) + " beside it";
        const std::string skipped = summary.skipped == 0
                                        ? ""
                                        : "; " + std::to_string(summary.skipped) +
                                              (summary.skipped == 1 ? " frame" : " frames") + " skipped, outputs exist";
        std::printf("rendered %s of %d x %d in %.2f s: %s%s%s\n", count.c_str(), summary.width, summary.height,
                    summary.seconds, request.output.c_str(), layers.c_str(), skipped.c_str());
    }
    return exitOk;
}

} // namespace

int runRender(const RenderOptions& options)
{
    try {
        return renderCommand(options);
    } catch (const std::bad_alloc&) {
        // Before a frame is at work (a frame's own shortage names it).
        workError("", "the host ran out of memory");
    }
}

RenderSummary renderFrames(const RenderRequest& request, const NodeMaker& makeNode, const RenderProgress& progress)
{
    try {
        if (request.multilayer && !hasExtension(request.output, ".exr"))
            usageError(request.output, "--multilayer writes OpenEXR; give an output ending in .exr");
        FileOptions files = fileOptions(request);
        checkFileOptions(files, request.output);
        FramePlan plan = planFrames(request.input, request.output, request.single ? "" : request.frames);
        const FileSet inputs = findInputs(plan);
        plan.checkOutput = [&inputs](const std::string& path) {
            if (inputs.contains(path))
                usageError(path, "is also an input; refusing to overwrite it");
        };
        for (int64_t i = 0; i < plan.count; ++i)
            plan.checkOutput(plan.at(i).output);
        if (request.defaultOutput)
            defaultOutputFolder();
        else
            checkOutputFolder(plan.at(0).output);

        Document document;
        HxNode& node = makeNode(document);
        files.record = settingsRecord(node, request.params);
        files.onFrame = progress;
        const FrameSummary done = renderPlan(node, request.params, plan, files);
        RenderSummary summary;
        summary.frames = done.rendered;
        summary.width = done.width;
        summary.height = done.height;
        summary.layers = done.layerSuffixes;
        const FrameFiles last = plan.at(plan.count - 1);
        summary.lastOutput = last.output;
        for (const std::string& suffix : request.multilayer ? std::vector<std::string>{} : done.layerSuffixes)
            summary.lastLayerOutputs.push_back(last.layerOutput(suffix));
        summary.skipped = done.skipped;
        summary.seconds = done.seconds;
        return summary;
    } catch (const std::bad_alloc&) {
        // Before a frame is at work (a frame's own shortage names it).
        workError("", "the host ran out of memory");
    }
}

std::string defaultRenderOutput(const std::string& input)
{
    return fromPath(toPath("out") / toPath(fromPath(toPath(input).stem()) + ".exr"));
}

} // namespace host::cli
