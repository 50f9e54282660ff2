#include "host/cli/FrameRender.h"

#include "host/app/RenderPipeline.h"
#include "host/cli/Failure.h"
#include "host/cli/GlareMemoryEstimate.h"
#include "host/cli/Platform.h"
#include "host/cli/Progress.h"
#include "host/cli/SettingsRecord.h"
#include "host/image/ImageIO.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <memory>
#include <set>

namespace host::cli {

namespace {

using image::Channel;
using image::FileHeader;
using image::Part;
using image::PixelType;

const char* const colourNames[] = {"R", "G", "B", "A"};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <typename T> bool holds(const std::vector<T>& list, const T& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Where the effect's layer sits in a file: its part and the part's R, G, B
// and (or -1) A channels.
struct LayerAt {
    int part = -1;
    int channels[4] = {-1, -1, -1, -1};
    int count() const { return channels[3] >= 0 ? 4 : 3; }
};

// "diffuse.R" in any part, or "R" in a part named "diffuse"; the unnamed
// layer is "R" itself.
std::optional<LayerAt> findLayer(const FileHeader& header, const std::string& layer)
{
    for (std::size_t p = 0; p < header.parts.size(); ++p) {
        const Part& part = header.parts[p];
        std::vector<std::string> prefixes{layer.empty() ? std::string() : layer + "."};
        if (!layer.empty() && part.name == layer)
            prefixes.emplace_back();
        for (const std::string& prefix : prefixes) {
            LayerAt at;
            at.part = static_cast<int>(p);
            for (int c = 0; c < 4; ++c)
                at.channels[c] = part.find(prefix + colourNames[c]);
            if (at.channels[0] >= 0 && at.channels[1] >= 0 && at.channels[2] >= 0)
                return at;
        }
    }
    return std::nullopt;
}

// "the unnamed R, G, B, A, Z and the layers diffuse, N" for a file without
// the layer asked for.
std::string layersText(const FileHeader& header)
{
    std::vector<std::string> bare, layers;
    for (const Part& part : header.parts) {
        for (const Channel& channel : part.channels) {
            const std::size_t dot = channel.name.rfind('.');
            std::string name = dot == std::string::npos ? part.name
                               : part.name.empty()      ? channel.name.substr(0, dot)
                                                        : part.name + "." + channel.name.substr(0, dot);
            if (name.empty() && !holds(bare, channel.name))
                bare.push_back(channel.name);
            else if (!name.empty() && !holds(layers, name))
                layers.push_back(name);
        }
    }
    auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    std::string text;
    if (!bare.empty())
        text = "the unnamed " + join(bare);
    if (!layers.empty())
        text += (text.empty() ? "the layers " : " and the layers ") + join(layers);
    return text.empty() ? "no channels" : text;
}

int totalChannels(const FileHeader& header)
{
    int count = 0;
    for (const Part& part : header.parts)
        count += static_cast<int>(part.channels.size());
    return count;
}

// How one frame's outputs are made from its input.
struct Layout {
    LayerAt layer;
    std::vector<Channel> resultChannels; // of the processed part
    std::vector<int> from;               // the input channel each comes from, -1 for a new one
    PixelType colourType = PixelType::float32;
    std::string compression;               // of the processed part and the layer files
    std::vector<std::string> compressions; // of every part of the result
    std::string space;                     // the colour space the layer is decoded from; empty: none
    bool encode = false;                   // integer outputs go back into `space`
};

bool isSrgbOrGamma(const std::string& space)
{
    const std::string name = lower(space);
    return name.find("srgb") != std::string::npos || name.rfind("gamma", 0) == 0;
}

Layout layoutOf(const FileHeader& header, const LayerAt& layer, const std::string& output, const FileOptions& options,
                const std::vector<std::string>& layerNames)
{
    Layout layout;
    layout.layer = layer;
    const Part& part = header.parts[static_cast<std::size_t>(layer.part)];
    const std::vector<PixelType> types = image::pixelTypesOf(output);
    const PixelType stored = part.channels[static_cast<std::size_t>(layer.channels[0])].type;
    layout.colourType = options.type ? *options.type : holds(types, stored) ? stored : types.front();

    for (std::size_t c = 0; c < part.channels.size(); ++c) {
        Channel channel = part.channels[c];
        const int index = static_cast<int>(c);
        if (std::find(std::begin(layer.channels), std::end(layer.channels), index) != std::end(layer.channels))
            channel.type = options.type ? *options.type : holds(types, channel.type) ? channel.type : types.front();
        layout.resultChannels.push_back(channel);
        layout.from.push_back(index);
    }
    if (options.multilayer) {
        for (const std::string& name : layerNames) {
            for (int c = 0; c < 3; ++c) {
                layout.resultChannels.push_back({name + "." + colourNames[c], layout.colourType});
                layout.from.push_back(-1);
            }
        }
    }

    const bool sameFormat = image::formatOf(output) == header.format;
    const std::vector<std::string> known = image::compressionNames(output);
    for (const Part& each : header.parts)
        layout.compressions.push_back(sameFormat && holds(known, each.compression) ? each.compression : "");
    if (!options.compression.empty())
        layout.compressions[static_cast<std::size_t>(layer.part)] = options.compression;
    layout.compression = layout.compressions[static_cast<std::size_t>(layer.part)];

    bool floatColour = false;
    for (int c = 0; c < 3; ++c)
        floatColour = floatColour || image::isFloat(part.channels[static_cast<std::size_t>(layer.channels[c])].type);
    if (options.colorspace == "auto") {
        const std::string declared = image::declaredColorSpace(part);
        if (!floatColour && isSrgbOrGamma(declared))
            layout.space = declared;
        else if (!floatColour && declared.empty() && (header.format == "png" || header.format == "jpeg"))
            layout.space = "sRGB";
        // Without colour management (the built-in back-end), auto is raw.
        if (!image::knowsColorSpace(layout.space))
            layout.space.clear();
    } else if (options.colorspace != "raw") {
        layout.space = options.colorspace;
    }
    layout.encode = !layout.space.empty() && !image::isFloat(layout.colourType);
    return layout;
}

// The processed part as the result holds it, without pixels.
Part resultHeader(const Part& part, const Layout& layout, const FileOptions& options, const std::string& output)
{
    Part result;
    result.name = part.name;
    result.data = part.data;
    result.display = part.display;
    result.pixelAspect = part.pixelAspect;
    result.channels = layout.resultChannels;
    result.compression = layout.compression;
    result.attributes = part.attributes;
    result.setText(versionAttribute, toolVersion);
    result.setText(settingsAttribute, options.record);
    // Formats that keep only the attributes they know (TIFF, JPEG) get the
    // record as their description, unless the input brought one.
    if (!image::keepsAttributes(output) && result.text("ImageDescription").empty())
        result.setText("ImageDescription", std::string(toolVersion) + " " + options.record);
    if (!layout.space.empty() && !layout.encode)
        result.setText("oiio:ColorSpace", image::linearColorSpace());
    return result;
}

// A layer file's part, without pixels: the processed part's windows and
// attributes, RGB in the result's colour type.
Part layerHeader(const Part& result, const Layout& layout)
{
    Part layer;
    layer.data = result.data;
    layer.display = result.display;
    layer.pixelAspect = result.pixelAspect;
    layer.compression = layout.compression;
    layer.attributes = result.attributes;
    for (int c = 0; c < 3; ++c)
        layer.channels.push_back({colourNames[c], layout.colourType});
    return layer;
}

// Fills `to` (a header) from `from`: each channel from its source channel,
// bytes as they are when the type is the same, through float otherwise.
void fill(Part& to, const Part& from, const std::vector<int>& sources)
{
    to.pixels.assign(to.pixelCount() * to.pixelBytes(), 0);
    const std::size_t count = to.pixelCount();
    const std::size_t toStep = to.pixelBytes(), fromStep = from.pixelBytes();
    std::vector<float> values;
    for (std::size_t c = 0; c < to.channels.size(); ++c) {
        const int source = sources[c];
        if (source < 0)
            continue;
        const PixelType type = to.channels[c].type;
        if (type == from.channels[static_cast<std::size_t>(source)].type) {
            const std::size_t size = image::sizeOf(type);
            const unsigned char* in = from.pixels.data() + from.offsetOf(source);
            unsigned char* out = to.pixels.data() + to.offsetOf(static_cast<int>(c));
            for (std::size_t i = 0; i < count; ++i)
                std::copy_n(in + i * fromStep, size, out + i * toStep);
        } else {
            values.resize(count);
            image::readChannel(from, source, values.data(), 1);
            image::writeChannel(to, static_cast<int>(c), values.data(), 1);
        }
    }
}

bool sameLayout(const Part& a, const Part& b)
{
    if (a.channels.size() != b.channels.size())
        return false;
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        if (a.channels[c].name != b.channels[c].name || a.channels[c].type != b.channels[c].type)
            return false;
    return true;
}

// One frame as read: every part of its file, and the layer as RGBA in
// linear light for the engine.
struct LoadedFrame {
    FrameFiles files;
    Layout layout;
    std::vector<Part> parts;
    std::vector<float> rgba;
};

// What the frame checks found for one frame.
struct CheckedFrame {
    FrameFiles files;
    FileHeader header;
    LayerAt layer;
};

LoadedFrame load(CheckedFrame frame, const FileOptions& options, const std::vector<std::string>& layerNames)
{
    LoadedFrame loaded;
    loaded.layout = layoutOf(frame.header, frame.layer, frame.files.output, options, layerNames);
    try {
        for (std::size_t p = 0; p < frame.header.parts.size(); ++p)
            loaded.parts.push_back(image::readPart(frame.files.input, static_cast<int>(p)));
    } catch (const image::ImageError& error) {
        workError("", error.what());
    }
    const Part& part = loaded.parts[static_cast<std::size_t>(frame.layer.part)];
    const Part& expected = frame.header.parts[static_cast<std::size_t>(frame.layer.part)];
    if (!(part.data == expected.data) || !sameLayout(part, expected))
        workError(frame.files.input, "changed while the render ran");
    loaded.rgba.assign(part.pixelCount() * 4, 1.0f);
    image::readChannels(part, std::vector<int>(frame.layer.channels, frame.layer.channels + frame.layer.count()),
                        loaded.rgba.data(), 4);
    if (!loaded.layout.space.empty())
        image::convertColors(loaded.rgba.data(), part.pixelCount(), 4, loaded.layout.space, image::linearColorSpace());
    loaded.files = std::move(frame.files);
    return loaded;
}

// Writes floats of `channels` per pixel into the part's channels `targets`,
// first encoded into the layout's colour space where it asks for that.
void store(Part& part, const Layout& layout, std::vector<float> values, int channels, const std::vector<int>& targets)
{
    if (layout.encode)
        image::convertColors(values.data(), part.pixelCount(), channels, image::linearColorSpace(), layout.space);
    image::writeChannels(part, targets, values.data(), static_cast<std::size_t>(channels));
}

std::vector<float> rgbOf(const std::vector<float>& pixels, int channels, std::size_t count)
{
    std::vector<float> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        std::copy_n(&pixels[i * static_cast<std::size_t>(channels)], 3, &rgb[i * 3]);
    return rgb;
}

// The frame's outputs, made from what the node left: the result's parts and
// the layer files, in one batch.
void writeOutputs(LoadedFrame frame, std::vector<float> result, std::vector<LayerImage> layers,
                  const FileOptions& options)
{
    const Layout& layout = frame.layout;
    Part& input = frame.parts[static_cast<std::size_t>(layout.layer.part)];
    auto processed = std::make_shared<Part>(resultHeader(input, layout, options, frame.files.output));
    if (sameLayout(*processed, input)) {
        processed->pixels = std::move(input.pixels);
    } else {
        fill(*processed, input, layout.from);
        input.pixels.clear();
    }
    const std::size_t count = processed->pixelCount();
    std::vector<int> targets(layout.layer.channels, layout.layer.channels + layout.layer.count());
    store(*processed, layout, std::move(result), 4, targets);
    if (options.multilayer) {
        int first = static_cast<int>(input.channels.size());
        for (const LayerImage& layer : layers) {
            store(*processed, layout, layer.pixels, layer.channels, {first, first + 1, first + 2});
            first += 3;
        }
    }

    OutputBatch batch;
    std::vector<std::shared_ptr<const Part>> parts;
    for (std::size_t p = 0; p < frame.parts.size(); ++p) {
        if (static_cast<int>(p) == layout.layer.part) {
            parts.push_back(processed);
        } else {
            frame.parts[p].compression = layout.compressions[p];
            parts.push_back(std::make_shared<Part>(std::move(frame.parts[p])));
        }
    }
    batch.add(frame.files.output, parts);
    if (!options.multilayer) {
        for (LayerImage& layer : layers) {
            auto file = std::make_shared<Part>(layerHeader(*processed, layout));
            file->pixels.assign(count * file->pixelBytes(), 0);
            std::vector<float> rgb =
                layer.channels == 3 ? std::move(layer.pixels) : rgbOf(layer.pixels, layer.channels, count);
            store(*file, layout, std::move(rgb), 3, {0, 1, 2});
            batch.add(frame.files.layerOutput(layerSuffix(layer.name)), {file});
        }
    }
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
        batch.add(options.viewable, {view});
    }
    batch.commit();
}

// Bytes one more frame in flight holds: its file as read, its result and
// its layer files.
uint64_t frameBytes(const FileHeader& header, const RenderCost& cost)
{
    uint64_t bytes = 0;
    for (const Part& part : header.parts)
        bytes += uint64_t(part.data.width) * uint64_t(part.data.height) * part.pixelBytes();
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
        auto found = findLayer(frame.header, layer);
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

bool exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(toPath(path), error);
}

} // namespace

void checkFileOptions(const FileOptions& options, const std::string& output)
{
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
    const bool named = options.colorspace != "auto" && options.colorspace != "raw";
    if (named && !image::hasColorManagement())
        usageError("--colorspace " + options.colorspace, "this build has no colour management; use auto or raw");
    if (named && !image::knowsColorSpace(options.colorspace))
        usageError("--colorspace " + options.colorspace,
                   "not a colour space the colour configuration knows (or auto, raw)");
}

RenderSummary renderFrames(HxNode& node, const ParameterSet& params, const FramePlan& plan, const FileOptions& options)
{
    std::vector<CheckedFrame> frames = checkFrames(plan, options.layer);
    const CheckedFrame& head = frames.front();
    const Part& headPart = head.header.parts[static_cast<std::size_t>(head.layer.part)];
    checkIndexable(head.files.input, headPart.data.width, headPart.data.height);
    const RenderCost cost = renderCostOf(node, params, headPart.data.width, headPart.data.height,
                                         static_cast<int>(headPart.channels.size()));
    checkCost(head.files.input, cost, options.maxBytes);

    RenderSummary summary;
    summary.width = headPart.data.width;
    summary.height = headPart.data.height;
    RenderPipeline pipeline(node, summary.width, summary.height);
    pipeline.allocateBuffers();
    std::vector<std::string> layerNames;
    for (const LayerImage& layer : pipeline.layers()) {
        layerNames.push_back(layer.name);
        summary.layerSuffixes.push_back(layerSuffix(layer.name));
    }

    for (const CheckedFrame& frame : frames) {
        plan.checkOutput(frame.files.output);
        for (const std::string& suffix : options.multilayer ? std::vector<std::string>{} : summary.layerSuffixes)
            plan.checkOutput(frame.files.layerOutput(suffix));
    }

    // Frames whose outputs all exist are left alone; the rest are checked
    // against what their outputs can hold before any is rendered.
    std::vector<CheckedFrame> work;
    for (CheckedFrame& frame : frames) {
        bool done = options.skipExisting && exists(frame.files.output);
        for (std::size_t l = 0; done && !options.multilayer && l < summary.layerSuffixes.size(); ++l)
            done = exists(frame.files.layerOutput(summary.layerSuffixes[l]));
        if (done) {
            ++summary.skipped;
            continue;
        }
        const Layout layout = layoutOf(frame.header, frame.layer, frame.files.output, options, layerNames);
        const Part& part = frame.header.parts[static_cast<std::size_t>(frame.layer.part)];
        const Part result = resultHeader(part, layout, options, frame.files.output);
        std::vector<const Part*> resultParts;
        for (std::size_t p = 0; p < frame.header.parts.size(); ++p)
            resultParts.push_back(static_cast<int>(p) == frame.layer.part ? &result : &frame.header.parts[p]);
        std::string reason = image::refusal(frame.files.output, resultParts);
        if (!reason.empty())
            workError(frame.files.output, reason + "; nothing was written");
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
    const bool overlap = work.size() > 1 && estimateBytes(cost) + 2 * frameBytes(head.header, cost) <= options.maxBytes;
    Progress progress(static_cast<int64_t>(work.size()), options.progress);
    pipeline.beginSequence();
    std::future<LoadedFrame> next;
    std::future<void> writing;
    for (std::size_t i = 0; i < work.size(); ++i) {
        LoadedFrame current = next.valid() ? next.get() : load(std::move(work[i]), options, layerNames);
        if (overlap && i + 1 < work.size())
            next =
                std::async(std::launch::async, load, std::move(work[i + 1]), std::cref(options), std::cref(layerNames));
        pipeline.setFrame(std::move(current.rgba));
        pipeline.renderFrame();
        if (writing.valid()) {
            writing.get();
            progress.step();
        }
        writing = std::async(overlap ? std::launch::async : std::launch::deferred, writeOutputs, std::move(current),
                             pipeline.takeFrame(), pipeline.layers(), std::cref(options));
        if (!overlap) {
            writing.get();
            progress.step();
        }
        ++summary.rendered;
    }
    if (writing.valid()) {
        writing.get();
        progress.step();
    }
    pipeline.endSequence();
    progress.finish();
    summary.seconds = progress.seconds();
    return summary;
}

} // namespace host::cli
