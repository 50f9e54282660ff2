/*
 * Takes a plan of frames through checking, loading, rendering and writing. renderPlan has
 * checkFrames read the headers, prices the render, sets up one pipeline and drops the frames
 * already done, all before a pixel is read. Each remaining frame then passes through load, the
 * pipeline and frameOutputs, which gathers its files into a batch for commitOutputs. When the
 * memory budget allows, load and commitOutputs run on other threads around the current render,
 * while the pipeline is touched by the calling thread alone. RGBA buffers circulate between load
 * and the pipeline, so the order of setFrame, renderFrame, frameOutputs and takeFrame matters.
 */
#include "host/cli/FrameRender.h"

#include "host/app/RenderPipeline.h"
#include "host/cli/ByteSizes.h"
#include "host/cli/Failure.h"
#include "host/cli/FileLayout.h"
#include "host/cli/GlareMemoryEstimate.h"
#include "host/cli/Platform.h"
#include "host/cli/Progress.h"
#include "host/cli/SettingsRecord.h"
#include "host/image/ImageIO.h"
#include "host/image/LargeBuffers.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <new>

namespace host::cli {

namespace {

using image::Channel;
using image::FileHeader;
using image::Part;
using image::PixelType;

// One frame as read: every part of its file, and the layer as RGBA in
// linear light for the engine.
struct LoadedFrame {
    FrameFiles files;
    Layout layout;
    // In the file's order, so that an index into the header's parts is valid here too.
    // frameOutputs moves pixels and whole parts out of it, so it serves one call.
    std::vector<Part> parts;
    // Four floats a pixel even when the layer has no A. Moved into the pipeline before the render,
    // so frameOutputs reads the pipeline's image and not this.
    std::vector<float> rgba;
};

// What the frame checks found for one frame.
struct CheckedFrame {
    FrameFiles files;
    FileHeader header;
    // Its part and channel numbers index into `header`, so the two have to stay together.
    LayerAt layer;
};

// Never returns, which lets forFrame end its catch without a value to return.
[[noreturn]] void outOfMemory(const FrameFiles& frame)
{
    workError(frame.input,
              "frame " + std::to_string(frame.number) + " could not be processed: the host ran out of memory");
}

// Runs one stage of a frame's work; the host running out of memory on the
// way is told for that frame.
template <typename Stage> auto forFrame(const FrameFiles& frame, const Stage& stage)
{
    // Only std::bad_alloc is turned into the frame's message; other exceptions pass through
    // unchanged, including those that workError raised inside the stage.
    try {
        return stage();
    } catch (const std::bad_alloc&) {
        outOfMemory(frame);
    }
}

// Reads the frame's layer into `rgba`, a buffer of an earlier frame when there
// is one: every value is written, so that it is neither cleared nor faulted
// in again.
LoadedFrame loadFrame(CheckedFrame frame, std::vector<float> rgba, const FileOptions& options,
                      const std::vector<std::string>& layerNames)
{
    LoadedFrame loaded;
    // Made from the header that was checked earlier, not from the parts read below; the comparison
    // after reading is what makes its channel numbers valid for the pixels.
    loaded.layout = layoutOf(frame.header, frame.layer, frame.files.output, options, layerNames);
    try {
        for (std::size_t p = 0; p < frame.header.parts.size(); ++p)
            loaded.parts.push_back(image::readPart(frame.files.input, static_cast<int>(p)));
    } catch (const image::ImageError& error) {
        workError("", error.what());
    }
    // The file may have been rewritten since its header was read. The channel numbers and the
    // pipeline's size come from that header, so another window, or other channel names or types in
    // the layer's part, stops the frame here.
    const Part& part = loaded.parts[static_cast<std::size_t>(frame.layer.part)];
    const Part& expected = frame.header.parts[static_cast<std::size_t>(frame.layer.part)];
    if (!(part.data == expected.data) || !sameLayout(part, expected))
        workError(frame.files.input, "changed while the render ran");
    const std::size_t count = part.pixelCount();
    // A buffer is reused only at the exact size: a 1920 x 1080 frame needs 8,294,400 floats. An
    // empty one, as when the spare has already been handed on, leads to a new allocation.
    loaded.rgba = rgba.size() == count * 4 ? std::move(rgba) : image::largeBuffer<float>(count * 4);
    // The vector holds three or four channel numbers, yet the stride stays 4, so an RGB layer
    // leaves every fourth float unwritten.
    image::readChannels(part, std::vector<int>(frame.layer.channels, frame.layer.channels + frame.layer.count()),
                        loaded.rgba.data(), 4);
    // A layer without A becomes opaque. The loop is needed for more than new buffers: a reused one
    // would otherwise still show the alpha of an earlier frame.
    if (frame.layer.count() < 4)
        for (std::size_t i = 0; i < count; ++i)
            loaded.rgba[i * 4 + 3] = 1.0f;
    if (!loaded.layout.space.empty())
        image::convertColors(loaded.rgba.data(), part.pixelCount(), 4, loaded.layout.space, image::linearColorSpace());
    loaded.files = std::move(frame.files);
    return loaded;
}

// Arguments that change hands are taken by value because this also runs through std::async, where
// they have to outlive the caller's loop step. A failure on that thread is kept in the future and
// comes out of its get().
LoadedFrame load(CheckedFrame frame, std::vector<float> rgba, const FileOptions& options,
                 const std::vector<std::string>& layerNames)
{
    // A copy, since `frame` is moved away inside the stage and the out-of-memory message still
    // needs its number and input.
    const FrameFiles files = frame.files;
    return forFrame(files, [&] { return loadFrame(std::move(frame), std::move(rgba), options, layerNames); });
}

// Writes the first floats of each pixel of `values`, one to each of the
// part's channels `targets`, first encoded into the layout's colour space
// where it asks for that (on a copy: the values are the render's buffer).
void store(Part& part, const Layout& layout, const image::Image& values, const std::vector<int>& targets)
{
    // The stride is the image's own channel count, which may exceed the number of targets: with
    // four floats a pixel and three targets, the fourth is passed over.
    const std::size_t channels = static_cast<std::size_t>(values.channels);
    if (!layout.encode)
        return image::writeChannels(part, targets, values.pixels.data(), channels);
    std::vector<float> encoded = values.pixels;
    image::convertColors(encoded.data(), part.pixelCount(), values.channels, image::linearColorSpace(), layout.space);
    image::writeChannels(part, targets, encoded.data(), channels);
}

// The frame's outputs, made from what the node left in the render's buffers
// (read, not moved, so that they serve the next frame): the result's parts
// and the layer files, in one batch to commit.
std::unique_ptr<OutputBatch> frameOutputs(LoadedFrame& frame, const RenderPipeline& pipeline,
                                          const FileOptions& options)
{
    const Layout& layout = frame.layout;
    Part& input = frame.parts[static_cast<std::size_t>(layout.layer.part)];
    auto processed = std::make_shared<Part>(resultHeader(input, layout, options, frame.files.output));
    // With equal layouts the pixel bytes are taken over whole, and store then overwrites just the
    // layer's channels. Otherwise fill copies channel by channel, leaving zeros in the new ones
    // for store to write.
    if (sameLayout(*processed, input)) {
        processed->pixels = std::move(input.pixels);
    } else {
        fill(*processed, input, layout.from);
        input.pixels.clear();
    }
    const std::size_t count = processed->pixelCount();
    // The input's channel numbers are used on the result, so the result has to keep the input's
    // channels at their old positions, with additions after them.
    std::vector<int> targets(layout.layer.channels, layout.layer.channels + layout.layer.count());
    store(*processed, layout, pipeline.frameImage(), targets);
    const std::vector<image::Layer> layers = pipeline.layerViews();
    if (options.multilayer) {
        // The node's layers follow the input's channels in layerViews order, three each: after 4
        // input channels, the first layer takes 4, 5, 6 and the second 7, 8, 9. The channels in
        // the layout have to be appended in that same order.
        int first = static_cast<int>(input.channels.size());
        for (const image::Layer& layer : layers) {
            store(*processed, layout, *layer.image, {first, first + 1, first + 2});
            first += 3;
        }
    }

    auto batch = std::make_unique<OutputBatch>();
    std::vector<std::shared_ptr<const Part>> parts;
    // Parts keep their positions, with the processed one standing in for its source. The others
    // are moved with their pixels as read, and only their compression is set for the output.
    for (std::size_t p = 0; p < frame.parts.size(); ++p) {
        if (static_cast<int>(p) == layout.layer.part) {
            parts.push_back(processed);
        } else {
            frame.parts[p].compression = layout.compressions[p];
            parts.push_back(std::make_shared<Part>(std::move(frame.parts[p])));
        }
    }
    batch->add(frame.files.output, parts);
    if (!options.multilayer) {
        for (const image::Layer& layer : layers) {
            auto file = std::make_shared<Part>(layerHeader(*processed, layout));
            // The header comes without pixels. The buffer needs no clearing because the file has
            // just R, G and B, and store writes all three for each pixel.
            file->pixels = image::largeBuffer<unsigned char>(count * file->pixelBytes());
            store(*file, layout, *layer.image, {0, 1, 2});
            batch->add(frame.files.layerOutput(layerSuffix(layer.name)), {file});
        }
    }
    // Built from the finished result, which the batch shares and has not consumed. Names become
    // plain R, G, B and A whatever the layer was called, and fill converts to 8 bits from the
    // layer's own channel positions.
    if (!options.viewable.empty()) {
        auto view = std::make_shared<Part>(*processed);
        view->pixels.clear();
        view->channels.clear();
        view->compression.clear();
        std::vector<int> from;
        for (int c = 0; c < layout.layer.count(); ++c) {
            view->channels.push_back({colourNames[c], PixelType::uint8});
            from.push_back(layout.layer.channels[c]);
        }
        fill(*view, *processed, from);
        batch->add(options.viewable, {view});
    }
    return batch;
}

// Takes the batch, so that its parts are freed where they were written.
void commitOutputs(const FrameFiles& files, std::unique_ptr<OutputBatch> batch)
{
    forFrame(files, [&] { batch->commit(); });
}

// Widened before multiplying: a 50000 x 50000 part has 2.5 billion pixels, more than an int holds.
uint64_t partBytes(const Part& part)
{
    return uint64_t(part.data.width) * uint64_t(part.data.height) * part.pixelBytes();
}

// Bytes one more frame in flight holds: its file as read, its result and
// its layer files.
uint64_t frameBytes(const FileHeader& header, const RenderCost& cost)
{
    // The file's bytes count twice, as read and as result, and the float term is doubled too. For
    // 1000 x 1000 pixels at 4 bytes each and 2 layers: 2 x 4,000,000 + 1,000,000 x (4 + 6) x 4 x 2
    // = 88,000,000 bytes.
    uint64_t bytes = 0;
    for (const Part& part : header.parts)
        bytes += partBytes(part);
    const uint64_t pixels = uint64_t(cost.width) * uint64_t(cost.height);
    return 2 * bytes + pixels * (4 + 3 * static_cast<uint64_t>(cost.layers)) * sizeof(float) * 2;
}

std::string sizeText(const image::Window& window)
{
    return std::to_string(window.width) + " x " + std::to_string(window.height);
}

// Reads every header before any pixel: unreadable files, a missing layer,
// and frames whose layer differs in size from the first are all refused.
std::vector<CheckedFrame> checkFrames(const FramePlan& plan, const std::string& layer)
{
    std::vector<CheckedFrame> frames;
    for (int64_t i = 0; i < plan.count; ++i) {
        CheckedFrame frame{plan.at(i), {}, {}};
        try {
            frame.header = image::readHeader(frame.files.input);
        } catch (const image::ImageError& error) {
            workError("", error.what());
        }
        // Tests the first part's size before truncation, so a size that cannot be indexed is
        // reported ahead of missing data. A file without parts goes on to the layer search.
        if (!frame.header.parts.empty()) {
            const image::Window& window = frame.header.parts.front().data;
            checkIndexable(frame.files.input, window.width, window.height);
            if (frame.header.truncated)
                workError(frame.files.input, "the file is truncated (its header claims " +
                                                 std::to_string(window.width) + " x " + std::to_string(window.height) +
                                                 " pixels)");
        }
        auto found = findLayer(frame.header, layer);
        // Without a layer name, a file of one or two channels could not satisfy any choice of
        // layer, so it counts as a failure of the file. With three or more, or with a name given,
        // it becomes a usage error listing what could be chosen.
        if (!found && layer.empty() && totalChannels(frame.header) < 3) {
            const int channels = totalChannels(frame.header);
            workError(frame.files.input, "has " + std::to_string(channels) +
                                             (channels == 1 ? " channel" : " channels") +
                                             "; RGB or RGBA images are needed");
        }
        if (!found)
            usageError(
                frame.files.input,
                (layer.empty() ? std::string("has no unnamed R, G, B channels") : "has no layer \"" + layer + "\"") +
                    "; it has " + layersText(frame.header) + (layer.empty() ? " (pick one with --layer NAME)" : ""));
        frame.layer = *found;
        // Later frames are held against the first, because one pipeline of the first frame's size
        // serves them all. Only width and height are compared, and RGB and RGBA frames cannot be
        // mixed.
        if (!frames.empty()) {
            const CheckedFrame& head = frames.front();
            const image::Window& first = head.header.parts[static_cast<std::size_t>(head.layer.part)].data;
            const image::Window& window = frame.header.parts[static_cast<std::size_t>(frame.layer.part)].data;
            if (window.width != first.width || window.height != first.height)
                workError(frame.files.input, sizeText(window) + ", but frame " + std::to_string(head.files.number) +
                                                 " is " + sizeText(first) +
                                                 "; every frame of a sequence needs the same size");
            if (frame.layer.count() != head.layer.count())
                workError(frame.files.input, "has " + std::to_string(frame.layer.count()) + " channels, but frame " +
                                                 std::to_string(head.files.number) + " has " +
                                                 std::to_string(head.layer.count()));
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The plug-in answered that it could not process the frame; what it could
// not get is the last allocation the host refused.
[[noreturn]] void refuseUnprocessed(const FrameFiles& frame, const RenderPipeline& pipeline)
{
    // Empty when no refused allocation was recorded; the message then says just "memory".
    const std::optional<Refusal> refused = pipeline.lastRefusal();
    const std::string wanted = refused ? formatBytes(refused->bytes) + " for " + refused->tag : "memory";
    workError(frame.input, "frame " + std::to_string(frame.number) +
                               " could not be processed: the plug-in could not allocate " + wanted);
}

// Uses the overload that reports through an error code: a path that cannot be examined counts as
// absent, so its frame is rendered rather than skipped.
bool exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(toPath(path), error);
}

} // namespace

void checkFileOptions(const FileOptions& options, const std::string& output)
{
    // An empty list lets any type through here, whereas an empty compression list below refuses
    // every named compression.
    const std::vector<PixelType> types = image::pixelTypesOf(output);
    if (options.type && !types.empty() && !holds(types, *options.type)) {
        std::string known;
        for (PixelType type : types)
            known += (known.empty() ? "" : ", ") + std::string(image::nameOf(type));
        usageError(output,
                   std::string("cannot hold -d ") + image::nameOf(*options.type) + " (the format holds " + known + ")");
    }
    const std::vector<std::string> compressions = image::compressionNames(output);
    if (!options.compression.empty() && !holds(compressions, options.compression)) {
        std::string known;
        for (const std::string& name : compressions)
            known += (known.empty() ? "" : ", ") + name;
        usageError(output, "has no compression \"" + options.compression + "\" (" +
                               (known.empty() ? std::string("the format takes none") : "it knows " + known) + ")");
    }
    // "auto" and "raw" need no colour configuration, so they pass even in a build without colour
    // management.
    const bool named = options.colorspace != "auto" && options.colorspace != "raw";
    if (named && !image::hasColorManagement())
        usageError("--colorspace " + options.colorspace, "this build has no colour management; use auto or raw");
    if (named && !image::knowsColorSpace(options.colorspace))
        usageError("--colorspace " + options.colorspace,
                   "not a colour space the colour configuration knows (or auto, raw)");
}

FrameSummary renderPlan(HxNode& node, const ParameterSet& params, const FramePlan& plan, const FileOptions& options)
{
    // The plan must have at least one frame, since the first one sets the size and the cost for
    // the rest.
    std::vector<CheckedFrame> frames = checkFrames(plan, options.layer);
    // Both references point into `frames`, whose entries are moved or cleared further down, so
    // whatever is needed from the first frame has to be taken before that.
    const CheckedFrame& head = frames.front();
    const Part& headPart = head.header.parts[static_cast<std::size_t>(head.layer.part)];
    checkIndexable(head.files.input, headPart.data.width, headPart.data.height);
    RenderCost cost = renderCostOf(node, params, headPart.data.width, headPart.data.height,
                                   static_cast<int>(headPart.channels.size()));
    // The layer's own part is left out because renderCostOf was already given its size and channel
    // count.
    for (std::size_t p = 0; p < head.header.parts.size(); ++p)
        if (static_cast<int>(p) != head.layer.part)
            cost.otherPartBytes += partBytes(head.header.parts[p]);
    checkCost(head.files.input, cost, options.maxBytes);
    const uint64_t inFlight = 2 * frameBytes(head.header, cost); // the frame read ahead and the one written behind

    FrameSummary summary;
    summary.width = headPart.data.width;
    summary.height = headPart.data.height;
    // The render's buffers are the first frame's to need.
    const std::unique_ptr<RenderPipeline> made = forFrame(head.files, [&] {
        auto render = std::make_unique<RenderPipeline>(node, summary.width, summary.height);
        render->allocateBuffers();
        return render;
    });
    RenderPipeline& pipeline = *made;
    // Filled once, after allocateBuffers, and then given to every layoutOf call, so that the
    // checks and the loading agree on the layers.
    std::vector<std::string> layerNames;
    for (const image::Layer& layer : pipeline.layerViews()) {
        layerNames.push_back(layer.name);
        summary.layerSuffixes.push_back(layerSuffix(layer.name));
    }

    // Covers frames that are later skipped as well. It has to follow the pipeline's setup, which
    // is where the layer suffixes come from.
    for (const CheckedFrame& frame : frames) {
        plan.checkOutput(frame.files.output);
        for (const std::string& suffix : options.multilayer ? std::vector<std::string>{} : summary.layerSuffixes)
            plan.checkOutput(frame.files.layerOutput(suffix));
    }

    // Frames whose outputs all exist are left alone; the rest are checked
    // against what their outputs can hold before any is rendered.
    std::vector<CheckedFrame> work;
    for (CheckedFrame& frame : frames) {
        // One missing layer file is enough to render the whole frame again. With multilayer there
        // are no layer files, and the main output alone decides.
        bool done = options.skipExisting && exists(frame.files.output);
        for (std::size_t l = 0; done && !options.multilayer && l < summary.layerSuffixes.size(); ++l)
            done = exists(frame.files.layerOutput(summary.layerSuffixes[l]));
        if (done) {
            ++summary.skipped;
            continue;
        }
        // The same call with the same arguments as in loadFrame, so what is tested here is the
        // layout the frame will really get.
        const Layout layout = layoutOf(frame.header, frame.layer, frame.files.output, options, layerNames);
        const Part& part = frame.header.parts[static_cast<std::size_t>(frame.layer.part)];
        const Part result = resultHeader(part, layout, options, frame.files.output);
        std::vector<const Part*> resultParts;
        // The result's header stands at the layer's position among the input's other parts, just
        // as frameOutputs will order them.
        for (std::size_t p = 0; p < frame.header.parts.size(); ++p)
            resultParts.push_back(static_cast<int>(p) == frame.layer.part ? &result : &frame.header.parts[p]);
        std::string reason = image::refusal(frame.files.output, resultParts);
        if (!reason.empty())
            workError(frame.files.output, reason + "; nothing was written");
        // Testing the first layer file is enough for its contents, as layerHeader takes nothing
        // that differs from layer to layer.
        if (!summary.layerSuffixes.empty() && !options.multilayer) {
            const Part layer = layerHeader(result, layout);
            const std::string path = frame.files.layerOutput(summary.layerSuffixes.front());
            reason = image::refusal(path, {&layer});
            if (!reason.empty())
                workError(path, reason + "; nothing was written");
        }
        work.push_back(std::move(frame));
    }
    frames.clear();

    // A sequence reads the next frame and writes the previous one while the
    // current one renders, when the budget holds the two more frames.
    const bool overlap = work.size() > 1 && estimateBytes(cost) + inFlight <= options.maxBytes;
    // Counts only the frames left to do. If all were skipped, the total is 0, the loop does not
    // run and onFrame still gets its opening call.
    Progress progress(static_cast<int64_t>(work.size()), options.progress);
    const int64_t total = static_cast<int64_t>(work.size());
    auto told = [&](int64_t done) {
        if (options.onFrame)
            options.onFrame(done, total);
    };
    told(0);
    pipeline.beginSequence();
    // The RGBA buffers go round: the first frame is read into the render's
    // own, and each frame's buffer, once its outputs are made, takes the
    // frame after next (or, one frame at a time, the next one).
    std::vector<float> spare = pipeline.takeFrame();
    // Both futures are declared after `layerNames`, which the read-ahead uses by reference. If an
    // exception leaves the loop, their destructors wait for the running tasks before that vector
    // goes away.
    std::future<LoadedFrame> next;
    std::future<void> writing;
    // With overlap, buffer A carries frame 0, the empty spare makes frame 1 allocate B, A returns
    // for frame 2 and B for frame 3. One frame at a time, A serves them all.
    for (std::size_t i = 0; i < work.size(); ++i) {
        LoadedFrame current =
            next.valid() ? next.get() : load(std::move(work[i]), std::move(spare), options, layerNames);
        forFrame(current.files, [&] { pipeline.setFrame(std::move(current.rgba)); });
        // Started before renderFrame so that reading and rendering overlap. It takes the spare
        // along, which is refilled only after this frame's outputs are made.
        if (overlap && i + 1 < work.size())
            next = std::async(std::launch::async, load, std::move(work[i + 1]), std::move(spare), std::cref(options),
                              std::cref(layerNames));
        if (pipeline.renderFrame() != HX_EXECUTE_OK)
            refuseUnprocessed(current.files, pipeline);
        std::unique_ptr<OutputBatch> batch =
            forFrame(current.files, [&] { return frameOutputs(current, pipeline, options); });
        // Must come after frameOutputs, which still reads the pipeline's image.
        spare = pipeline.takeFrame();
        // At most one batch is being written at a time. Waiting here also brings up a failure of
        // the previous write, and since that was frame i - 1, exactly i frames are now done.
        if (writing.valid()) {
            writing.get();
            progress.step();
            told(static_cast<int64_t>(i));
        }
        // The files are copied and the batch handed over, because `current` ends with this loop
        // step while the write may go on. A deferred task does nothing until get(), which then
        // runs it on this thread.
        writing = std::async(overlap ? std::launch::async : std::launch::deferred, commitOutputs, current.files,
                             std::move(batch));
        if (!overlap) {
            writing.get();
            progress.step();
            told(static_cast<int64_t>(i) + 1);
        }
        ++summary.rendered;
    }
    // Holds only with overlap, where the last write is still pending; get() in the one-at-a-time
    // path has already left the future invalid.
    if (writing.valid()) {
        writing.get();
        progress.step();
        told(total);
    }
    pipeline.endSequence();
    progress.finish();
    summary.seconds = progress.seconds();
    return summary;
}

} // namespace host::cli
