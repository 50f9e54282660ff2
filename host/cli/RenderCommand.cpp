// `render`: the effect on an image or a frame sequence, as a render of the
// host would apply it, with the node's layers written beside the result.

#include "host/cli/RenderCommand.h"

#include "host/app/Document.h"
#include "host/app/Errors.h"
#include "host/app/RenderPipeline.h"
#include "host/cli/ByteSizes.h"
#include "host/cli/Commands.h"
#include "host/cli/Failure.h"
#include "host/cli/GlareMemoryEstimate.h"
#include "host/cli/Outputs.h"
#include "host/cli/Platform.h"
#include "host/cli/Progress.h"
#include "host/cli/Sequence.h"
#include "host/cli/Session.h"
#include "host/image/ImageIO.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>

namespace host::cli {

namespace {

// One frame's number and its paths, with the number already put into both patterns.
struct Frame {
    int64_t number = 0;
    std::string input;
    std::string output;
};

// The frames of one render, made on demand: a range can be long.
class Plan {
public:
    Plan(FramePattern input, FramePattern output, FrameRange range)
        : input_(std::move(input)), output_(std::move(output)), range_(range)
    {
    }
    int64_t count() const { return range_.count(); }
    Frame at(int64_t index) const
    {
        int64_t number = range_.first + index;
        return {number, input_.path(number), output_.path(number)};
    }
    bool isSequence() const { return input_.isSequence(); }

private:
    FramePattern input_;
    FramePattern output_;
    FrameRange range_;
};

// Compares without regard to the path's case; `extension` itself must be lower case and include
// the dot, so ".exr" matches "A.EXR".
bool hasExtension(const std::string& path, const std::string& extension)
{
    std::string actual = fromPath(toPath(path).extension());
    std::transform(actual.begin(), actual.end(), actual.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return actual == extension;
}

// The command line's shape: a pattern goes with a pattern and a frame
// range, a plain file with neither.
Plan planFrames(const std::string& input, const std::string& output, const std::string& frames)
{
    // usageError does not return, so past these four checks the input and output are either both
    // patterns with frames given, or both plain names without.
    FramePattern in = parsePattern(input);
    FramePattern out = parsePattern(output);
    if (in.isSequence() && frames.empty())
        usageError(input, "is a frame pattern; give the frames with --frames A-B");
    if (!in.isSequence() && !frames.empty())
        usageError("--frames", "needs an INPUT with '#' for the frame number (shot.####.exr)");
    if (in.isSequence() && !out.isSequence())
        usageError(output, "needs '#' for the frame number, since the input is a sequence");
    if (!in.isSequence() && out.isSequence())
        usageError(output, "has '#', but the input is a single image");

    // A single image is handled as a sequence of one frame, number 0; the number never shows,
    // because a pattern without a token returns its name unchanged.
    FrameRange range{0, 0};
    if (in.isSequence()) {
        auto parsed = parseFrameRange(frames);
        if (!parsed)
            usageError("--frames " + frames, "expected A-B with 0 <= A <= B, or a single frame");
        range = *parsed;
    }
    return Plan(std::move(in), std::move(out), range);
}

// Every input must exist; the first missing one is named.
FileSet findInputs(const Plan& plan)
{
    FileSet inputs;
    for (int64_t i = 0; i < plan.count(); ++i) {
        Frame frame = plan.at(i);
        // With an error code, exists() does not throw; a path that cannot be examined is reported
        // as missing.
        std::error_code error;
        if (!std::filesystem::exists(toPath(frame.input), error)) {
            if (!plan.isSequence())
                workError(frame.input, "no such file");
            workError(frame.input, "frame " + std::to_string(frame.number) + " of " +
                                       std::to_string(plan.at(0).number) + "-" +
                                       std::to_string(plan.at(plan.count() - 1).number) + " is missing");
        }
        // The collected set serves refuseOverwriting later, so all inputs have to be in it before
        // any output is checked.
        inputs.add(frame.input);
    }
    return inputs;
}

// Used twice by renderRequest: for the main outputs before the headers are read, and for the layer
// files once the layers are known.
void refuseOverwriting(const FileSet& inputs, const std::string& output)
{
    if (inputs.contains(output))
        usageError(output, "is also an input; refusing to overwrite it");
}

// Reads every header before any pixel: unreadable files, sizes the engine
// cannot index, files too short for their pixels, channel counts and sizes
// that differ are all refused up front.
image::ImageInfo readHeaders(const Plan& plan)
{
    // Later frames are compared with the first, so the returned header holds for the whole
    // sequence and the buffers can be sized from it once.
    image::ImageInfo first;
    const Frame head = plan.at(0);
    for (int64_t i = 0; i < plan.count(); ++i) {
        const Frame frame = plan.at(i);
        image::ImageInfo info;
        try {
            info = image::readInfo(frame.input);
        } catch (const image::ImageError& error) {
            workError("", error.what());
        }
        // Has to pass before renderRequest narrows the width and height to int.
        checkIndexable(frame.input, info.width, info.height);
        if (info.truncated)
            workError(frame.input, "the file is truncated (its header claims " + std::to_string(info.width) + " x " +
                                       std::to_string(info.height) + " pixels)");
        if (info.channels != 3 && info.channels != 4)
            workError(frame.input, "has " + std::to_string(info.channels) +
                                       (info.channels == 1 ? " channel" : " channels") +
                                       "; RGB or RGBA images are needed");
        // The first frame has nothing to be compared with, but it has been through the checks
        // above.
        if (i == 0) {
            first = info;
            continue;
        }
        if (info.width != first.width || info.height != first.height)
            workError(frame.input, std::to_string(info.width) + " x " + std::to_string(info.height) + ", but frame " +
                                       std::to_string(head.number) + " is " + std::to_string(first.width) + " x " +
                                       std::to_string(first.height) +
                                       "; every frame of a sequence needs the same size");
        if (info.channels != first.channels)
            workError(frame.input, "has " + std::to_string(info.channels) + " channels, but frame " +
                                       std::to_string(head.number) + " has " + std::to_string(first.channels));
    }
    return first;
}

// Loads the pixels and compares them with the header read earlier. The pipeline's buffers were
// sized from that header, so a file replaced by one of another shape in the meantime must not
// reach them.
image::Image readFrame(const Frame& frame, const image::ImageInfo& expected)
{
    image::Image picture;
    try {
        picture = image::read(frame.input);
    } catch (const image::ImageError& error) {
        workError("", error.what());
    }
    if (picture.width != expected.width || picture.height != expected.height || picture.channels != expected.channels)
        workError(frame.input, "changed while the render ran");
    return picture;
}

// The plug-in answered that it could not process the frame; what it could
// not get is the last allocation the host refused.
[[noreturn]] void refuseUnprocessed(const Frame& frame, const RenderPipeline& pipeline)
{
    const std::optional<Refusal> refused = pipeline.lastRefusal();
    // Falls back to the plain word "memory" when the host has no refused allocation on record.
    const std::string wanted = refused ? formatBytes(refused->bytes) + " for " + refused->tag : "memory";
    workError(frame.input, "frame " + std::to_string(frame.number) +
                               " could not be processed: the plug-in could not "
                               "allocate " +
                               wanted);
}

// Takes the picture by value so that four-channel pixels can be handed on without a copy.
std::vector<float> toRgba(image::Image picture)
{
    // The move has to be spelled out: a member of a parameter is not moved implicitly on return.
    if (picture.channels == 4)
        return std::move(picture.pixels);
    const std::size_t count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    std::vector<float> rgba(count * 4);
    // Pixel 1 of an RGB picture sits at floats 3 to 5 and goes to 4 to 6; float 7 becomes its
    // alpha, 1 for fully opaque.
    for (std::size_t i = 0; i < count; ++i) {
        std::copy_n(&picture.pixels[i * 3], 3, &rgba[i * 4]);
        rgba[i * 4 + 3] = 1.0f;
    }
    return rgba;
}

// The RGB channels of an RGBA picture, for an RGB input.
image::Image withoutAlpha(const image::Image& rgba)
{
    // Undoes the widening of toRgba: the result has as many channels as the input had, and the
    // alpha of the render is dropped.
    image::Image result{rgba.width, rgba.height, 3, {}};
    const std::size_t count = static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height);
    result.pixels.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        std::copy_n(&rgba.pixels[i * 4], 3, &result.pixels[i * 3]);
    return result;
}

// The render itself; `current` follows the frame at work, so that running
// out of memory can be told for that frame.
RenderSummary renderRequest(const RenderRequest& request, const NodeMaker& makeNode, const RenderProgress& progress,
                            Frame& current)
{
    // A single request builds its patterns by hand instead of parsing them, so '#', '@' or '%' in
    // the file name is taken literally.
    const Plan plan = request.single ? Plan({request.input, "", 0}, {request.output, "", 0}, {0, 0})
                                     : planFrames(request.input, request.output, request.frames);
    // The checks come in order of cost: existence and name clashes first, then the headers, then
    // the estimate, and only then the allocation. Nothing has been written when one of them
    // refuses.
    const FileSet inputs = findInputs(plan);
    for (int64_t i = 0; i < plan.count(); ++i)
        refuseOverwriting(inputs, plan.at(i).output);

    const image::ImageInfo info = readHeaders(plan);
    const Frame head = plan.at(0);
    // Set before the set-up allocates anything large, so that running out of memory there is told
    // for the first frame.
    current = head;
    // Comes after the input checks, so that a refused request does not leave a new output folder
    // behind.
    if (request.defaultOutput)
        defaultOutputFolder();
    else
        checkOutputFolder(head.output);

    Document document;
    HxNode& node = makeNode(document);
    // The estimate needs the finished node, since it is worked out from the node as well as from
    // the picture's size. It has to precede allocateBuffers, or the memory it guards would already
    // be taken.
    checkCost(head.input, renderCostOf(node, request.params, info.width, info.height, info.channels), request.maxBytes);

    const int width = static_cast<int>(info.width);
    const int height = static_cast<int>(info.height);
    RenderPipeline pipeline(node, width, height);
    pipeline.allocateBuffers();
    // The layers are known only once the buffers exist, so their file names could not be checked
    // with the main outputs. All frames are checked here, before the first one is written: a clash
    // at the last frame must not appear halfway through.
    const std::vector<image::Layer> allocated = pipeline.layerViews();
    for (int64_t i = 0; i < plan.count(); ++i) {
        for (const auto& layer : allocated)
            refuseOverwriting(inputs, layerPath(plan.at(i).output, layerSuffix(layer.name)));
    }

    RenderSummary summary;
    summary.frames = plan.count();
    summary.width = width;
    summary.height = height;
    for (const auto& layer : allocated)
        summary.layers.push_back(layerSuffix(layer.name));
    // The call with 0 comes before any frame and is where renderCommand creates its progress bar,
    // so it must not be dropped or moved behind the loop.
    progress(0, plan.count());
    pipeline.beginSequence();
    for (int64_t i = 0; i < plan.count(); ++i) {
        const Frame frame = plan.at(i);
        // Set before the frame is read, since reading and widening the picture allocate too.
        current = frame;
        pipeline.setFrame(toRgba(readFrame(frame, info)));
        if (pipeline.renderFrame() != HX_EXECUTE_OK)
            refuseUnprocessed(frame, pipeline);
        // The outputs are written from the render's own buffers; only an
        // RGB input needs its result apart, without the alpha channel.
        image::Image rgb;
        // Declared outside the condition because `result` may refer to it, and the batch needs the
        // pixels until commit.
        if (info.channels == 3)
            rgb = withoutAlpha(pipeline.frameImage());
        const image::Image& result = info.channels == 3 ? rgb : pipeline.frameImage();
        const std::vector<image::Layer> layers = pipeline.layerViews();

        OutputBatch batch;
        if (request.multilayer) {
            // The result goes first, under an empty layer name; the node's layers follow under
            // their own names in the same file.
            std::vector<image::Layer> parts{{"", &result}};
            parts.insert(parts.end(), layers.begin(), layers.end());
            batch.addLayers(frame.output, parts);
        } else {
            batch.add(frame.output, result);
            for (const auto& layer : layers)
                batch.add(layerPath(frame.output, layerSuffix(layer.name)), *layer.image);
        }
        // The same path for every frame, so in a sequence the last frame would be the one that
        // remains. renderCommand sets it for the sample picture alone.
        if (!request.viewable.empty())
            batch.add(request.viewable, result);
        // Each frame has its own batch, so a failure in a later frame leaves the frames already
        // committed in place.
        batch.commit();
        summary.lastOutput = frame.output;
        // Reported after the commit, so the count covers written frames only, and a callback that
        // throws here does not cost the frame just finished.
        progress(i + 1, plan.count());
    }
    pipeline.endSequence();
    return summary;
}

int renderCommand(const RenderOptions& options)
{
    // An explicit --max-memory replaces the measured amount. Zero is refused there because further
    // down zero stands for "could not be told" and lifts the limit.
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
    // The request keeps a reference to the session's parameters, so the session has to outlive it.
    RenderRequest request(session.params());
    request.single = options.input.empty();
    request.input = request.single ? session.samplePicture() : options.input;
    request.defaultOutput = options.output.empty();
    request.output = request.defaultOutput ? defaultRenderOutput(request.input) : options.output;
    request.frames = options.frames;
    request.multilayer = options.multilayer;
    request.maxBytes = maxBytes;
    // Looks at the resolved output, so the default name, which ends in .exr, passes as well.
    if (options.multilayer && !hasExtension(request.output, ".exr"))
        usageError(request.output, "--multilayer writes OpenEXR; give an output ending in .exr");
    // The sample render also leaves a PNG to look at.
    if (request.single && request.defaultOutput)
        request.viewable = fromPath(toPath("out") / "preview.png");
    // Worked out before the render starts, so that a wrong setting is reported before any input is
    // read.
    const std::vector<Assignment> assignments = session.assignments(options.settingsFile, options.sets);

    // Empty at first because the number of frames is known only inside renderFrames. If the render
    // throws, the destructor clears the bar before the failure is reported.
    std::optional<Progress> progress;
    const RenderSummary summary = renderFrames(
        request,
        [&](Document& document) -> HxNode& {
            HxNode& node = document.addVideoPost(session.effect().id);
            apply(node, assignments);
            return node;
        },
        [&](int64_t done, int64_t total) {
            if (done == 0)
                progress.emplace(total, !options.common.quiet);
            else
                progress->step();
        });
    // The call with 0 has been made whenever renderFrames returns, so the bar exists here. It is
    // cleared before the summary is printed, to keep the two off the same line.
    progress->finish();

    if (!options.common.quiet) {
        const std::string count = summary.frames == 1 ? "1 frame" : std::to_string(summary.frames) + " frames";
        std::string layers;
        for (const auto& suffix : summary.layers)
            layers += (layers.empty() ? "" : ", ") + suffix;
        if (!layers.empty())
            layers = ", layers " + layers + (options.multilayer ? " inside" : " beside it");
        // The time runs from the creation of the bar, so it leaves out the checks, the node's
        // set-up and the buffer allocation.
        std::printf("rendered %s of %d x %d in %.2f s: %s%s\n", count.c_str(), summary.width, summary.height,
                    progress->seconds(), request.output.c_str(), layers.c_str());
    }
    return exitOk;
}

} // namespace

// Wraps the render to turn an exhausted memory into a Failure that names the frame. `current`
// lives outside the try block so that the handler can still read it.
RenderSummary renderFrames(const RenderRequest& request, const NodeMaker& makeNode, const RenderProgress& progress)
{
    Frame current{};
    try {
        return renderRequest(request, makeNode, progress, current);
    } catch (const std::bad_alloc&) {
        // The input is empty until the headers have been read; before that there is no frame to
        // blame.
        workError(current.input, current.input.empty() ? "the host ran out of memory"
                                                       : "frame " + std::to_string(current.number) +
                                                             " could not be processed: the host ran out of memory");
    }
}

// Catches what renderFrames cannot: running out of memory while the session, the assignments or
// the request are set up.
int runRender(const RenderOptions& options)
{
    try {
        return renderCommand(options);
    } catch (const std::bad_alloc&) {
        workError("", "the host ran out of memory");
    }
}

std::string defaultRenderOutput(const std::string& input)
{
    // Drops the folder and the last extension only, so "in/shot.####.png" gives
    // "out/shot.####.exr" and a frame pattern stays a pattern.
    return fromPath(toPath("out") / toPath(fromPath(toPath(input).stem()) + ".exr"));
}

} // namespace host::cli
