// Image files through OpenImageIO, and its colour management: the module
// the host loads for every format but OpenEXR (ImageIO.cpp).
#include "host/image/FormatRules.h"
#include "host/image/ImageBackend.h"
#include "host/image/ImageFiles.h"
#include "host/image/StderrFilter.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/ustring.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace host::image::oiio {

namespace fs = std::filesystem;

namespace {

using files::fail;
using files::lowerExtension;
using files::maxFloats;
using files::mentions;
using files::withDetail;

// True when the PNG file's chunks run whole up to its end marker.
bool pngComplete(std::FILE* file, uint64_t size)
{
    uint64_t at = 8; // past the signature
    unsigned char chunk[8];
    while (at + 8 <= size && std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(chunk, 1, 8, file) == 8) {
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return true;
        const uint64_t length =
            (uint64_t(chunk[0]) << 24) | (uint64_t(chunk[1]) << 16) | (uint64_t(chunk[2]) << 8) | uint64_t(chunk[3]);
        at += 8 + length + 4; // header, data, CRC
    }
    return false;
}

// OpenImageIO's PFM reader takes in all pixels as it opens the file, so a
// header claiming more than the file holds is refused before it is asked.
void checkPfmSize(const std::string& path, uint64_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return;
    char magic[3] = {};
    long width = 0, height = 0;
    const bool parsed = std::fscanf(file, "%2s %ld %ld", magic, &width, &height) == 3;
    std::fclose(file);
    if (!parsed || magic[0] != 'P' || (magic[1] != 'F' && magic[1] != 'f') || width <= 0 || height <= 0)
        return;
    const uint64_t channels = magic[1] == 'F' ? 3 : 1;
    if (uint64_t(width) * uint64_t(height) * channels * 4 > size)
        fail(path, "the file is truncated (its header claims " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels)");
}

// The checks that give plain reasons before OpenImageIO is asked. A
// truncated PNG is caught here too, because OpenImageIO's PNG reader leaks
// when libpng jumps out of a read past the end of the file.
void checkReadable(const std::string& path)
{
    files::checkReadable(path);
    std::error_code error;
    const uint64_t size = fs::file_size(fs::u8path(path), error);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail(path, std::string("cannot be opened (") + std::strerror(errno) + ")");
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char start[8] = {};
    const std::size_t got = std::fread(start, 1, 8, file);
    const bool truncatedPng = got == 8 && std::memcmp(start, pngSignature, 8) == 0 && !pngComplete(file, size);
    std::fclose(file);
    if (truncatedPng)
        fail(path, "the file is truncated (the PNG data ends early)");
    checkPfmSize(path, size);
}

std::unique_ptr<OIIO::ImageInput> openInput(const std::string& path)
{
    checkReadable(path);
    // Pixels come as the file stores them: formats that keep colour and
    // alpha apart (PNG, TGA, some TIFFs) are not premultiplied on the way in.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto input = OIIO::ImageInput::open(path, &config);
    if (input)
        return input;
    const std::string detail = OIIO::geterror();
    if (mentions(detail, "could not find a format reader"))
        fail(path, "not an image file in a known format");
    if (mentions(detail, "end of file") || mentions(detail, "truncat"))
        fail(path, withDetail(path, "the file is truncated or corrupt", detail));
    fail(path, withDetail(path, "not a valid image file", detail));
}

bool isFloatType(OIIO::TypeDesc type)
{
    return type.basetype == OIIO::TypeDesc::FLOAT || type.basetype == OIIO::TypeDesc::HALF ||
           type.basetype == OIIO::TypeDesc::DOUBLE;
}

// Integer pixels are read as they are stored and divided by the type's
// largest value here, so that an 8-bit v becomes exactly the float nearest
// v / 255 (OpenImageIO multiplies by a rounded reciprocal instead).
template <typename T> void readScaled(OIIO::ImageInput& input, const std::string& path, Image& image, std::size_t count)
{
    std::vector<T> stored(count);
    if (!input.read_image(0, 0, 0, image.channels, OIIO::TypeDescFromC<T>::value(), stored.data()) || input.has_error())
        fail(path, withDetail(path, "the file is truncated or corrupt", input.geterror()));
    const float scale = static_cast<float>(std::numeric_limits<T>::max());
    for (std::size_t i = 0; i < count; ++i)
        image.pixels[i] = static_cast<float>(stored[i]) / scale;
}

// The fewest bytes the pixels of a format can take where the file's size
// bounds them (uncompressed TIFF, PFM, Radiance HDR, whose run-length
// scanlines still spend two bytes on every run of up to 127 pixels per
// channel); 0 where it does not.
uint64_t leastPixelBytes(const OIIO::ImageInput& input)
{
    const OIIO::ImageSpec& header = input.spec();
    const uint64_t width = uint64_t(header.width), rows = uint64_t(header.height);
    const std::string format = input.format_name();
    if (format == "pfm")
        return width * rows * uint64_t(header.nchannels) * 4;
    if (format == "hdr") {
        const uint64_t flat = 4 * width;
        const uint64_t runs = 4 + 8 * ((width + 126) / 127);
        return rows * (width < 8 || width >= 32768 ? flat : std::min(flat, runs));
    }
    if (format == "tiff" && header.get_string_attribute("compression") == "none") {
        const uint64_t bits = uint64_t(header.get_int_attribute("oiio:BitsPerSample", int(header.format.size() * 8)));
        return rows * ((width * uint64_t(header.nchannels) * bits + 7) / 8);
    }
    return 0;
}

bool tooShort(const OIIO::ImageInput& input, const std::string& path)
{
    std::error_code error;
    const uint64_t size = fs::file_size(fs::u8path(path), error);
    return !error && leastPixelBytes(input) > size;
}

ImageInfo infoOf(const OIIO::ImageInput& input, const std::string& path)
{
    const OIIO::ImageSpec& header = input.spec();
    ImageInfo info;
    info.width = header.width;
    info.height = header.height;
    info.channels = header.nchannels;
    info.isFloat = isFloatType(header.format);
    info.format = input.format_name();
    info.truncated = tooShort(input, path);
    return info;
}

uint8_t toByte(float v)
{
    if (!(v > 0.0f))
        return 0; // also NaN
    if (v >= 1.0f)
        return 255;
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// Writes the pixels into `file`; the reason it could not, or empty.
std::string writeImage(const std::string& file, std::unique_ptr<OIIO::ImageOutput> output, OIIO::ImageSpec header,
                       OIIO::TypeDesc type, const void* pixels)
{
    std::string reason;
    if (!output->open(file, header))
        reason = withDetail(file, "cannot be written", output->geterror());
    else if (!output->write_image(type, pixels) || output->has_error())
        reason = withDetail(file, "cannot be written", output->geterror());
    if (!output->close() && reason.empty())
        reason = withDetail(file, "cannot be written", output->geterror());
    return reason;
}

// What a path's extension names no writer for.
std::string unknownFormat(const std::string& path)
{
    OIIO::geterror();
    return "no image format is known for the extension \"" + lowerExtension(path) + "\"";
}

// libpng prints each error it raises before OpenImageIO hands it on, and the
// message of the ImageError already carries it.
const char* const libpngPrefix = "libpng ";

} // namespace

ImageInfo readInfo(const std::string& path)
{
    const StderrFilter quiet(libpngPrefix);
    auto input = openInput(path);
    ImageInfo info = infoOf(*input, path);
    input->close();
    return info;
}

Image read(const std::string& path)
{
    const StderrFilter quiet(libpngPrefix);
    auto input = openInput(path);
    const OIIO::ImageSpec& header = input->spec();
    if (header.deep)
        fail(path, "deep images are not supported");
    if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0)
        fail(path, "the picture has no pixels");
    const uint64_t count = uint64_t(header.width) * uint64_t(header.height) * uint64_t(header.nchannels);
    if (count > maxFloats)
        fail(path, "the picture is too large (" + std::to_string(header.width) + " x " + std::to_string(header.height) +
                       " pixels)");
    // A header that claims more pixels than the file can hold is refused
    // before anything is allocated for them.
    if (tooShort(*input, path))
        fail(path, "the file is truncated (its header claims " + std::to_string(header.width) + " x " +
                       std::to_string(header.height) + " pixels)");

    Image image;
    image.width = header.width;
    image.height = header.height;
    image.channels = header.nchannels;
    image.pixels.resize(static_cast<std::size_t>(count));
    const bool sameFormat = header.channelformats.empty();
    if (sameFormat && header.format == OIIO::TypeDesc::UINT8) {
        readScaled<uint8_t>(*input, path, image, image.pixels.size());
    } else if (sameFormat && header.format == OIIO::TypeDesc::UINT16) {
        readScaled<uint16_t>(*input, path, image, image.pixels.size());
    } else if (!input->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::FLOAT, image.pixels.data()) ||
               input->has_error()) {
        fail(path, withDetail(path, "the file is truncated or corrupt", input->geterror()));
    }
    input->close();
    return image;
}

std::string write(const std::string& path, const Image& image)
{
    auto output = OIIO::ImageOutput::create(path);
    if (!output)
        return unknownFormat(path);

    // Formats without alpha (JPEG, HDR, PFM, ...) get the colour channels only.
    int channels = image.channels;
    if (channels == 4 && !output->supports("alpha"))
        channels = 3;
    const std::size_t pixelCount = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);

    const bool asFloat = isFloatFormat(path);
    OIIO::ImageSpec header(image.width, image.height, channels,
                           asFloat ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    if (channels == 4)
        header.alpha_channel = 3;
    // ... and go out as they are: the 8-bit formats that keep alpha apart
    // would otherwise divide colour by alpha. The float formats store the
    // values unchanged anyway and keep their usual premultiplied label.
    if (!asFloat)
        header.attribute("oiio:UnassociatedAlpha", 1);

    if (asFloat) {
        std::vector<float> pixels;
        const float* data = image.pixels.data();
        if (channels != image.channels) {
            pixels.resize(pixelCount * channels);
            for (std::size_t i = 0; i < pixelCount; ++i)
                std::copy_n(image.pixels.data() + i * image.channels, channels, pixels.data() + i * channels);
            data = pixels.data();
        }
        return writeImage(path, std::move(output), header, OIIO::TypeDesc::FLOAT, data);
    } else {
        std::vector<uint8_t> bytes(pixelCount * channels);
        for (std::size_t i = 0; i < pixelCount; ++i)
            for (int c = 0; c < channels; ++c)
                bytes[i * channels + c] = toByte(image.pixels[i * image.channels + c]);
        return writeImage(path, std::move(output), header, OIIO::TypeDesc::UINT8, bytes.data());
    }
}

// ---- whole files -----------------------------------------------------------

namespace {

// Attributes the parts hold as fields, or that describe only how the file
// was laid out; the writer makes its own.
bool isLayoutAttribute(const std::string& name)
{
    static const std::set<std::string> names = {"compression",
                                                "PixelAspectRatio",
                                                "oiio:subimagename",
                                                "oiio:subimages",
                                                "name",
                                                "oiio:BitsPerSample",
                                                "oiio:UnassociatedAlpha",
                                                "openexr:chunkCount",
                                                "openexr:levelmode",
                                                "openexr:roundingmode",
                                                "tiff:Compression",
                                                "tiff:RowsPerStrip",
                                                "tiff:PlanarConfiguration",
                                                "planarconfig",
                                                "tiff:PhotometricInterpretation",
                                                "png:compressionLevel"};
    return names.count(name) != 0;
}

std::optional<PixelType> typeOf(OIIO::TypeDesc type)
{
    switch (type.basetype) {
    case OIIO::TypeDesc::UINT8:
        return PixelType::uint8;
    case OIIO::TypeDesc::UINT16:
        return PixelType::uint16;
    case OIIO::TypeDesc::UINT32:
        return PixelType::uint32;
    case OIIO::TypeDesc::HALF:
        return PixelType::half;
    case OIIO::TypeDesc::FLOAT:
        return PixelType::float32;
    default:
        return std::nullopt;
    }
}

OIIO::TypeDesc descOf(PixelType type)
{
    switch (type) {
    case PixelType::uint8:
        return OIIO::TypeDesc::UINT8;
    case PixelType::uint16:
        return OIIO::TypeDesc::UINT16;
    case PixelType::uint32:
        return OIIO::TypeDesc::UINT32;
    case PixelType::half:
        return OIIO::TypeDesc::HALF;
    case PixelType::float32:
        break;
    }
    return OIIO::TypeDesc::FLOAT;
}

// Types this tool keeps as stored; others (double, signed) are read as
// float, as they always were.
bool keepsTypes(const OIIO::ImageSpec& spec)
{
    for (int c = 0; c < spec.nchannels; ++c)
        if (!typeOf(spec.channelformat(c)))
            return false;
    return true;
}

Part partOf(const OIIO::ImageSpec& spec)
{
    Part part;
    part.name = spec.get_string_attribute("oiio:subimagename");
    part.data = {spec.x, spec.y, spec.width, spec.height};
    part.display = {spec.full_x, spec.full_y, spec.full_width, spec.full_height};
    part.pixelAspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
    part.compression = spec.get_string_attribute("compression");
    const bool kept = keepsTypes(spec);
    for (int c = 0; c < spec.nchannels; ++c)
        part.channels.push_back({spec.channel_name(c), kept ? *typeOf(spec.channelformat(c)) : PixelType::float32});
    for (const OIIO::ParamValue& value : spec.extra_attribs) {
        const std::string name = value.name().string();
        if (isLayoutAttribute(name))
            continue;
        Attribute attribute;
        attribute.name = name;
        const OIIO::TypeDesc type = value.type();
        attribute.type[0] = type.basetype;
        attribute.type[1] = type.aggregate;
        attribute.type[2] = type.vecsemantics;
        attribute.type[3] = type.arraylen;
        if (type.basetype == OIIO::TypeDesc::STRING) {
            for (int i = 0; i < value.nvalues() * static_cast<int>(type.aggregate); ++i)
                attribute.texts.push_back(value.get<OIIO::ustring>(i).string());
        } else {
            const auto* bytes = static_cast<const unsigned char*>(value.data());
            attribute.bytes.assign(bytes, bytes + value.datasize());
        }
        part.attributes.push_back(std::move(attribute));
    }
    return part;
}

std::unique_ptr<OIIO::ImageInput> openChecked(const std::string& path)
{
    auto input = openInput(path);
    if (input->spec().deep)
        fail(path, "deep images are not supported");
    return input;
}

} // namespace

FileHeader readHeader(const std::string& path)
{
    const StderrFilter quiet(libpngPrefix);
    auto input = openChecked(path);
    FileHeader header;
    header.format = input->format_name();
    header.truncated = tooShort(*input, path);
    for (int index = 0; input->seek_subimage(index, 0); ++index) {
        const OIIO::ImageSpec& spec = input->spec();
        if (spec.deep)
            fail(path, "deep images are not supported");
        header.parts.push_back(partOf(spec));
    }
    OIIO::geterror();
    input->close();
    return header;
}

Part readPart(const std::string& path, int index)
{
    const StderrFilter quiet(libpngPrefix);
    auto input = openChecked(path);
    if (!input->seek_subimage(index, 0))
        fail(path, "has no part " + std::to_string(index));
    const OIIO::ImageSpec& spec = input->spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
        fail(path, "the picture has no pixels");
    if (index == 0 && tooShort(*input, path))
        fail(path, "the file is truncated (its header claims " + std::to_string(spec.width) + " x " +
                       std::to_string(spec.height) + " pixels)");
    Part part = partOf(spec);
    const uint64_t bytes = uint64_t(spec.width) * uint64_t(spec.height) * part.pixelBytes();
    if (bytes > maxFloats * sizeof(float))
        fail(path, "the picture is too large (" + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                       " pixels)");
    part.pixels.resize(static_cast<std::size_t>(bytes));
    const OIIO::TypeDesc as = keepsTypes(spec) ? OIIO::TypeUnknown : OIIO::TypeFloat;
    // All rows in one call for scan-line files, so that OpenEXR decodes its
    // chunks on every thread of its pool.
    const bool whole = spec.tile_width == 0;
    const bool read = whole ? input->read_scanlines(index, 0, spec.y, spec.y + spec.height, 0, 0, spec.nchannels, as,
                                                    part.pixels.data())
                            : input->read_image(index, 0, 0, spec.nchannels, as, part.pixels.data());
    if (!read || input->has_error())
        fail(path, withDetail(path, "the file is truncated or corrupt", input->geterror()));
    input->close();
    return part;
}

OIIO::ImageSpec specOf(const Part& part, const std::vector<int>& kept)
{
    OIIO::ImageSpec spec;
    spec.x = part.data.x;
    spec.y = part.data.y;
    spec.width = part.data.width;
    spec.height = part.data.height;
    spec.full_x = part.display.x;
    spec.full_y = part.display.y;
    spec.full_width = part.display.width;
    spec.full_height = part.display.height;
    spec.nchannels = static_cast<int>(kept.size());
    spec.alpha_channel = -1;
    bool mixed = false;
    for (int c : kept) {
        const Channel& channel = part.channels[static_cast<std::size_t>(c)];
        if (channel.name == "A")
            spec.alpha_channel = static_cast<int>(spec.channelnames.size());
        if (channel.name == "Z")
            spec.z_channel = static_cast<int>(spec.channelnames.size());
        spec.channelnames.push_back(channel.name);
        spec.channelformats.push_back(descOf(channel.type));
        mixed = mixed || channel.type != part.channels[static_cast<std::size_t>(kept.front())].type;
    }
    spec.format = spec.channelformats.front();
    if (!mixed)
        spec.channelformats.clear();
    // Another back-end's typed values are its own; its texts are texts, the
    // standard ones under the names the other formats know, and those go in
    // last: a description the input brought stands over one made for it.
    const auto renamed = [](const Attribute& attribute) {
        return !attribute.typeName.empty() && rules::otherFormatsName(attribute.name) != attribute.name;
    };
    std::vector<const Attribute*> ordered;
    for (const bool last : {false, true})
        for (const Attribute& attribute : part.attributes)
            if (renamed(attribute) == last && (attribute.typeName.empty() || !attribute.texts.empty()))
                ordered.push_back(&attribute);
    for (const Attribute* each : ordered) {
        const Attribute& attribute = *each;
        const OIIO::TypeDesc type(static_cast<OIIO::TypeDesc::BASETYPE>(attribute.type[0]),
                                  static_cast<OIIO::TypeDesc::AGGREGATE>(attribute.type[1]),
                                  static_cast<OIIO::TypeDesc::VECSEMANTICS>(attribute.type[2]), attribute.type[3]);
        if (!attribute.texts.empty()) {
            std::vector<OIIO::ustring> texts(attribute.texts.begin(), attribute.texts.end());
            const std::string name =
                attribute.typeName.empty() ? attribute.name : rules::otherFormatsName(attribute.name);
            if (attribute.type[0] == 0 || texts.size() == 1)
                spec.attribute(name, OIIO::TypeString, texts.data());
            else
                spec.attribute(name, type, texts.data());
        } else if (!attribute.bytes.empty()) {
            spec.attribute(attribute.name, type, attribute.bytes.data());
        }
    }
    if (part.pixelAspect != 1.0f)
        spec.attribute("PixelAspectRatio", part.pixelAspect);
    if (!part.compression.empty())
        spec.attribute("compression", part.compression);
    if (!part.name.empty())
        spec.attribute("oiio:subimagename", part.name);
    // Integer files that keep colour and alpha apart would otherwise divide
    // colour by alpha; float files store the values unchanged anyway.
    if (!isFloat(part.channels[static_cast<std::size_t>(kept.front())].type))
        spec.attribute("oiio:UnassociatedAlpha", 1);
    return spec;
}

// The kept channels of every pixel, packed; the part's own bytes when all
// channels are kept.
const unsigned char* packedPixels(const Part& part, const std::vector<int>& kept, std::vector<unsigned char>& buffer)
{
    if (kept.size() == part.channels.size())
        return part.pixels.data();
    const std::size_t step = part.pixelBytes();
    std::size_t keptBytes = 0;
    for (int c : kept)
        keptBytes += sizeOf(part.channels[static_cast<std::size_t>(c)].type);
    buffer.resize(part.pixelCount() * keptBytes);
    unsigned char* out = buffer.data();
    for (std::size_t i = 0; i < part.pixelCount(); ++i) {
        for (int c : kept) {
            const std::size_t size = sizeOf(part.channels[static_cast<std::size_t>(c)].type);
            std::memcpy(out, part.pixels.data() + i * step + part.offsetOf(c), size);
            out += size;
        }
    }
    return buffer.data();
}

// PFM, which OpenImageIO reads but does not write: a text header, then
// float rows bottom to top, little-endian by the negative scale.
std::string pfmBytes(const Part& part, const std::vector<int>& kept)
{
    const int channels = static_cast<int>(kept.size());
    std::string bytes = std::string(channels == 1 ? "Pf" : "PF") + "\n" + std::to_string(part.data.width) + " " +
                        std::to_string(part.data.height) + "\n-1.0\n";
    const std::size_t header = bytes.size();
    const std::size_t width = static_cast<std::size_t>(part.data.width);
    bytes.resize(header + part.pixelCount() * static_cast<std::size_t>(channels) * sizeof(float));
    std::vector<float> column(part.pixelCount());
    for (int k = 0; k < channels; ++k) {
        readChannel(part, kept[static_cast<std::size_t>(k)], column.data(), 1);
        for (std::size_t y = 0; y < static_cast<std::size_t>(part.data.height); ++y) {
            const std::size_t row = static_cast<std::size_t>(part.data.height) - 1 - y;
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t at = header + ((row * width + x) * channels + k) * sizeof(float);
                std::memcpy(&bytes[at], &column[y * width + x], sizeof(float));
            }
        }
    }
    return bytes;
}

std::string writePfm(const std::string& path, const Part& part, const std::vector<int>& kept)
{
    const std::string bytes = pfmBytes(part, kept);
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || (out.close(), !out))
        return "cannot be written (the disk refused the data)";
    return {};
}

std::string writeFile(const std::string& path, const std::vector<const Part*>& parts)
{
    const rules::FormatRule* rule = rules::ruleFor(path);
    if (!rule)
        return unknownFormat(path);
    std::vector<std::vector<int>> kept;
    std::vector<OIIO::ImageSpec> specs;
    for (const Part* part : parts) {
        kept.push_back(rules::keptChannels(*rule, *part));
        specs.push_back(specOf(*part, kept.back()));
    }
    if (lowerExtension(path) == ".pfm")
        return writePfm(path, *parts.front(), kept.front());

    auto output = OIIO::ImageOutput::create(path);
    if (!output)
        return unknownFormat(path);
    std::string problem;
    auto failed = [&](bool ok) {
        if (!ok && problem.empty())
            problem = withDetail(path, "cannot be written", output->geterror());
        return !ok;
    };
    const int count = static_cast<int>(parts.size());
    if (!failed(count == 1 ? output->open(path, specs.front()) : output->open(path, count, specs.data()))) {
        for (int i = 0; i < count && problem.empty(); ++i) {
            if (i > 0 &&
                failed(output->open(path, specs[static_cast<std::size_t>(i)], OIIO::ImageOutput::AppendSubimage)))
                break;
            std::vector<unsigned char> buffer;
            const Part& part = *parts[static_cast<std::size_t>(i)];
            const unsigned char* pixels = packedPixels(part, kept[static_cast<std::size_t>(i)], buffer);
            // The pixels' own type, where the part has one: a writer that
            // stores another (TIFF keeps half as float) then converts from
            // it, where it would read the buffer as what it stores.
            const OIIO::ImageSpec& spec = specs[static_cast<std::size_t>(i)];
            const OIIO::TypeDesc given = spec.channelformats.empty() ? spec.format : OIIO::TypeUnknown;
            const bool whole = output->spec().tile_width == 0;
            failed((whole ? output->write_scanlines(part.data.y, part.data.y + part.data.height, 0, given, pixels)
                          : output->write_image(given, pixels)) &&
                   !output->has_error());
        }
    }
    failed(output->close());
    return problem;
}

// ---- colour ----------------------------------------------------------------

const OIIO::ColorConfig& colorConfig()
{
    static const OIIO::ColorConfig config;
    return config;
}

std::string linearColorSpace()
{
    const char* linear = colorConfig().getColorSpaceNameByRole("linear");
    return linear ? linear : "linear";
}

bool knowsColorSpace(const std::string& name)
{
    return colorConfig().createColorProcessor(name, linearColorSpace()) != nullptr;
}

void convertColors(float* pixels, std::size_t count, int channels, const std::string& from, const std::string& to)
{
    OIIO::ColorProcessorHandle processor = colorConfig().createColorProcessor(from, to);
    if (!processor)
        throw ImageError("no colour conversion from " + from + " to " + to);
    // One row at a time keeps each call's size within the int it takes.
    constexpr std::size_t row = 1 << 20;
    for (std::size_t at = 0; at < count; at += row) {
        const int width = static_cast<int>(std::min(row, count - at));
        processor->apply(pixels + at * static_cast<std::size_t>(channels), width, 1, 3, sizeof(float),
                         static_cast<OIIO::stride_t>(channels * sizeof(float)), OIIO::AutoStride);
    }
}

// The count the host worked out; OpenEXR's pool is the host's to set.
void setThreads(int count)
{
    OIIO::attribute("threads", count);
    setConversionThreads(count);
}

} // namespace host::image::oiio

extern "C" __attribute__((visibility("default"))) const host::image::ImageBackend* halvix_oiio_backend()
{
    namespace oiio = host::image::oiio;
    static const host::image::ImageBackend table = {
        oiio::readInfo,      oiio::read,       oiio::readHeader,      oiio::readPart,
        oiio::write,         oiio::writeFile,  oiio::knowsColorSpace, oiio::linearColorSpace,
        oiio::convertColors, oiio::setThreads,
    };
    return &table;
}
