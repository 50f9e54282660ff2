// Image files through OpenImageIO.
#include "host/image/ImageFiles.h"
#include "host/image/ImageIO.h"
#include "host/image/StderrFilter.h"

#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <system_error>

namespace host::image {

namespace fs = std::filesystem;

namespace {

using files::checkImage;
using files::checkOutputFolder;
using files::fail;
using files::finishWrite;
using files::lowerExtension;
using files::maxFloats;
using files::temporaryName;

// OpenImageIO's messages can run over several lines and repeat themselves;
// the first line is the one that says what went wrong.
std::string firstLine(std::string message)
{
    const auto end = message.find('\n');
    if (end != std::string::npos)
        message.erase(end);
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
        message.pop_back();
    constexpr std::size_t longest = 200;
    if (message.size() > longest)
        message = message.substr(0, longest) + "...";
    return message;
}

bool contains(const std::string& text, const char* part)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(part) != std::string::npos;
}

// The reason, with the library's own words in brackets; the path, which
// the message starts with anyway, is taken out of them.
std::string withDetail(const std::string& path, const std::string& reason, const std::string& detail)
{
    std::string line = firstLine(detail);
    for (const std::string& name : {" \"" + path + "\"", "\"" + path + "\"", path}) {
        for (auto at = line.find(name); !name.empty() && at != std::string::npos; at = line.find(name))
            line.erase(at, name.size());
    }
    // "<path> is not an OpenEXR file" leaves " is not ...": the subject is
    // the path the message starts with.
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
    if (line.rfind("is ", 0) == 0)
        line.erase(0, 3);
    return line.empty() ? reason : reason + " (" + line + ")";
}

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
    std::error_code error;
    const fs::file_status status = fs::status(fs::u8path(path), error);
    if (!fs::exists(status))
        fail(path, "no such file");
    if (fs::is_directory(status))
        fail(path, "is a folder, not an image file");
    const uint64_t size = fs::file_size(fs::u8path(path), error);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail(path, std::string("cannot be opened (") + std::strerror(errno) + ")");
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char start[8] = {};
    const std::size_t got = std::fread(start, 1, 8, file);
    const bool truncatedPng = got == 8 && std::memcmp(start, pngSignature, 8) == 0 && !pngComplete(file, size);
    std::fclose(file);
    if (got == 0)
        fail(path, "the file is empty");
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
    if (contains(detail, "could not find a format reader"))
        fail(path, "not an image file in a known format");
    if (contains(detail, "end of file") || contains(detail, "truncat"))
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

// Writes the pixels under a temporary name, then renames the file into
// place. Any failure removes the temporary file and throws.
void writeAtomically(const std::string& path, std::unique_ptr<OIIO::ImageOutput> output, OIIO::ImageSpec header,
                     OIIO::TypeDesc type, const void* pixels)
{
    const fs::path temporary = temporaryName(fs::u8path(path));
    std::string reason;
    if (!output->open(temporary.u8string(), header))
        reason = withDetail(temporary.u8string(), "cannot be written", output->geterror());
    else if (!output->write_image(type, pixels) || output->has_error())
        reason = withDetail(temporary.u8string(), "cannot be written", output->geterror());
    if (!output->close() && reason.empty())
        reason = withDetail(temporary.u8string(), "cannot be written", output->geterror());
    output.reset();
    finishWrite(path, temporary, reason);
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

void write(const std::string& path, const Image& image)
{
    checkOutputFolder(path);
    checkImage(path, image);
    auto output = OIIO::ImageOutput::create(path);
    if (!output) {
        OIIO::geterror();
        fail(path, "no image format is known for the extension \"" + lowerExtension(path) + "\"");
    }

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
        writeAtomically(path, std::move(output), header, OIIO::TypeDesc::FLOAT, data);
    } else {
        std::vector<uint8_t> bytes(pixelCount * channels);
        for (std::size_t i = 0; i < pixelCount; ++i)
            for (int c = 0; c < channels; ++c)
                bytes[i * channels + c] = toByte(image.pixels[i * image.channels + c]);
        writeAtomically(path, std::move(output), header, OIIO::TypeDesc::UINT8, bytes.data());
    }
}

void writeLayers(const std::string& path, const std::vector<Layer>& layers)
{
    checkOutputFolder(path);
    if (layers.empty())
        fail(path, "there is no layer to write");
    int width = 0;
    int height = 0;
    std::vector<std::string> names;
    std::set<std::string> unique;
    for (const Layer& layer : layers) {
        if (!layer.image)
            fail(path, "the layer \"" + layer.name + "\" has no picture");
        checkImage(path, *layer.image, true);
        if (layer.image->channels != 3 && layer.image->channels != 4)
            fail(path, "the layer \"" + layer.name + "\" has " + std::to_string(layer.image->channels) +
                           " channels; layers have 3 or 4");
        if (names.empty()) {
            width = layer.image->width;
            height = layer.image->height;
        } else if (layer.image->width != width || layer.image->height != height) {
            fail(path, "the layer \"" + layer.name + "\" differs in size from the first layer");
        }
        if (!unique.insert(layer.name).second)
            fail(path, "two layers are named \"" + layer.name + "\"");
        static const char* const channelNames[] = {"R", "G", "B", "A"};
        for (int c = 0; c < layer.image->channels; ++c)
            names.push_back(layer.name.empty() ? channelNames[c] : layer.name + "." + channelNames[c]);
    }

    const int channels = static_cast<int>(names.size());
    OIIO::ImageSpec header(width, height, channels, OIIO::TypeDesc::FLOAT);
    header.channelnames = names;
    header.alpha_channel = -1;
    for (int c = 0; c < channels; ++c)
        if (names[c] == "A")
            header.alpha_channel = c;

    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<float> pixels(pixelCount * channels);
    int first = 0;
    for (const Layer& layer : layers) {
        const int layerChannels = layer.image->channels;
        for (std::size_t i = 0; i < pixelCount; ++i)
            std::copy_n(layer.image->pixels.data() + i * layerChannels, layerChannels,
                        pixels.data() + i * channels + first);
        first += layerChannels;
    }

    auto output = OIIO::ImageOutput::create("openexr");
    if (!output) {
        OIIO::geterror();
        fail(path, "this build cannot write OpenEXR files");
    }
    writeAtomically(path, std::move(output), header, OIIO::TypeDesc::FLOAT, pixels.data());
}

} // namespace host::image
