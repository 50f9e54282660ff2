// The self-contained image back-end of the cross builds: OpenEXR through
// tinyexr, PNG and Radiance HDR through stb, uncompressed TIFF and PFM
// through our own codecs. Files are opened through UTF-8 std::filesystem
// paths, so wide paths work on Windows; the codecs only see memory. The
// messages are those of the OpenImageIO back-end wherever both meet the
// same fault.
#include "host/image/Codecs.h"
#include "host/image/ImageFiles.h"
#include "host/image/ImageIO.h"
#include "host/image/Tiff.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace host::image {
namespace {

using files::checkImage;
using files::checkOutputFolder;
using files::fail;
using files::finishWrite;
using files::lowerExtension;
using files::maxFloats;
using files::temporaryName;

// What is read of a file to parse its header.
constexpr std::size_t headerPrefix = 64 * 1024;

// detect picks one of these from the file's first bytes, not from its extension. readInfo and read
// switch on it, and their default branch takes both Png and Hdr, so a new value needs a case of
// its own there.
enum class Format { Exr, Tiff, Png, Hdr, Pfm };

// Tests for a missing file, a folder, a failed open and an empty file in that order, so each fault
// gets its own message. The stream comes back still at its first byte, because peek consumes
// nothing.
std::ifstream openRead(const std::string& path)
{
    const fs::path native = fs::u8path(path);
    std::error_code error;
    // The error_code overload reports a failed query through the returned status instead of
    // throwing filesystem_error, which callers expecting an ImageError would not catch.
    const fs::file_status status = fs::status(native, error);
    if (!fs::exists(status))
        fail(path, "no such file");
    if (fs::is_directory(status))
        fail(path, "is a folder, not an image file");
    // Cleared so that a value left by some earlier call is not reported as the cause. If the
    // failed open sets nothing, the message falls back to EACCES.
    errno = 0;
    std::ifstream in(native, std::ios::binary);
    if (!in)
        fail(path, std::string("cannot be opened (") + std::strerror(errno ? errno : EACCES) + ")");
    if (in.peek() == std::ifstream::traits_type::eof())
        fail(path, "the file is empty");
    return in;
}

// Leaves the read position at the end of the file, so a caller must seek before it reads. A
// position that cannot be told (-1) counts as size 0.
std::uint64_t fileSize(std::istream& in)
{
    // An earlier failed read leaves failbit set, and seekg would then do nothing.
    in.clear();
    in.seekg(0, std::ios::end);
    return static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
}

// Up to `limit` bytes from the start of the file.
std::vector<unsigned char> readBytes(std::istream& in, const std::string& path, std::uint64_t limit)
{
    const std::uint64_t size = std::min(fileSize(in), limit);
    // Half of SIZE_MAX is the largest signed value of that width, so the casts below to size_t and
    // streamsize keep the number intact.
    if (size > SIZE_MAX / 2)
        fail(path, "the file is too large");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    // fileSize has moved to the end, so every call starts again from byte 0, wherever earlier
    // reads stopped.
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A read that gets fewer bytes than asked sets failbit, so a file that shrinks after it was
    // measured fails here instead of yielding a tail of zeros.
    if (!in)
        fail(path, "cannot be read");
    return bytes;
}

// The format by the file's first bytes, as OpenImageIO finds it.
Format detect(std::istream& in, const std::string& path)
{
    // The longest signature tested below is PNG's with 8 bytes. A shorter file gives a shorter
    // vector, and `starts` compares the length first, so it does not read past the end.
    const std::vector<unsigned char> magic = readBytes(in, path, 16);
    const auto starts = [&](std::initializer_list<unsigned char> signature) {
        return magic.size() >= signature.size() && std::equal(signature.begin(), signature.end(), magic.begin());
    };
    if (starts({0x76, 0x2f, 0x31, 0x01}))
        return Format::Exr;
    if (tiff::isTiff(magic.data(), magic.size()))
        return Format::Tiff;
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
        return Format::Png;
    if (starts({'#', '?'}))
        return Format::Hdr;
    if (starts({'P', 'F'}) || starts({'P', 'f'}))
        return Format::Pfm;
    // These signatures are recognised merely to name the format in the message; no reader here
    // takes them.
    const char* other = starts({0xff, 0xd8, 0xff})     ? "JPEG"
                        : starts({'B', 'M'})           ? "BMP"
                        : starts({'G', 'I', 'F', '8'}) ? "GIF"
                        : starts({'8', 'B', 'P', 'S'}) ? "Photoshop"
                        : starts({'S', 'I', 'M', 'P'}) ? "FITS"
                                                       : nullptr;
    if (other)
        fail(path,
             std::string(other) + " files cannot be read by this build (it reads OpenEXR, TIFF, PNG, HDR and PFM)");
    fail(path, "not an image file in a known format");
}

void checkSize(const std::string& path, std::int64_t width, std::int64_t height, std::int64_t channels)
{
    // Has to come before the unsigned casts below, which would turn a negative side into a huge
    // count and give the wrong message.
    if (width <= 0 || height <= 0 || channels <= 0)
        fail(path, "the picture has no pixels");
    // The limit counts floats, not pixels: 4096 x 2160 with 4 channels is 35,389,440 of them.
    // Callers run this on header values before decoding, so an oversized picture is refused before
    // its pixels are allocated.
    if (width > INT32_MAX || height > INT32_MAX ||
        std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(channels) > maxFloats)
        fail(path, "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
}

[[noreturn]] void invalid(const std::string& path, const std::string& detail)
{
    fail(path, detail.empty() ? "not a valid image file" : "not a valid image file (" + detail + ")");
}

// Leaves `truncated` at its default; pfmInfo sets it afterwards from the file's length.
ImageInfo info(std::int64_t width, std::int64_t height, int channels, bool isFloat, const char* format)
{
    ImageInfo result;
    result.width = width;
    result.height = height;
    result.channels = channels;
    result.isFloat = isFloat;
    result.format = format;
    return result;
}

// An unsupported file may be perfectly valid, so its error is the whole message. Any other header
// failure is wrapped as "not a valid image file (...)".
[[noreturn]] void exrHeaderFailed(const std::string& path, bool unsupported, const std::string& error)
{
    if (unsupported)
        fail(path, error);
    invalid(path, error);
}

// Parses the headers with parse(bytes, size, unsupported, error) from the
// file's first bytes, or from the whole file when they run longer (rare).
template <typename Parse> void parseExrHeaders(std::istream& in, const std::string& path, const Parse& parse)
{
    std::vector<unsigned char> bytes = readBytes(in, path, headerPrefix);
    bool unsupported = false;
    std::string error;
    if (parse(bytes.data(), bytes.size(), unsupported, error))
        return;
    // More bytes cannot help when the feature is unsupported or when the prefix was already the
    // whole file. Otherwise the header may just have been cut at 64 KiB, and a second try is
    // worthwhile.
    if (unsupported || bytes.size() == fileSize(in))
        exrHeaderFailed(path, unsupported, error);
    bytes = readBytes(in, path, UINT64_MAX);
    // The first error may only have described the cut, so it must not leak into the second report.
    // `unsupported` needs no reset, being false whenever this point is reached.
    error.clear();
    if (!parse(bytes.data(), bytes.size(), unsupported, error))
        exrHeaderFailed(path, unsupported, error);
}

ImageInfo exrInfo(std::istream& in, const std::string& path)
{
    codecs::ExrHeader header;
    parseExrHeaders(in, path, [&](const unsigned char* data, std::size_t size, bool& unsupported, std::string& error) {
        const bool parsed = codecs::exrParseHeader(data, size, header, error);
        // Copied even when parsing failed, because parseExrHeaders uses it to choose between
        // giving up and trying the whole file.
        unsupported = header.unsupported;
        return parsed;
    });
    return info(header.width, header.height, static_cast<int>(header.channels.size()), header.isFloat, "openexr");
}

// tinyexr's PIZ decoder copies the chunk's bitmap (up to 8 KiB) without
// checking the chunk's length; zeros past the file's end keep a damaged last
// chunk from reading outside the buffer.
constexpr std::size_t exrPadding = 16 * 1024;

Image exrRead(std::istream& in, const std::string& path)
{
    std::vector<unsigned char> padded = readBytes(in, path, UINT64_MAX);
    // The true length is kept apart from the padded one and is what the codec is told. A 20 KiB
    // file sits in a 36 KiB buffer but is still parsed as 20 KiB.
    const std::size_t size = padded.size();
    padded.resize(size + exrPadding, 0);
    codecs::ExrHeader header;
    std::string error;
    if (!codecs::exrParseHeader(padded.data(), size, header, error))
        exrHeaderFailed(path, header.unsupported, error);
    checkSize(path, header.width, header.height, static_cast<std::int64_t>(header.channels.size()));
    // checkSize looks at one picture's width, height and channels, while this total covers the
    // file's parts together, so a small first part cannot hide a huge second one.
    if (header.values > maxFloats)
        fail(path, "the file is too large (its parts hold " + std::to_string(header.values) + " samples)");
    Image image;
    if (!codecs::exrDecode(padded.data(), size, image, error))
        fail(path, "the file is truncated or corrupt (" + error + ")");
    return image;
}

// Reads no more than the first 64 KiB, so a damaged or cut body goes unnoticed here and shows up
// in stbRead. PNG is reported as not float, HDR as float.
ImageInfo stbInfo(std::istream& in, const std::string& path, Format format)
{
    const std::vector<unsigned char> bytes = readBytes(in, path, headerPrefix);
    const codecs::StbHeader header = codecs::stbHeader(bytes.data(), bytes.size());
    if (!header.valid)
        invalid(path, format == Format::Png ? "bad PNG header" : "bad HDR header");
    return format == Format::Png ? info(header.width, header.height, header.channels, false, "png")
                                 : info(header.width, header.height, header.channels, true, "hdr");
}

// True when the PNG's chunks run whole up to its end marker.
bool pngComplete(const std::vector<unsigned char>& bytes)
{
    std::uint64_t at = 8; // past the signature
    // Each step needs 8 bytes for a chunk's length and type. `at` has 64 bits, so adding a length
    // near 4 GiB cannot wrap; it lands past the end, the loop stops, and the file counts as cut
    // short.
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return true;
        // The length is big-endian and covers the data alone. An IHDR chunk at offset 8 has length
        // 13, so the next one starts at 8 + 8 + 13 + 4 = 33.
        const std::uint64_t length =
            std::uint64_t(chunk[0]) << 24 | std::uint64_t(chunk[1]) << 16 | std::uint64_t(chunk[2]) << 8 | chunk[3];
        at += 8 + length + 4; // header, data, CRC
    }
    return false;
}

Image stbRead(std::istream& in, const std::string& path, Format format)
{
    const std::vector<unsigned char> bytes = readBytes(in, path, UINT64_MAX);
    const codecs::StbHeader header = codecs::stbHeader(bytes.data(), bytes.size());
    if (!header.valid)
        invalid(path, format == Format::Png ? "bad PNG header" : "bad HDR header");
    checkSize(path, header.width, header.height, header.channels);
    // Runs before the decoder so that a file without its end marker gets a message of its own.
    if (format == Format::Png && !pngComplete(bytes))
        fail(path, "the file is truncated (the PNG data ends early)");
    Image image;
    std::string error;
    const bool ok = format == Format::Png ? codecs::pngDecode(bytes.data(), bytes.size(), header, image, error)
                                          : codecs::hdrDecode(bytes.data(), bytes.size(), image, error);
    if (!ok)
        fail(path, "the file is truncated or corrupt (" + error + ")");
    return image;
}

ImageInfo pfmInfo(std::istream& in, const std::string& path)
{
    // The PFM header is a few short lines of text, so it has to fit in the first 256 bytes;
    // pfmRead uses the same bound.
    const std::vector<unsigned char> bytes = readBytes(in, path, 256);
    const codecs::PfmHeader header = codecs::pfmHeader(bytes.data(), bytes.size());
    if (!header.valid)
        invalid(path, "bad PFM header");
    ImageInfo result = info(header.width, header.height, header.channels, true, "pfm");
    // Compares the bytes the header promises with the file's length: 640 x 480 with 3 channels
    // needs 3,686,400 bytes after dataOffset. Extra bytes at the end are accepted. Here a short
    // file is merely flagged, whereas pfmRead throws.
    result.truncated = header.dataOffset + std::uint64_t(header.width) * std::uint64_t(header.height) *
                                               std::uint64_t(header.channels) * sizeof(float) >
                       fileSize(in);
    return result;
}

Image pfmRead(std::istream& in, const std::string& path)
{
    const codecs::PfmHeader header = [&] {
        const std::vector<unsigned char> bytes = readBytes(in, path, 256);
        return codecs::pfmHeader(bytes.data(), bytes.size());
    }();
    if (!header.valid)
        invalid(path, "bad PFM header");
    checkSize(path, header.width, header.height, header.channels);
    const std::uint64_t needed = header.dataOffset + std::uint64_t(header.width) * std::uint64_t(header.height) *
                                                         std::uint64_t(header.channels) * sizeof(float);
    // readBytes quietly returns less when the file is shorter than its limit, so the length has to
    // be checked before the pixels are read.
    if (fileSize(in) < needed)
        fail(path, "the file is truncated");
    const std::vector<unsigned char> bytes = readBytes(in, path, needed);
    Image image;
    std::string error;
    if (!codecs::pfmDecode(bytes.data(), bytes.size(), header, image, error))
        fail(path, "the file is truncated (" + error + ")");
    return image;
}

// ---- writing ---------------------------------------------------------------

// Writes the bytes under a temporary name, then renames the file into
// place. Any failure removes the temporary file and throws.
void writeAtomically(const std::string& path, const std::string& bytes)
{
    const fs::path temporary = temporaryName(fs::u8path(path));
    // Stays empty on success; finishWrite is handed it together with both names.
    std::string reason;
    {
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // The close is part of the test because the stream buffers its output, and a full disk may
        // show up only when the last bytes are flushed.
        if (!out)
            reason = std::string("cannot be written (") + std::strerror(errno ? errno : EACCES) + ")";
        else if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || (out.close(), !out))
            reason = "cannot be written (the disk refused the data)";
    }
    // The inner block has ended, so the stream is closed by now; Windows would not rename or
    // remove a file that is still open.
    finishWrite(path, temporary, reason);
}

// The first three channels of a picture of four.
Image withoutAlpha(const Image& image)
{
    // Expects exactly four interleaved channels; both callers check that first. Pixel 2 is copied
    // from floats 8 to 10 into floats 6 to 8.
    Image rgb;
    rgb.width = image.width;
    rgb.height = image.height;
    rgb.channels = 3;
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    rgb.pixels.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        std::copy_n(image.pixels.data() + i * 4, 3, rgb.pixels.data() + i * 3);
    return rgb;
}

std::string encode(const std::string& path, const Image& image)
{
    static const char* const rgba[] = {"R", "G", "B", "A"};
    const std::string extension = lowerExtension(path);
    std::string bytes, error;
    // Stays true for TIFF and PFM, whose encoders return their bytes without an error text.
    bool ok = true;
    if (extension == ".exr") {
        std::vector<codecs::ExrChannel> channels;
        for (int c = 0; c < image.channels; ++c) {
            // One channel is Y and two are Y and A. Six become R, G, B, A, channel4 and channel5,
            // the same names plainNames gives.
            const std::string name = image.channels == 1   ? "Y"
                                     : image.channels == 2 ? (c == 0 ? "Y" : "A")
                                     : c < 4               ? rgba[c]
                                                           : "channel" + std::to_string(c);
            // The entry refers to `image` by address and picks channel c from it, so the image
            // must outlive the encoding.
            channels.push_back({name, &image, c});
        }
        ok = codecs::exrEncode(image.width, image.height, channels, bytes, error);
    } else if (extension == ".tif" || extension == ".tiff") {
        bytes = tiff::encode(image, tiff::Sample::Float32);
    } else if (extension == ".png") {
        ok = codecs::pngEncode(image, bytes, error);
    } else if (extension == ".hdr") {
        ok = codecs::hdrEncode(image.channels == 4 ? withoutAlpha(image) : image, bytes, error);
    } else if (extension == ".pfm") {
        // Four channels are let through because the alpha is dropped two lines on. Two channels,
        // or five and more, are refused.
        if (image.channels != 1 && image.channels != 3 && image.channels != 4)
            fail(path, "cannot be written (PFM holds 1 or 3 channels)");
        bytes = codecs::pfmEncode(image.channels == 4 ? withoutAlpha(image) : image);
    } else {
        fail(path, "no image format is known for the extension \"" + extension + "\"");
    }
    if (!ok)
        fail(path, "cannot be written (" + error + ")");
    return bytes;
}

} // namespace

ImageInfo readInfo(const std::string& path)
{
    std::ifstream in = openRead(path);
    const Format format = detect(in, path);
    switch (format) {
    case Format::Exr:
        return exrInfo(in, path);
    case Format::Tiff:
        return tiff::readInfo(in, path);
    case Format::Pfm:
        return pfmInfo(in, path);
    default:
        return stbInfo(in, path, format);
    }
}

Image read(const std::string& path)
{
    std::ifstream in = openRead(path);
    const Format format = detect(in, path);
    // Both the file's bytes and its decoded pixels are allocated inside this block. Running out of
    // memory becomes an ordinary image error naming the path, while the errors thrown by the
    // readers pass through unchanged.
    try {
        switch (format) {
        case Format::Exr:
            return exrRead(in, path);
        case Format::Tiff:
            return tiff::read(in, path, maxFloats);
        case Format::Pfm:
            return pfmRead(in, path);
        default:
            return stbRead(in, path, format);
        }
    } catch (const std::bad_alloc&) {
        fail(path, "not enough memory to read the picture");
    }
}

void write(const std::string& path, const Image& image)
{
    checkOutputFolder(path);
    checkImage(path, image);
    // The picture is encoded completely in memory before a temporary file is created, so a failed
    // encoding leaves any existing file at this path as it was.
    writeAtomically(path, encode(path, image));
}

// ---- whole files -----------------------------------------------------------
//
// OpenEXR files are read and written whole: every part with its windows,
// channel types, compression and attributes. The other formats hold one
// part, its full frame, every channel as 32-bit float (8-bit for PNG),
// without attributes or colour management.

namespace {

// One row per extension. Where `alpha` is false, keptChannels drops a channel named "A" before the
// channels are counted against maxChannels.
struct FormatRule {
    const char* format;
    PixelType type;  // what it writes
    int maxChannels; // 0: any number
    bool alpha;
};

const FormatRule* ruleFor(const std::string& path)
{
    static const std::pair<const char*, FormatRule> rules[] = {
        {".exr", {"openexr", PixelType::float32, 0, true}}, {".tif", {"tiff", PixelType::float32, 0, true}},
        {".tiff", {"tiff", PixelType::float32, 0, true}},   {".png", {"png", PixelType::uint8, 4, true}},
        {".hdr", {"hdr", PixelType::float32, 3, false}},    {".pfm", {"pfm", PixelType::float32, 3, false}},
    };
    const std::string extension = lowerExtension(path);
    // Bound by reference, so the returned pointer leads into the static table and stays valid
    // after the call. An unknown extension gives null, which callers must handle.
    for (const auto& [name, rule] : rules)
        if (extension == name)
            return &rule;
    return nullptr;
}

bool isExr(const FormatRule* rule) { return rule && std::strcmp(rule->format, "openexr") == 0; }

std::vector<std::string> plainNames(int channels)
{
    static const char* const rgba[] = {"R", "G", "B", "A"};
    if (channels == 1)
        return {"Y"};
    if (channels == 2)
        return {"Y", "A"};
    std::vector<std::string> names;
    for (int c = 0; c < channels; ++c)
        names.push_back(c < 4 ? rgba[c] : "channel" + std::to_string(c));
    return names;
}

// Builds the part from the header alone, with no pixels: both windows start at 0, 0 and span the
// picture. readPart fills the pixels in later.
Part headerPart(const ImageInfo& info)
{
    Part part;
    part.data = {0, 0, static_cast<int>(info.width), static_cast<int>(info.height)};
    part.display = part.data;
    const PixelType type = info.format == "png" ? PixelType::uint8 : PixelType::float32;
    for (const std::string& name : plainNames(info.channels))
        part.channels.push_back({name, type});
    return part;
}

std::vector<Part> exrHeaders(std::istream& in, const std::string& path)
{
    std::vector<Part> parts;
    parseExrHeaders(in, path, [&](const unsigned char* data, std::size_t size, bool& unsupported, std::string& error) {
        return codecs::exrParts(data, size, parts, unsupported, error);
    });
    return parts;
}

Part exrPart(const std::string& path, int index)
{
    std::ifstream in = openRead(path);
    std::vector<unsigned char> padded = readBytes(in, path, UINT64_MAX);
    const std::size_t size = padded.size();
    padded.resize(size + exrPadding, 0);
    std::vector<Part> parts;
    bool unsupported = false;
    std::string error;
    if (!codecs::exrParts(padded.data(), size, parts, unsupported, error))
        exrHeaderFailed(path, unsupported, error);
    if (index < 0 || index >= static_cast<int>(parts.size()))
        fail(path, "has no part " + std::to_string(index));
    Part& part = parts[static_cast<std::size_t>(index)];
    checkSize(path, part.data.width, part.data.height, static_cast<std::int64_t>(part.channels.size()));
    // tinyexr decodes every part of the file at once; the sum is checked as
    // it grows, so that it cannot wrap.
    const std::uint64_t limit = std::min<std::uint64_t>(maxFloats * sizeof(float), SIZE_MAX / 2);
    std::uint64_t bytes = 0;
    for (const Part& each : parts) {
        const std::uint64_t count = std::uint64_t(each.data.width) * std::uint64_t(each.data.height);
        // A pixel count already above the limit is replaced by limit + 1, which trips the test
        // below without a multiplication that could wrap.
        bytes += count > limit ? limit + 1 : count * each.pixelBytes();
        if (bytes > limit)
            fail(path,
                 "the file is too large (its parts hold more than " + std::to_string(limit) + " bytes of pixels)");
    }
    try {
        if (!codecs::exrDecodePart(padded.data(), size, index, part, error))
            fail(path, "the file is truncated or corrupt (" + error + ")");
    } catch (const std::bad_alloc&) {
        fail(path, "not enough memory to read the picture");
    }
    // `part` is a reference into the local vector, so a plain return would copy all its pixels;
    // the move hands them over.
    return std::move(part);
}

} // namespace

FileHeader readHeader(const std::string& path)
{
    const ImageInfo info = readInfo(path);
    FileHeader header;
    header.format = info.format;
    header.truncated = info.truncated;
    if (info.format == "openexr") {
        // ImageInfo describes a single picture, so an OpenEXR file is opened a second time to
        // collect the headers of all its parts.
        std::ifstream in = openRead(path);
        header.parts = exrHeaders(in, path);
    } else {
        header.parts.push_back(headerPart(info));
    }
    return header;
}

Part readPart(const std::string& path, int index)
{
    if (readInfo(path).format == "openexr")
        return exrPart(path, index);
    if (index != 0)
        fail(path, "has no part " + std::to_string(index));
    FileHeader header = readHeader(path);
    Part part = std::move(header.parts.front());
    const Image picture = read(path);
    // The header and the pixels come from separate openings of the path, so another program may
    // replace the file in between. Without this test the loop below could run past the part's
    // buffer or the picture's.
    if (picture.channels != static_cast<int>(part.channels.size()) || picture.width != part.data.width ||
        picture.height != part.data.height)
        fail(path, "changed while it was read");
    part.pixels.resize(part.pixelCount() * part.pixelBytes());
    // Channel c starts at float c and advances by the channel count: with three channels, channel
    // 1 is read from floats 1, 4, 7 and so on. writeChannel stores it in the part's own type,
    // uint8 for PNG.
    for (int c = 0; c < picture.channels; ++c)
        writeChannel(part, c, picture.pixels.data() + c, static_cast<std::size_t>(picture.channels));
    return part;
}

bool keepsAttributes(const std::string& path) { return isExr(ruleFor(path)); }

std::string formatOf(const std::string& path)
{
    const FormatRule* rule = ruleFor(path);
    return rule ? rule->format : "";
}

std::vector<PixelType> pixelTypesOf(const std::string& path)
{
    const FormatRule* rule = ruleFor(path);
    if (!rule)
        return {};
    if (isExr(rule))
        return {PixelType::float32, PixelType::half, PixelType::uint32};
    return {rule->type};
}

std::vector<std::string> compressionNames(const std::string& path)
{
    return isExr(ruleFor(path)) ? codecs::exrCompressionNames() : std::vector<std::string>{};
}

namespace {

// Returns indices into part.channels, in their original order. For .hdr and .pfm, channels R, G,
// B, A give 0, 1, 2. The name must be exactly "A": a layer's "diffuse.A" is kept.
std::vector<int> keptChannels(const FormatRule& rule, const Part& part)
{
    std::vector<int> kept;
    for (int c = 0; c < static_cast<int>(part.channels.size()); ++c)
        if (rule.alpha || part.channels[static_cast<std::size_t>(c)].name != "A")
            kept.push_back(c);
    return kept;
}

} // namespace

// Returns the reason these parts cannot go into this file, or an empty text when no objection is
// found. It throws nothing of its own for a refusal, so it can be asked before writing; writeFile
// asks it again.
std::string refusal(const std::string& path, const std::vector<const Part*>& parts)
{
    const FormatRule* rule = ruleFor(path);
    if (!rule)
        return "no image format is known for the extension \"" + lowerExtension(path) + "\"";
    if (parts.empty())
        return "there is nothing to write";
    if (isExr(rule))
        return codecs::exrRefusal(parts);
    if (parts.size() != 1)
        return "the format holds one part, and there are " + std::to_string(parts.size()) + " to copy";
    const Part& part = *parts.front();
    // The other formats go through a plain Image, which has no place for an offset or a separate
    // display window, so such a part is refused rather than losing them.
    if (!(part.data == part.display) || part.data.x != 0 || part.data.y != 0)
        return "this build writes full frames only, without a data window of their own";
    const std::vector<int> kept = keptChannels(*rule, part);
    if (kept.empty())
        return "there is no channel to write";
    // Counts what is left after alpha was dropped: R, G, B, A passes for .hdr as three channels,
    // while five channels are refused for .png.
    if (rule->maxChannels > 0 && static_cast<int>(kept.size()) > rule->maxChannels) {
        std::string names;
        for (int c : kept)
            names += (names.empty() ? "" : ", ") + part.channels[static_cast<std::size_t>(c)].name;
        return "the format holds " + std::to_string(rule->maxChannels) + " channels at most, and there are " +
               std::to_string(kept.size()) + " to copy (" + names + ")";
    }
    // Dropped channels are not tested, so an alpha of another type does not block a .hdr or .pfm
    // file.
    for (int c : kept)
        if (part.channels[static_cast<std::size_t>(c)].type != rule->type)
            return "this build writes the format as " + std::string(nameOf(rule->type)) + " only";
    if (!part.compression.empty())
        return "this build writes each format with its own compression only";
    return {};
}

void writeFile(const std::string& path, const std::vector<const Part*>& parts)
{
    checkOutputFolder(path);
    const std::string reason = refusal(path, parts);
    if (!reason.empty())
        fail(path, reason);
    // The encoders and readChannel work on the raw pixel bytes by the part's declared size, so a
    // buffer of another length has to be caught before either runs.
    for (const Part* part : parts)
        if (part->pixels.size() != part->pixelCount() * part->pixelBytes())
            fail(path, "the picture's pixel count does not match its size");
    if (isExr(ruleFor(path))) {
        std::string bytes, error;
        if (!codecs::exrEncodeParts(parts, bytes, error))
            fail(path, "cannot be written (" + error + ")");
        return writeAtomically(path, bytes);
    }
    // refusal has made sure that there is exactly one part and a known extension, so neither
    // front() nor the rule dereferenced below can fail.
    const Part& part = *parts.front();
    const std::vector<int> kept = keptChannels(*ruleFor(path), part);
    Image picture{part.data.width, part.data.height, static_cast<int>(kept.size()), {}};
    picture.pixels.resize(part.pixelCount() * kept.size());
    // Interleaves the kept channels anew: the k-th one starts at float k and advances by the
    // number kept, whatever its index in the part was.
    for (std::size_t k = 0; k < kept.size(); ++k)
        readChannel(part, kept[k], picture.pixels.data() + k, kept.size());
    write(path, picture);
}

// This function and the four below are the colour interface of a build without colour management:
// no space is known, none is declared, and convertColors always throws. A caller should ask here
// before converting.
bool hasColorManagement() { return false; }

bool knowsColorSpace(const std::string&) { return false; }

std::string declaredColorSpace(const Part&) { return {}; }

std::string linearColorSpace() { return "linear"; }

void convertColors(float*, std::size_t, int, const std::string& from, const std::string& to)
{
    throw ImageError("this build has no colour management to convert " + from + " to " + to);
}

// The codecs here run on the calling thread; the conversions share out.
void setThreads(int threads) { setConversionThreads(threads); }

} // namespace host::image
