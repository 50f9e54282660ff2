/*
 * Plans how a processed image is written, from the input's header to the filled pixels. findLayer
 * locates the colour channels, and layoutOf turns that position and the options into a Layout:
 * channel types, the source of each channel, compressions and colour space. resultHeader and
 * layerHeader build parts without pixels from it, and fill then copies or converts pixel data into
 * such a part. A source index of -1 marks a channel that has no counterpart in the input.
 */
#include "host/cli/FileLayout.h"

#include "host/cli/SettingsRecord.h"
#include "host/image/ImageIO.h"

#include <algorithm>
#include <cctype>

namespace host::cli {

using image::Channel;
using image::FileHeader;
using image::Part;
using image::PixelType;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isSrgbOrGamma(const std::string& space)
{
    const std::string name = lower(space);
    // "srgb" may stand anywhere in the name, but "gamma" only at its start; case doesn't matter.
    return name.find("srgb") != std::string::npos || name.rfind("gamma", 0) == 0;
}

} // namespace

// "diffuse.R" in any part, or "R" in a part named "diffuse"; the unnamed
// layer is "R" itself.
std::optional<LayerAt> findLayer(const FileHeader& header, const std::string& layer)
{
    for (std::size_t p = 0; p < header.parts.size(); ++p) {
        const Part& part = header.parts[p];
        std::vector<std::string> prefixes{layer.empty() ? std::string() : layer + "."};
        // The empty prefix is added second, so within a part named "diffuse" a channel "diffuse.R"
        // wins over a plain "R".
        if (!layer.empty() && part.name == layer)
            prefixes.emplace_back();
        for (const std::string& prefix : prefixes) {
            LayerAt at;
            at.part = static_cast<int>(p);
            for (int c = 0; c < 4; ++c)
                at.channels[c] = part.find(prefix + colourNames[c]);
            // The first three channels must all be found under one prefix; the fourth may be
            // absent and then keeps a negative index. The first match in part order is taken.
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
            // Splitting at the last dot keeps nested names whole: "a.b.R" belongs to layer "a.b".
            // In a part named "beauty", "spec.R" is listed as "beauty.spec" and a plain "R" as
            // "beauty".
            const std::size_t dot = channel.name.rfind('.');
            std::string name = dot == std::string::npos ? part.name
                               : part.name.empty()      ? channel.name.substr(0, dot)
                                                        : part.name + "." + channel.name.substr(0, dot);
            // Unnamed channels are listed one by one, named layers once each, both in order of
            // first appearance.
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

Layout layoutOf(const FileHeader& header, const LayerAt& layer, const std::string& output, const FileOptions& options,
                const std::vector<std::string>& layerNames)
{
    Layout layout;
    layout.layer = layer;
    // `layer` must come from a successful search of this same header, because its part and its
    // first three channel indexes are used unchecked.
    const Part& part = header.parts[static_cast<std::size_t>(layer.part)];
    const std::vector<PixelType> types = image::pixelTypesOf(output);
    const PixelType stored = part.channels[static_cast<std::size_t>(layer.channels[0])].type;
    // A type asked for wins, then the input's own type if the output format can hold it, then the
    // first type that format offers. The first colour channel speaks for all, and added layers use
    // this type too.
    layout.colourType = options.type ? *options.type : holds(types, stored) ? stored : types.front();

    for (std::size_t c = 0; c < part.channels.size(); ++c) {
        Channel channel = part.channels[c];
        const int index = static_cast<int>(c);
        // Only the layer's own channels are converted; others in the part, such as depth, keep
        // their type. A missing fourth channel has a negative index and so matches nothing here.
        if (std::find(std::begin(layer.channels), std::end(layer.channels), index) != std::end(layer.channels))
            channel.type = options.type ? *options.type : holds(types, channel.type) ? channel.type : types.front();
        layout.resultChannels.push_back(channel);
        // `from` grows in step with `resultChannels`, so entry c always names the source of
        // channel c.
        layout.from.push_back(index);
    }
    if (options.multilayer) {
        for (const std::string& name : layerNames) {
            for (int c = 0; c < 3; ++c) {
                layout.resultChannels.push_back({name + "." + colourNames[c], layout.colourType});
                // These channels have no source in the input; fill passes over them and leaves
                // them zero.
                layout.from.push_back(-1);
            }
        }
    }

    const bool sameFormat = image::formatOf(output) == header.format;
    const std::vector<std::string> known = image::compressionNames(output);
    // Every part gets an entry, so the list can be indexed by part number. The input's compression
    // survives only when the format stays the same and the name is known for the output.
    for (const Part& each : header.parts)
        layout.compressions.push_back(sameFormat && holds(known, each.compression) ? each.compression : "");
    // The option changes the processed part alone; the other parts keep what was chosen above.
    if (!options.compression.empty())
        layout.compressions[static_cast<std::size_t>(layer.part)] = options.compression;
    layout.compression = layout.compressions[static_cast<std::size_t>(layer.part)];

    bool floatColour = false;
    // This looks at the types in the input, not at the result's colour type, because it decides
    // how the stored values are to be read.
    for (int c = 0; c < 3; ++c)
        floatColour = floatColour || image::isFloat(part.channels[static_cast<std::size_t>(layer.channels[c])].type);
    // In auto mode only integer colour gets a space: a declared sRGB or gamma one, or sRGB for a
    // PNG or JPEG that declares nothing. Float colour gets none, whatever it declares.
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
        // A space named by the user is taken as it stands, without the test that auto mode makes.
        layout.space = options.colorspace;
    }
    // Encoding back applies only to integer results. An sRGB PNG written with a float colour type
    // keeps its space here but isn't encoded, and resultHeader then labels it linear.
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
    // The input's attributes are copied before the texts below are set, so the new version,
    // settings and colour space replace any the input carried.
    result.attributes = part.attributes;
    result.setText(versionAttribute, toolVersion);
    result.setText(settingsAttribute, options.record);
    // Formats that keep only the attributes they know (TIFF, JPEG) get the
    // record as their description, unless the input brought one.
    if (!image::keepsAttributes(output) && result.text("ImageDescription").empty())
        result.setText("ImageDescription", std::string(toolVersion) + " " + options.record);
    // The input's own colour space label may have been copied above and would no longer describe
    // the unencoded values.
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
    // Taken from the result, not from the input part, so a layer file carries the version and
    // settings too.
    layer.attributes = result.attributes;
    for (int c = 0; c < 3; ++c)
        layer.channels.push_back({colourNames[c], layout.colourType});
    return layer;
}

// Fills `to` (a header) from `from`: each channel from its source channel,
// bytes as they are when the type is the same, through float otherwise.
void fill(Part& to, const Part& from, const std::vector<int>& sources)
{
    // Zeroing first gives channels without a source a defined value. The channel list must be
    // complete by now, since the pixel size depends on it.
    to.pixels.assign(to.pixelCount() * to.pixelBytes(), 0);
    // The target's pixel count drives the reads from `from` as well, so both parts must have the
    // same number of pixels.
    const std::size_t count = to.pixelCount();
    const std::size_t toStep = to.pixelBytes(), fromStep = from.pixelBytes();
    std::vector<float> values;
    for (std::size_t c = 0; c < to.channels.size(); ++c) {
        const int source = sources[c];
        if (source < 0)
            continue;
        const PixelType type = to.channels[c].type;
        // Equal types are copied byte for byte, which keeps values exact that might not survive a
        // trip through float, such as large 32-bit integers.
        if (type == from.channels[static_cast<std::size_t>(source)].type) {
            const std::size_t size = image::sizeOf(type);
            const unsigned char* in = from.pixels.data() + from.offsetOf(source);
            unsigned char* out = to.pixels.data() + to.offsetOf(static_cast<int>(c));
            for (std::size_t i = 0; i < count; ++i)
                std::copy_n(in + i * fromStep, size, out + i * toStep);
        } else {
            // One channel at a time passes through this buffer, which is reused for the next.
            values.resize(count);
            image::readChannel(from, source, values.data(), 1);
            image::writeChannel(to, static_cast<int>(c), values.data(), 1);
        }
    }
}

// Channel order counts as well as name and type, so R, G, B and B, G, R differ. Windows,
// compression and attributes aren't compared.
bool sameLayout(const Part& a, const Part& b)
{
    if (a.channels.size() != b.channels.size())
        return false;
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        if (a.channels[c].name != b.channels[c].name || a.channels[c].type != b.channels[c].type)
            return false;
    return true;
}

} // namespace host::cli
