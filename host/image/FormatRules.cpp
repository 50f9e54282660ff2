/*
 * Looks up what an output format can hold in one constant table keyed by lower-case extension, and
 * swaps a few standard text names between OpenEXR and the other formats. refusal() finds the rule,
 * lets keptChannels() leave out what the format drops anyway, then tests part after part and
 * returns the first obstacle as text, or an empty string. Nothing here throws an error of its own
 * or opens a file.
 */
#include "host/image/FormatRules.h"

#include "host/image/ImageFiles.h"

#include <algorithm>
#include <map>

namespace host::image::rules {

const FormatRule* ruleFor(const std::string& path)
{
    using T = PixelType;
    // Built on the first call and never changed, so the pointers handed out stay valid. Values are
    // positional: after the compressions come maxChannels, alpha, manyParts and mixedTypes, and
    // those left out keep their defaults of one part and one pixel type.
    static const std::map<std::string, FormatRule> rules = {
        {".exr",
         {"openexr",
          {T::float32, T::half, T::uint32},
          {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"},
          0,
          true,
          true,
          true}},
        {".tif", {"tiff", {T::float32, T::uint8, T::uint16, T::half}, {"none", "lzw", "zip", "packbits"}, 0, true}},
        {".tiff", {"tiff", {T::float32, T::uint8, T::uint16, T::half}, {"none", "lzw", "zip", "packbits"}, 0, true}},
        {".png", {"png", {T::uint8, T::uint16}, {}, 4, true}},
        {".jpg", {"jpeg", {T::uint8}, {}, 3, false}},
        {".jpeg", {"jpeg", {T::uint8}, {}, 3, false}},
        {".hdr", {"hdr", {T::float32}, {}, 3, false}},
        {".pfm", {"pnm", {T::float32}, {}, 3, false}},
        {".tga", {"targa", {T::uint8}, {}, 4, true}},
        {".bmp", {"bmp", {T::uint8}, {}, 4, true}},
    };
    const auto found = rules.find(files::lowerExtension(path));
    return found == rules.end() ? nullptr : &found->second;
}

namespace {

// An empty list reads "none", so a PNG refusal ends in "(it knows none)".
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

} // namespace

// Gives ascending indices into part.channels, not copies. Only the exact name "A" counts as alpha:
// for a JPEG, R, G, B, A gives 0, 1, 2, while a layer's "glare.A" stays.
std::vector<int> keptChannels(const FormatRule& rule, const Part& part)
{
    std::vector<int> kept;
    for (int c = 0; c < static_cast<int>(part.channels.size()); ++c)
        if (rule.alpha || part.channels[static_cast<std::size_t>(c)].name != "A")
            kept.push_back(c);
    return kept;
}

std::string refusal(const std::string& path, const std::vector<const Part*>& parts)
{
    const FormatRule* rule = ruleFor(path);
    if (!rule)
        return "no image format is known for the extension \"" + files::lowerExtension(path) + "\"";
    if (parts.empty())
        return "there is nothing to write";
    if (parts.size() > 1 && !rule->manyParts)
        return "the format holds one part, and there are " + std::to_string(parts.size()) + " to copy";
    for (const Part* part : parts) {
        const std::vector<int> kept = keptChannels(*rule, *part);
        if (kept.empty())
            return "there is no channel to write";
        // Counted after alpha is dropped: R, G, B, A fits a JPEG's three channels, but R, G, B, Z
        // does not.
        if (rule->maxChannels > 0 && static_cast<int>(kept.size()) > rule->maxChannels) {
            std::string names;
            for (int c : kept)
                names += (names.empty() ? "" : ", ") + part->channels[static_cast<std::size_t>(c)].name;
            return "the format holds " + std::to_string(rule->maxChannels) + " channels at most, and there are " +
                   std::to_string(kept.size()) + " to copy (" + names + ")";
        }
        for (int c : kept) {
            const Channel& channel = part->channels[static_cast<std::size_t>(c)];
            if (std::find(rule->types.begin(), rule->types.end(), channel.type) == rule->types.end())
                return "the format cannot hold the " + std::string(nameOf(channel.type)) + " channel " + channel.name;
            // Compared with the first kept channel, not the part's first, so a dropped alpha of
            // another type causes no refusal.
            if (!rule->mixedTypes && channel.type != part->channels[static_cast<std::size_t>(kept.front())].type)
                return "the format holds one pixel type per part, and the channels mix " +
                       std::string(nameOf(part->channels[static_cast<std::size_t>(kept.front())].type)) + " and " +
                       nameOf(channel.type);
        }
        // An empty compression names no wish and passes for every format.
        if (!part->compression.empty() && std::find(rule->compressions.begin(), rule->compressions.end(),
                                                    part->compression) == rule->compressions.end())
            return "the format has no compression \"" + part->compression + "\" (it knows " +
                   listed(rule->compressions) + ")";
    }
    return {};
}

namespace {

// OpenEXR's name first, the other formats' second. Both functions below search this one table,
// which keeps them inverse for its entries.
const std::pair<const char*, const char*> standardTexts[] = {
    {"comments", "ImageDescription"}, {"owner", "Copyright"}, {"capDate", "DateTime"}};

} // namespace

std::string otherFormatsName(const std::string& exrName)
{
    for (const auto& [exr, other] : standardTexts)
        if (exrName == exr)
            return other;
    return exrName;
}

std::string exrName(const std::string& otherFormatsName)
{
    for (const auto& [exr, other] : standardTexts)
        if (otherFormatsName == other)
            return exr;
    return otherFormatsName;
}

} // namespace host::image::rules
