/*
 * Turns OpenEXR, PNG, Radiance HDR and PFM bytes in memory into pictures and back, using tinyexr
 * and stb for the codecs they cover and hand-written code for PFM. Reading runs in two stages: a
 * header call reports size and layout, and a decode call then fills pixels, so exrDecodePart needs
 * a Part described by exrParts, and pngDecode and pfmDecode need the header read from the same
 * bytes. Structural checks come before the library decoders, which trust more of a file than they
 * verify. OpenEXR writing goes through exrEncodeParts, which refuses, encodes, then patches the
 * bytes. Failures return false with a text in `error`.
 */
#include "host/image/Codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <tuple>

#define STBI_ONLY_PNG
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

// The implementation section of tinyexr.h reads these switches, so they must stand before its
// include. With threads and OpenMP off, a decode or encode runs wholly on the calling thread.
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_THREAD 0
#define TINYEXR_USE_OPENMP 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>

namespace host::image::codecs {
namespace {

// Copies tinyexr's message before freeing it, so the returned text owns its memory and `err` must
// not be used afterwards. With a null `err` the fallback is used and nothing is freed. Trailing
// newlines and blanks go and inner newlines become blanks, so "bad data\nin chunk\n" reads "bad
// data in chunk", one line for an error report.
std::string takeError(const char* err, const char* fallback)
{
    std::string text = err ? err : fallback;
    if (err)
        FreeEXRErrorMessage(err);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The headers of a file, freed with it.
class ExrHeaders {
public:
    // Two ownership shapes meet here. A single-part header lives inside this object and only its
    // contents are freed; a multi-part file's headers are separate heap blocks in a heap array,
    // all from tinyexr's malloc, so each is freed in contents, then as a block, and the array
    // last.
    ~ExrHeaders()
    {
        if (single_) {
            FreeEXRHeader(&header_);
        }
        for (int i = 0; i < count_; ++i) {
            FreeEXRHeader(parts_[i]);
            std::free(parts_[i]);
        }
        std::free(parts_);
    }

    // `unsupported` tells a valid file that this build cannot read from a
    // damaged one.
    bool parse(const unsigned char* data, std::size_t size, std::string& error, bool& unsupported)
    {
        unsupported = false;
        if (ParseEXRVersionFromMemory(&version_, data, size) != TINYEXR_SUCCESS) {
            error = "bad version field";
            return false;
        }
        if (version_.non_image) {
            error = "deep OpenEXR images cannot be read by this build";
            unsupported = true;
            return false;
        }
        const char* err = nullptr;
        int status;
        // Single-part and multi-part files use different tinyexr calls and fill different members.
        // After this branch either header_ or parts_ with count_ holds the result, and the
        // accessors below choose between them by the multipart flag.
        if (version_.multipart) {
            status = checkParts(data, size, &err);
            if (status == TINYEXR_SUCCESS)
                status = ParseEXRMultipartHeaderFromMemory(&parts_, &count_, &version_, data, size, &err);
            // An empty list of parts counts as a bad header, because first() dereferences
            // parts_[0] without looking at count_.
            if (status == TINYEXR_SUCCESS && count_ < 1)
                status = TINYEXR_ERROR_INVALID_HEADER;
        } else {
            InitEXRHeader(&header_);
            // Set before parsing, so that the destructor also releases what a failed parse left in
            // header_.
            single_ = true;
            status = ParseEXRHeaderFromMemory(&header_, &version_, data, size, &err);
        }
        if (status == TINYEXR_ERROR_UNSUPPORTED_FORMAT) {
            // Called only to free the library's message; the text below replaces it, since it
            // tells the user which compressions do work.
            takeError(err, "");
            error = "OpenEXR files of this compression cannot be read by this build (it reads uncompressed, RLE, "
                    "ZIP and PIZ)";
            unsupported = true;
            return false;
        }
        if (status != TINYEXR_SUCCESS) {
            error = takeError(err, "bad header");
            return false;
        }
        return true;
    }

    // Meaningful only after parse() returned true: for a multi-part file parts_ is null until
    // then.
    EXRHeader& first() { return version_.multipart ? *parts_[0] : header_; }
    bool multipart() const { return version_.multipart != 0; }
    int count() const { return count_; }
    EXRHeader** parts() { return parts_; }
    // Differs from count() for a single-part file: count() stays 0 there, as it counts the entries
    // of parts_, while size() is 1. Loops over part(index) therefore need size(), and loops over
    // parts() need count().
    int size() const { return version_.multipart ? count_ : 1; }
    EXRHeader& part(int index) { return version_.multipart ? *parts_[index] : header_; }

    // A multi-part file's offset tables follow the version field, every
    // header and the end of the headers, one table per part in turn.
    std::uint64_t tablesBegin() const
    {
        // 8 bytes of magic number and version field, plus the one zero byte that ends the list of
        // headers. With two headers of 300 and 250 bytes the first table starts at 8 + 1 + 300 +
        // 250 = 559.
        std::uint64_t at = 8 + 1;
        for (int i = 0; i < count_; ++i)
            at += parts_[i]->header_len;
        return at;
    }
    // One 8-byte file offset per chunk. A negative chunk count, possible in a damaged header,
    // counts as no table instead of wrapping to a huge unsigned number.
    std::uint64_t tableBytes(int index) const { return 8 * std::uint64_t(std::max(0, parts_[index]->chunk_count)); }

    // tinyexr reads a multi-part file's offset tables, as long as its
    // headers say, without checking them against the file's size.
    bool tablesFit(std::size_t size) const
    {
        if (!version_.multipart)
            return true;
        // Summed in 64 bits, so that large chunk counts from the headers cannot wrap the end back
        // below `size`.
        std::uint64_t end = tablesBegin();
        for (int i = 0; i < count_; ++i)
            end += tableBytes(i);
        return end <= size;
    }

private:
    // tinyexr's multipart parser leaks the attribute values of the parts it
    // has read when a later part fails, and it parses every part against
    // the whole rest of the file. Each part is parsed alone first, within
    // its own bounds (a failed single header is freed whole), so that the
    // multipart parser only meets headers that parse.
    int checkParts(const unsigned char* data, std::size_t size, const char** err) const
    {
        std::size_t at = 8; // past the version field
        // A header starts with the name of its first attribute, so a zero byte where a header
        // would start is the empty name that closes the list.
        while (at < size && data[at] != 0) {
            EXRHeader part;
            InitEXRHeader(&part);
            // ParseEXRHeaderFromMemory skips the 8 bytes of the version field itself. Handing it a
            // pointer 8 bytes before the part's header makes it start exactly at `at`; the first
            // pass, with at = 8, passes `data` unchanged.
            const int status = ParseEXRHeaderFromMemory(&part, &version_, data + at - 8, size - at + 8, err);
            // Both values are taken out before the header is freed. A zero length would keep `at`
            // in place and repeat the loop for ever, and a part without a positive chunk count
            // gives no size for its offset table, so both are refused below.
            const std::size_t length = part.header_len;
            const bool chunked = part.chunk_count > 0;
            FreeEXRHeader(&part);
            if (status != TINYEXR_SUCCESS)
                return status;
            if (!chunked || length == 0)
                return TINYEXR_ERROR_INVALID_HEADER;
            at += length;
        }
        // Running out of data before the closing zero byte means the list of headers was cut off.
        return at < size ? TINYEXR_SUCCESS : TINYEXR_ERROR_INVALID_HEADER;
    }

    EXRVersion version_{};
    EXRHeader header_{};
    bool single_ = false;
    EXRHeader** parts_ = nullptr;
    int count_ = 0;
};

// Images of every part, freed together.
struct ExrImages {
    std::vector<EXRImage> images;
    // How many leading images the destructor frees. It stays 0 until load() hands them over,
    // because tinyexr has already released the planes of a failed single-part decode, and freeing
    // them here would be a second time.
    std::size_t loaded = 0;
    ~ExrImages()
    {
        for (std::size_t i = 0; i < loaded; ++i)
            FreeEXRImage(&images[i]);
    }
};

// Fills the size and channel names from one part's header. The data window's corners are both
// inclusive, hence the + 1: min_x 0 and max_x 1919 give a width of 1920. The subtraction is done
// in 64 bits because the corners may lie at opposite ends of the int range.
bool fillHeader(EXRHeader& h, ExrHeader& header, std::string& error)
{
    header.width = std::int64_t(h.data_window.max_x) - h.data_window.min_x + 1;
    header.height = std::int64_t(h.data_window.max_y) - h.data_window.min_y + 1;
    header.channels.clear();
    header.isFloat = false;
    for (int c = 0; c < h.num_channels; ++c) {
        header.channels.emplace_back(h.channels[c].name);
        // One half or float channel is enough; only a picture made wholly of unsigned integers
        // counts as not float.
        header.isFloat = header.isFloat || h.channels[c].pixel_type != TINYEXR_PIXELTYPE_UINT;
        if (h.channels[c].x_sampling > 1 || h.channels[c].y_sampling > 1) {
            error = "subsampled channels are not supported";
            return false;
        }
    }
    if (h.num_channels < 1) {
        error = "no channels";
        return false;
    }
    return true;
}

// tinyexr frees a failed decode's channel planes by the image's channel
// count, which it sets only on success; setting it first frees them all.
void prepare(EXRImage& image, const EXRHeader& header)
{
    InitEXRImage(&image);
    image.num_channels = header.num_channels;
}

// Values as the format stores them: little-endian.
std::uint32_t le32(const unsigned char* at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

// tinyexr reads an uncompressed scan line's pixels without checking them
// against the size its chunk stores, so a chunk short of its line would be
// read past the end of the file. Such a part is refused here, as is a table
// with an offset outside the file (which tinyexr would try to rebuild).
// `table` is where the part's offset table starts, `lead` the bytes before a
// chunk's line number (a multi-part file's part number).
bool uncompressedLinesFit(const EXRHeader& h, const unsigned char* data, std::size_t size, std::size_t table,
                          std::size_t lead)
{
    // Other compressions and tiled parts pass untested: the check concerns only the copy of raw
    // scan lines.
    if (h.tiled || h.compression_type != TINYEXR_COMPRESSIONTYPE_NONE)
        return true;
    // Stored bytes of one scan line over all channels: 2 for a half sample, 4 for float and
    // unsigned int. Three half channels and one float at a width of 1920 make (3 x 2 + 4) x 1920 =
    // 19200 bytes.
    std::uint64_t lineBytes = 0;
    for (int c = 0; c < h.num_channels; ++c)
        lineBytes += h.channels[c].pixel_type == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
    lineBytes *= std::uint64_t(std::int64_t(h.data_window.max_x) - h.data_window.min_x + 1);
    const std::int64_t height = std::int64_t(h.data_window.max_y) - h.data_window.min_y + 1;
    // An uncompressed chunk holds one scan line, so without a stored chunk count the height is the
    // number of table entries. A negative height counts as none.
    const std::uint64_t chunks =
        h.chunk_count > 0 ? std::uint64_t(h.chunk_count) : std::uint64_t(std::max<std::int64_t>(height, 0));
    for (std::uint64_t c = 0; c < chunks; ++c) {
        const std::uint64_t entry = table + 8 * c;
        if (entry + 8 > size)
            return false;
        const std::uint64_t offset = std::uint64_t(le32(data + entry)) | std::uint64_t(le32(data + entry + 4)) << 32;
        // The test against `size` must come before the subtraction, which would wrap otherwise. A
        // chunk opens with its optional part number, a 4-byte line number and a 4-byte data size,
        // so lead + 8 bytes must remain for the size to be readable.
        if (offset == 0 || offset > size || size - offset < lead + 8)
            return false;
        if (le32(data + offset + lead + 4) < lineBytes)
            return false;
    }
    return true;
}

// Decodes every part, each channel in its header's requested type.
bool load(ExrHeaders& headers, const unsigned char* data, std::size_t size, ExrImages& images, std::string& error)
{
    const char* err = nullptr;
    // The order matters here: tablesFit() first, since the chunk check and tinyexr both walk the
    // tables, then the chunk check for each part, and only then the decode.
    if (headers.multipart()) {
        if (!headers.tablesFit(size)) {
            error = "the offset tables run past the end of the file";
            return false;
        }
        std::uint64_t table = headers.tablesBegin();
        for (int i = 0; i < headers.count(); ++i) {
            if (!uncompressedLinesFit(*headers.parts()[i], data, size, std::size_t(table), 4)) {
                error = "an uncompressed chunk is shorter than its scan line";
                return false;
            }
            // The tables lie back to back in part order, so the next part's table begins where
            // this one ends.
            table += headers.tableBytes(i);
        }
        images.images.resize(std::size_t(headers.count()));
        std::vector<const EXRHeader*> parts(headers.parts(), headers.parts() + headers.count());
        for (std::size_t i = 0; i < parts.size(); ++i)
            prepare(images.images[i], *parts[i]);
        // A failed multi-part load leaves the parts decoded before, and what
        // the failed one holds, to be freed here.
        images.loaded = images.images.size();
        if (LoadEXRMultipartImageFromMemory(images.images.data(), parts.data(), unsigned(parts.size()), data, size,
                                            &err) != TINYEXR_SUCCESS) {
            error = takeError(err, "cannot decode the pixels");
            return false;
        }
        return true;
    }
    // A single-part file has its offset table right behind its header, with no extra byte for the
    // end of a list, and its chunks carry no part number, hence the lead of 0.
    if (!uncompressedLinesFit(headers.first(), data, size, 8 + std::size_t(headers.first().header_len), 0)) {
        error = "an uncompressed chunk is shorter than its scan line";
        return false;
    }
    images.images.resize(1);
    prepare(images.images[0], headers.first());
    if (LoadEXRImageFromMemory(&images.images[0], &headers.first(), data, size, &err) != TINYEXR_SUCCESS) {
        error = takeError(err, "cannot decode the pixels");
        return false;
    }
    images.loaded = 1;
    return true;
}

// Order of a channel on reading: layer, then R, G, B, A, then the rest.
std::tuple<bool, std::string, int, std::string> channelKey(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::string layer = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string suffix = dot == std::string::npos ? name : name.substr(dot + 1);
    static const char* const order[] = {"R", "G", "B", "A"};
    int rank = 4;
    for (int i = 0; i < 4; ++i)
        if (suffix == order[i] || (i == 0 && suffix == "Y"))
            rank = i;
    return {!layer.empty(), layer, rank, suffix};
}

// The channels' indices in reading order.
std::vector<int> readingOrder(const EXRHeader& h)
{
    std::vector<int> order(std::size_t(h.num_channels));
    for (int c = 0; c < h.num_channels; ++c)
        order[std::size_t(c)] = c;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return channelKey(h.channels[a].name) < channelKey(h.channels[b].name); });
    return order;
}

// Calls put(planes, index in the planes, pixel of the picture) for every
// decoded pixel, scan lines or tiles. In a file whose line order is not
// increasing tinyexr stores the lines of the picture, and of each tile,
// bottom up, though every chunk says where its lines belong; they are
// taken from where it put them.
template <typename Put> void place(const EXRImage& exr, const EXRHeader& h, const Put& put)
{
    const std::size_t width = std::size_t(exr.width);
    const bool flipped = h.line_order != 0;
    if (exr.tiles) {
        for (int t = 0; t < exr.num_tiles; ++t) {
            const EXRTile& tile = exr.tiles[t];
            for (int j = 0; j < tile.height; ++j) {
                const int y = tile.offset_y * h.tile_size_y + j;
                const std::size_t row = std::size_t(flipped ? h.tile_size_y - 1 - j : j);
                for (int i = 0; i < tile.width; ++i) {
                    const int x = tile.offset_x * h.tile_size_x + i;
                    // Keeps the destination inside the picture whatever offsets the tiles carry.
                    // The source index uses the full tile width as its stride, because a narrower
                    // edge tile is still stored in a full-width plane.
                    if (x < exr.width && y < exr.height)
                        put(tile.images, row * std::size_t(h.tile_size_x) + std::size_t(i),
                            std::size_t(y) * width + std::size_t(x));
                }
            }
        }
        return;
    }
    for (std::size_t y = 0; y < std::size_t(exr.height); ++y) {
        const std::size_t row = flipped ? std::size_t(exr.height) - 1 - y : y;
        for (std::size_t x = 0; x < width; ++x)
            put(exr.images, row * width + x, y * width + x);
    }
}

// Reads one sample as float. Unsigned integers are scaled by their largest value to the range 0 to
// 1; other types are read as 32-bit floats, so a half channel must have been requested as float
// before decoding.
float sample(const unsigned char* plane, int type, std::size_t index)
{
    if (type == TINYEXR_PIXELTYPE_UINT)
        return float(reinterpret_cast<const unsigned int*>(plane)[index]) / 4294967295.0f;
    return reinterpret_cast<const float*>(plane)[index];
}

// Rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128. The first test is written negated so
// that NaN, for which every comparison is false, gives 0. Both limits are tested before the cast,
// because casting a float outside the byte's range is undefined.
std::uint8_t toByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// Looks at the byte stored first of a 16-bit 1. The PFM reader and writer use it to decide whether
// samples need swapping.
bool isLittleEndian()
{
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The write callback of stb_image_write, which may deliver a file in several pieces. `context` is
// the output string; pieces are added to what it already holds, so a caller passes an empty one.
void appendBytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

// One header line as stb reads it: up to the newline, at most 1023 bytes,
// compared up to its first NUL.
std::string hdrLine(const unsigned char* data, std::size_t size, std::size_t& at)
{
    std::string line;
    while (at < size && data[at] != '\n') {
        // Characters beyond the limit are dropped but still consumed, so `at` ends behind the
        // newline of an overlong line too. At the end of the data the result is empty, which also
        // ends the header loop in hdrComplete().
        if (line.size() < 1023)
            line += char(data[at]);
        ++at;
    }
    if (at < size)
        ++at;
    return line.substr(0, line.find('\0'));
}

// stb's HDR decoder reads past the end of its data as zeros and loops for
// ever on a run or dump of length 0, so a truncated or damaged file can hang
// it. This walks the header and the scanline structure as stb will, without
// allocating, and accepts only files whose every scanline is there and
// well formed.
bool hdrComplete(const unsigned char* data, std::size_t size, std::string& error)
{
    std::size_t at = 0;
    const std::string magic = hdrLine(data, size, at);
    if (magic != "#?RADIANCE" && magic != "#?RGBE") {
        error = "not HDR";
        return false;
    }
    bool rgbe = false;
    // The header ends at the first empty line. The format line may stand anywhere before it, so
    // every line is looked at; the line after the empty one holds the size, such as "-Y 1080 +X
    // 1920", the only orientation accepted.
    for (std::string line = hdrLine(data, size, at); !line.empty(); line = hdrLine(data, size, at))
        rgbe = rgbe || line == "FORMAT=32-bit_rle_rgbe";
    const std::string layout = hdrLine(data, size, at);
    const char* p = layout.c_str();
    if (!rgbe || std::strncmp(p, "-Y ", 3) != 0) {
        error = "unsupported HDR format";
        return false;
    }
    char* end = nullptr;
    const int height = static_cast<int>(std::strtol(p + 3, &end, 10));
    while (*end == ' ')
        ++end;
    if (std::strncmp(end, "+X ", 3) != 0) {
        error = "unsupported HDR format";
        return false;
    }
    const int width = static_cast<int>(std::strtol(end + 3, nullptr, 10));
    if (width <= 0 || height <= 0 || width > STBI_MAX_DIMENSIONS || height > STBI_MAX_DIMENSIONS) {
        error = "bad HDR size";
        return false;
    }
    // A picture without run lengths takes 4 bytes per pixel, three mantissas and a shared
    // exponent: 1920 x 1080 needs 8294400 bytes. The product is made in 64 bits since it can
    // exceed an int.
    const std::uint64_t flatBytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    const auto truncated = [&] {
        error = "the pixel data ends early";
        return false;
    };
    // Run-length scan lines exist only for widths from 8 to 32767, so other widths can only be
    // flat data. From here on `at` stays at or below `size`, so `size - at` cannot wrap.
    if (width < 8 || width >= 32768)
        return size - at >= flatBytes || truncated();
    for (int y = 0; y < height; ++y) {
        if (size - at < 4)
            return truncated();
        const unsigned char* row = data + at;
        // A scanline without the run-length mark makes stb read the whole
        // picture flat from here on.
        if (row[0] != 2 || row[1] != 2 || (row[2] & 0x80))
            return size - at >= flatBytes || truncated();
        // The last two bytes of the scan line's mark repeat the width, high byte first: 1920 is
        // stored as 7 and 128, since 7 x 256 + 128 = 1920.
        if ((int(row[2]) << 8 | row[3]) != width) {
            error = "invalid decoded scanline length";
            return false;
        }
        at += 4;
        for (int channel = 0; channel < 4; ++channel)
            for (int x = 0; x < width;) {
                if (at >= size)
                    return truncated();
                // A byte above 128 is a run: 131 means that the one byte after it is repeated 131
                // - 128 = 3 times. A byte up to 128 is a dump: 3 means that three literal bytes
                // follow. The four channels are stored one after another, each covering the full
                // width.
                const int count = data[at] > 128 ? data[at] - 128 : data[at];
                const bool run = data[at] > 128;
                ++at;
                // A zero count would make no progress, and a count beyond the rest of the line
                // would write past its end.
                if (count == 0 || count > width - x) {
                    error = "bad RLE data in HDR";
                    return false;
                }
                const std::size_t bytes = run ? 1 : std::size_t(count);
                if (size - at < bytes)
                    return truncated();
                at += bytes;
                x += count;
            }
    }
    return true;
}

} // namespace

// Size and channel names describe the first part alone, while `parts` and `values` cover the whole
// file. Two parts of 1920 x 1080 with 4 channels and 1 channel make 2073600 x 5 = 10368000 values,
// which matches what a decode holds, since load() decodes every part. `header.unsupported` is set
// on failure as well.
bool exrParseHeader(const unsigned char* data, std::size_t size, ExrHeader& header, std::string& error)
{
    ExrHeaders headers;
    if (!headers.parse(data, size, error, header.unsupported) || !fillHeader(headers.first(), header, error))
        return false;
    header.parts = headers.size();
    header.values = 0;
    for (int i = 0; i < header.parts; ++i) {
        const EXRHeader& part = headers.part(i);
        const std::uint64_t w = std::uint64_t(std::int64_t(part.data_window.max_x) - part.data_window.min_x + 1);
        const std::uint64_t h = std::uint64_t(std::int64_t(part.data_window.max_y) - part.data_window.min_y + 1);
        header.values += w * h * std::uint64_t(std::max(0, part.num_channels));
    }
    return true;
}

// Returns the first part as interleaved floats, with its channels in reading order. The other
// parts are decoded too, because load() has no way to leave them out, and are dropped on return.
bool exrDecode(const unsigned char* data, std::size_t size, Image& image, std::string& error)
{
    ExrHeaders headers;
    ExrHeader info;
    if (!headers.parse(data, size, error, info.unsupported) || !fillHeader(headers.first(), info, error))
        return false;
    EXRHeader& h = headers.first();
    // Half samples are widened to float by tinyexr, as sample() has no branch for them. Unsigned
    // integers keep their type, so that sample() can scale them.
    for (int c = 0; c < h.num_channels; ++c)
        if (h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
            h.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;

    ExrImages images;
    if (!load(headers, data, size, images, error))
        return false;
    const EXRImage& exr = images.images[0];

    const std::vector<int> order = readingOrder(h);
    const int channels = h.num_channels;
    image.width = exr.width;
    image.height = exr.height;
    image.channels = channels;
    // Filled with zeros first, so that pixels no tile covers have a defined value.
    image.pixels.assign(std::size_t(exr.width) * std::size_t(exr.height) * std::size_t(channels), 0.0f);
    const auto put = [&](unsigned char** planes, std::size_t src, std::size_t dst) {
        for (int k = 0; k < channels; ++k) {
            const int c = order[std::size_t(k)];
            image.pixels[dst * std::size_t(channels) + std::size_t(k)] =
                sample(planes[c], h.requested_pixel_types[c], src);
        }
    };
    place(exr, h, put);
    return true;
}

// ---- whole OpenEXR files ---------------------------------------------------

namespace {

// One row ties together the name a Part carries, tinyexr's code and the chunk height. placeParts()
// divides by the chunk height to count offset table entries, so a wrong number there would make it
// patch the wrong bytes.
struct ExrCompression {
    const char* name; // as the OpenImageIO back-end names it
    int code;
    int lines; // scan lines per chunk
};

constexpr ExrCompression exrCompressions[] = {
    {"none", TINYEXR_COMPRESSIONTYPE_NONE, 1}, {"rle", TINYEXR_COMPRESSIONTYPE_RLE, 1},
    {"zips", TINYEXR_COMPRESSIONTYPE_ZIPS, 1}, {"zip", TINYEXR_COMPRESSIONTYPE_ZIP, 16},
    {"piz", TINYEXR_COMPRESSIONTYPE_PIZ, 32},
};

// An exact, case-sensitive match, or null. fill() and placeParts() dereference the result without
// a test, relying on exrRefusal() having turned away unknown names.
const ExrCompression* compressionNamed(const std::string& name)
{
    for (const ExrCompression& compression : exrCompressions)
        if (name == compression.name)
            return &compression;
    return nullptr;
}

// Attributes tinyexr writes itself, from the header's own fields; a part's
// attribute of such a name is not written again.
bool writtenByTinyexr(const std::string& name)
{
    static const char* const names[] = {
        "channels",           "compression",       "dataWindow", "displayWindow", "lineOrder", "pixelAspectRatio",
        "screenWindowCenter", "screenWindowWidth", "tiles",      "name",          "type",      "chunkCount"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// Writes byte by byte, so the result does not depend on the machine's byte order: 0x01020304 is
// stored as 04 03 02 01.
void putLe32(unsigned char* at, std::uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        at[b] = static_cast<unsigned char>(value >> (8 * b));
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Builds an attribute in the form the file stores it, 4 little-endian bytes per value, so two
// values make 8 bytes. placeParts() copies these bytes into the file only when their number equals
// the stored length.
Attribute floatsAttribute(const char* name, const char* type, std::initializer_list<float> values)
{
    Attribute attribute;
    attribute.name = name;
    attribute.typeName = type;
    for (float value : values) {
        attribute.bytes.resize(attribute.bytes.size() + 4);
        putLe32(attribute.bytes.data() + attribute.bytes.size() - 4, bitsOf(value));
    }
    return attribute;
}

// The length of a text up to its NUL, within `limit` bytes.
std::size_t textLength(const char* at, std::size_t limit) { return std::size_t(std::find(at, at + limit, '\0') - at); }

// Turns inclusive corners into origin and size: 10 to 19 becomes x = 10, width = 10. Computed in
// 64 bits because a window across the whole int range is wider than an int; such a window and an
// inverted one are refused, and `window` is left as it was.
bool windowOf(const EXRBox2i& box, Window& window)
{
    const std::int64_t width = std::int64_t(box.max_x) - box.min_x + 1;
    const std::int64_t height = std::int64_t(box.max_y) - box.min_y + 1;
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX)
        return false;
    window = {box.min_x, box.min_y, int(width), int(height)};
    return true;
}

PixelType pixelTypeOf(int type)
{
    return type == TINYEXR_PIXELTYPE_UINT   ? PixelType::uint32
           : type == TINYEXR_PIXELTYPE_HALF ? PixelType::half
                                            : PixelType::float32;
}

// 8-bit and 16-bit integers would fall through to float here; exrRefusal() turns them away before
// any part is encoded.
int exrPixelType(PixelType type)
{
    return type == PixelType::uint32 ? TINYEXR_PIXELTYPE_UINT
           : type == PixelType::half ? TINYEXR_PIXELTYPE_HALF
                                     : TINYEXR_PIXELTYPE_FLOAT;
}

// A string vector's texts: each a length and its bytes.
bool textsOf(const unsigned char* value, std::size_t size, std::vector<std::string>& texts)
{
    for (std::size_t at = 0; at < size;) {
        // Checks that 4 bytes are left before reading the length, then the length against what
        // follows it; the first test keeps the subtraction in the second from wrapping. "abc" and
        // "de" take 4 + 3 + 4 + 2 = 13 bytes.
        if (size - at < 4 || le32(value + at) > size - at - 4)
            return false;
        const std::size_t length = le32(value + at);
        texts.emplace_back(reinterpret_cast<const char*>(value) + at + 4, length);
        at += 4 + length;
    }
    return true;
}

bool partOf(const EXRHeader& h, Part& part, std::string& error)
{
    if (!windowOf(h.data_window, part.data) || !windowOf(h.display_window, part.display)) {
        error = "bad data or display window";
        return false;
    }
    part.name = h.name;
    part.pixelAspect = h.pixel_aspect_ratio;
    // A code that is not in the table leaves the part's compression name as it was; when writing,
    // an empty name stands for zip.
    for (const ExrCompression& compression : exrCompressions)
        if (compression.code == h.compression_type)
            part.compression = compression.name;
    for (int c : readingOrder(h)) {
        if (h.channels[c].x_sampling != 1 || h.channels[c].y_sampling != 1) {
            error = "subsampled channels are not supported";
            return false;
        }
        // Records the type stored in the file, not the requested one, so that a half channel stays
        // half when the part is written again.
        part.channels.push_back({h.channels[c].name, pixelTypeOf(h.pixel_types[c])});
    }
    // tinyexr parses these two into header fields and not into its list of custom attributes. They
    // are added by hand so that a copied file keeps them: fill() skips them and placeParts() puts
    // their bytes back.
    part.attributes.push_back(
        floatsAttribute("screenWindowCenter", "v2f", {h.screen_window_center[0], h.screen_window_center[1]}));
    part.attributes.push_back(floatsAttribute("screenWindowWidth", "float", {h.screen_window_width}));
    for (int i = 0; i < h.num_custom_attributes; ++i) {
        const EXRAttribute& stored = h.custom_attributes[i];
        Attribute attribute;
        attribute.name = stored.name;
        attribute.typeName = stored.type;
        const std::size_t size = std::size_t(stored.size);
        // Strings stop at their first NUL, or at the stored size when there is none. A value that
        // is neither a string nor a well-formed string vector is kept as raw bytes under its type
        // name.
        if (attribute.typeName == "string")
            attribute.texts = {std::string(reinterpret_cast<const char*>(stored.value),
                                           textLength(reinterpret_cast<const char*>(stored.value), size))};
        else if (attribute.typeName != "stringvector" || !textsOf(stored.value, size, attribute.texts))
            attribute.bytes.assign(stored.value, stored.value + size);
        part.attributes.push_back(std::move(attribute));
    }
    return true;
}

// The type and bytes tinyexr is to write for an attribute: texts as texts
// whoever read them, other values by their type names, as the file held
// them. False for a value another back-end typed, which stays behind.
bool valueOf(const Attribute& attribute, std::string& type, std::vector<unsigned char>& value)
{
    if (!attribute.texts.empty()) {
        // One text becomes a plain string unless it was read from a string vector; two or more can
        // only be a string vector.
        type = attribute.texts.size() == 1 && attribute.typeName != "stringvector" ? "string" : "stringvector";
        if (type == "string")
            value.assign(attribute.texts.front().begin(), attribute.texts.front().end());
        for (std::size_t i = 0; type == "stringvector" && i < attribute.texts.size(); ++i) {
            const std::string& text = attribute.texts[i];
            value.resize(value.size() + 4);
            putLe32(value.data() + value.size() - 4, std::uint32_t(text.size()));
            value.insert(value.end(), text.begin(), text.end());
        }
        return true;
    }
    type = attribute.typeName;
    value = attribute.bytes;
    // The type name has to fit tinyexr's 256-byte field with its NUL. An empty value is accepted
    // for strings alone.
    return !type.empty() && type.size() <= 255 && (!value.empty() || type == "string");
}

// tinyexr 1.0.1 writes every part at the origin, the first part's size as
// the display window and a pixel aspect of 1, and the screen window of its
// defaults. The values it wrote are replaced in place by the parts' own,
// of the same sizes, and each chunk's first scan line is moved by its data
// window's origin.
bool placeParts(std::string& file, const std::vector<const Part*>& parts, std::string& error)
{
    auto* bytes = reinterpret_cast<unsigned char*>(&file[0]);
    const std::size_t size = file.size();
    const auto putBox = [&](std::size_t at, const Window& window) {
        putLe32(bytes + at, std::uint32_t(window.x));
        putLe32(bytes + at + 4, std::uint32_t(window.y));
        // The format's maximum corner is inclusive: x = 10 and width 20 give 29. The sum is made
        // in 64 bits before it is cut to 32.
        putLe32(bytes + at + 8, std::uint32_t(std::int64_t(window.x) + window.width - 1));
        putLe32(bytes + at + 12, std::uint32_t(std::int64_t(window.y) + window.height - 1));
    };
    const auto unexpected = [&] {
        error = "tinyexr wrote a file of another layout";
        return false;
    };
    // The walk starts behind the 8 bytes of magic number and version field and takes the headers
    // in the order the parts were encoded, so `parts` must be the same list, in the same order, as
    // was handed to tinyexr.
    std::size_t at = 8;
    for (const Part* part : parts) {
        // An attribute is its name and type, each ended by a NUL, then a 4-byte length and the
        // value. `at` passes over all four in turn, and an empty name ends the header.
        while (at < size && bytes[at] != 0) {
            const std::string name(file.data() + at, textLength(file.data() + at, size - at));
            at += name.size() + 1;
            at += at < size ? textLength(file.data() + at, size - at) + 1 : 0;
            if (at + 4 > size || le32(bytes + at) > size - at - 4)
                return unexpected();
            const std::size_t length = le32(bytes + at);
            at += 4;
            // The length is tested along with the name so that a replacement has exactly the size
            // of the value it overwrites. Nothing in the file moves, and the chunk offsets stay
            // right.
            if (name == "dataWindow" && length == 16)
                putBox(at, part->data);
            else if (name == "displayWindow" && length == 16)
                putBox(at, part->display);
            else if (name == "pixelAspectRatio" && length == 4)
                putLe32(bytes + at, bitsOf(part->pixelAspect));
            for (const Attribute& attribute : part->attributes)
                if (attribute.name == name && attribute.bytes.size() == length &&
                    (name == "screenWindowCenter" || name == "screenWindowWidth"))
                    std::memcpy(bytes + at, attribute.bytes.data(), length);
            at += length;
        }
        ++at; // the header's end
    }
    if (parts.size() > 1)
        ++at;                                          // the end of the headers
    const std::size_t lead = parts.size() > 1 ? 4 : 0; // a chunk's part number
    for (const Part* part : parts) {
        // The same fallback to zip as in fill(); the two have to agree, or the number of table
        // entries would be wrong.
        const int lines = compressionNamed(part->compression.empty() ? "zip" : part->compression)->lines;
        // Rounded up, since the last chunk may hold fewer lines: 1080 lines in chunks of 16 make
        // 68 entries, of 32 make 34. `at` runs on through the tables of all parts.
        const std::size_t chunks = (std::size_t(part->data.height) + std::size_t(lines) - 1) / std::size_t(lines);
        for (std::size_t c = 0; c < chunks; ++c, at += 8) {
            if (at + 8 > size)
                return unexpected();
            const std::uint64_t offset = std::uint64_t(le32(bytes + at)) | std::uint64_t(le32(bytes + at + 4)) << 32;
            if (offset + lead + 4 > size)
                return unexpected();
            const std::size_t y = std::size_t(offset) + lead;
            putLe32(bytes + y, std::uint32_t(std::int64_t(std::int32_t(le32(bytes + y))) + part->data.y));
        }
    }
    return true;
}

// What tinyexr is handed for one part; its pointers point into it.
struct ExrPart {
    std::vector<EXRChannelInfo> infos;
    std::vector<int> types;
    std::vector<std::vector<unsigned char>> planes;
    std::vector<unsigned char*> pointers;
    std::vector<std::vector<unsigned char>> values;
    std::vector<EXRAttribute> attributes;
    EXRHeader header;
    EXRImage image;
};

// True for an empty name as well. 255 bytes plus a NUL fill the 256-byte name fields of tinyexr's
// structs, so the copies in fill() depend on this test.
bool tooLong(const std::string& name) { return name.empty() || name.size() > 255; }

// The parts of a multi-part file need names; an unnamed one is named as
// the OpenImageIO back-end names it.
std::string partName(const std::vector<const Part*>& parts, std::size_t index)
{
    const std::string& name = parts[index]->name;
    if (!name.empty() || parts.size() == 1)
        return name;
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "subimage%02d", static_cast<int>(index));
    return numbered;
}

// Names longer than 31 bytes need the long-name flag of the format.
bool longName(const std::string& name) { return name.size() > 31; }

// Translates one part into the structs tinyexr encodes from. `out` must already be at its final
// address and empty, and the part must have passed exrRefusal(). `longNames` is only ever raised,
// so that it gathers over all parts.
void fill(ExrPart& out, const Part& part, const std::string& name, bool& longNames)
{
    // The format keeps channels sorted by name, so R, G, B, A is written as A, B, G, R, through
    // the indices 3, 2, 1, 0. Sorting indices leaves the part alone and keeps offsetOf(c) pointing
    // at the right sample.
    std::vector<int> order(part.channels.size());
    for (std::size_t c = 0; c < order.size(); ++c)
        order[c] = int(c);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return part.channels[std::size_t(a)].name < part.channels[std::size_t(b)].name; });
    const std::size_t pixels = part.pixelCount(), step = part.pixelBytes();
    for (int c : order) {
        const Channel& channel = part.channels[std::size_t(c)];
        EXRChannelInfo info;
        std::memset(&info, 0, sizeof info);
        std::memcpy(info.name, channel.name.c_str(), channel.name.size() + 1);
        info.pixel_type = exrPixelType(channel.type);
        info.x_sampling = 1;
        info.y_sampling = 1;
        out.infos.push_back(info);
        out.types.push_back(info.pixel_type);
        longNames = longNames || longName(channel.name);
        const std::size_t size = sizeOf(channel.type), offset = part.offsetOf(c);
        // Takes the interleaved pixels apart: the channel's sample of pixel p lies at p * step +
        // offset in the part and at p * size in its own plane.
        std::vector<unsigned char> plane(pixels * size);
        for (std::size_t p = 0; p < pixels; ++p)
            std::memcpy(plane.data() + p * size, part.pixels.data() + p * step + offset, size);
        out.planes.push_back(std::move(plane));
    }
    for (std::vector<unsigned char>& plane : out.planes)
        out.pointers.push_back(plane.data());

    for (const Attribute& attribute : part.attributes) {
        std::string type;
        std::vector<unsigned char> value;
        // Attributes that tinyexr writes from header fields would otherwise stand in the file
        // twice; values without a usable type are left out without an error.
        if (writtenByTinyexr(attribute.name) || !valueOf(attribute, type, value))
            continue;
        EXRAttribute stored;
        std::memset(&stored, 0, sizeof stored);
        std::memcpy(stored.name, attribute.name.c_str(), attribute.name.size() + 1);
        std::memcpy(stored.type, type.c_str(), type.size() + 1);
        stored.size = int(value.size());
        longNames = longNames || longName(attribute.name) || longName(type);
        out.attributes.push_back(stored);
        out.values.push_back(std::move(value));
    }
    // `attributes` and `values` grew together, so index i means the same attribute in both. The
    // pointers are set once both lists are complete.
    for (std::size_t i = 0; i < out.attributes.size(); ++i)
        out.attributes[i].value = out.values[i].data();

    InitEXRHeader(&out.header);
    out.header.num_channels = int(out.infos.size());
    out.header.channels = out.infos.data();
    out.header.pixel_types = out.types.data();
    // Requesting the type the planes already have makes tinyexr store the samples without
    // conversion.
    out.header.requested_pixel_types = out.types.data();
    out.header.compression_type = compressionNamed(part.compression.empty() ? "zip" : part.compression)->code;
    out.header.num_custom_attributes = int(out.attributes.size());
    out.header.custom_attributes = out.attributes.empty() ? nullptr : out.attributes.data();
    EXRSetNameAttr(&out.header, name.c_str());
    longNames = longNames || longName(name);

    InitEXRImage(&out.image);
    out.image.num_channels = out.header.num_channels;
    out.image.images = out.pointers.data();
    out.image.width = part.data.width;
    out.image.height = part.data.height;
}

} // namespace

// Describes every part from the headers alone and leaves the pixels undecoded; exrDecodePart()
// fills them later, one part per call.
bool exrParts(const unsigned char* data, std::size_t size, std::vector<Part>& parts, bool& unsupported,
              std::string& error)
{
    ExrHeaders headers;
    if (!headers.parse(data, size, error, unsupported))
        return false;
    parts.assign(std::size_t(headers.size()), Part());
    for (int i = 0; i < headers.size(); ++i)
        if (!partOf(headers.part(i), parts[std::size_t(i)], error))
            return false;
    return true;
}

// Fills the pixels of a part that exrParts() described, in its stored types and without
// conversion. Each call parses and decodes the whole file and keeps one part, so reading all parts
// of a file of n decodes it n times.
bool exrDecodePart(const unsigned char* data, std::size_t size, int index, Part& part, std::string& error)
{
    ExrHeaders headers;
    bool unsupported = false;
    ExrImages images;
    if (!headers.parse(data, size, error, unsupported) || !load(headers, data, size, images, error))
        return false;
    const EXRImage* exr = index < headers.size() ? &images.images[std::size_t(index)] : nullptr;
    // The description may come from an earlier read of the file. Size and channel count are
    // compared again because the copy below takes its offsets from `part` and its planes from the
    // fresh decode.
    if (!exr || exr->width != part.data.width || exr->height != part.data.height ||
        std::size_t(headers.part(index).num_channels) != part.channels.size()) {
        error = "the file changed while it was read";
        return false;
    }
    const EXRHeader& h = headers.part(index);
    const std::vector<int> order = readingOrder(h);
    const std::size_t step = part.pixelBytes();
    std::vector<std::size_t> offsets, sizes;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Channel k of the part was described from header channel order[k], since partOf() used
        // the same reading order. Offsets and sizes are worked out once here and not for each
        // pixel.
        offsets.push_back(part.offsetOf(int(k)));
        sizes.push_back(sizeOf(part.channels[k].type));
    }
    part.pixels.assign(part.pixelCount() * step, 0);
    place(*exr, h, [&](unsigned char** planes, std::size_t src, std::size_t dst) {
        for (std::size_t k = 0; k < order.size(); ++k)
            std::memcpy(part.pixels.data() + dst * step + offsets[k], planes[order[k]] + src * sizes[k], sizes[k]);
    });
    return true;
}

std::vector<std::string> exrCompressionNames()
{
    std::vector<std::string> names;
    for (const ExrCompression& compression : exrCompressions)
        names.emplace_back(compression.name);
    return names;
}

// Returns the first reason why these parts cannot be written, or an empty text. fill() and
// placeParts() copy names into fixed fields and look up compressions without testing again, so a
// check dropped here has to be added there.
std::string exrRefusal(const std::vector<const Part*>& parts)
{
    std::set<std::string> names;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part* part = parts[i];
        if (!part->compression.empty() && !compressionNamed(part->compression)) {
            std::string known;
            for (const std::string& name : exrCompressionNames())
                known += (known.empty() ? "" : ", ") + name;
            return "this build cannot write the compression \"" + part->compression + "\" (it writes " + known + ")";
        }
        if (part->channels.empty())
            return "there is no channel to write";
        if (part->data.width <= 0 || part->data.height <= 0)
            return "the data window holds no pixels";
        std::set<std::string> channels;
        for (const Channel& channel : part->channels) {
            // OpenEXR has three sample types: half, float and 32-bit unsigned integer.
            if (channel.type == PixelType::uint8 || channel.type == PixelType::uint16)
                return "the format cannot hold the " + std::string(nameOf(channel.type)) + " channel " + channel.name;
            if (tooLong(channel.name))
                return "the channel name \"" + channel.name + "\" must have 1 to 255 bytes";
            if (!channels.insert(channel.name).second)
                return "two channels are named \"" + channel.name + "\"";
        }
        for (const Attribute& attribute : part->attributes)
            if (tooLong(attribute.name))
                return "the attribute name \"" + attribute.name + "\" must have 1 to 255 bytes";
        // Refuses a window whose end would not fit a 32-bit coordinate: x = 2147483000 with width
        // 1000 ends past 2147483647. The sum is made in 64 bits so that the test itself cannot
        // overflow.
        if (std::int64_t(part->data.x) + part->data.width > INT32_MAX ||
            std::int64_t(part->data.y) + part->data.height > INT32_MAX)
            return "the data window ends beyond the format's coordinates";
        const std::string name = partName(parts, i);
        if (name.size() > 255)
            return "the part name \"" + name + "\" must have at most 255 bytes";
        // Compares the names as they will be written, so an unnamed second part clashes with
        // another part explicitly called "subimage01".
        if (!names.insert(name).second)
            return "two parts are named \"" + name + "\"";
        if (!(part->display == parts.front()->display) || part->pixelAspect != parts.front()->pixelAspect)
            return "the parts of one file share their display window and pixel aspect";
    }
    return {};
}

bool exrEncodeParts(const std::vector<const Part*>& parts, std::string& out, std::string& error)
{
    error = exrRefusal(parts);
    if (!error.empty())
        return false;
    // Sized once, before filling, because the headers and images collected below hold pointers
    // into these elements.
    std::vector<ExrPart> exr(parts.size());
    bool longNames = false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        fill(exr[i], *parts[i], partName(parts, i), longNames);
    std::vector<const EXRHeader*> headers;
    std::vector<EXRImage> images;
    for (ExrPart& part : exr) {
        // The long-name flag applies to the whole file, so it can be set only after every part has
        // been filled: one name of 32 bytes or more in a single part raises it for all.
        part.header.long_name = longNames;
        headers.push_back(&part.header);
        images.push_back(part.image);
    }
    unsigned char* memory = nullptr;
    const char* err = nullptr;
    const std::size_t size = parts.size() == 1 ? SaveEXRImageToMemory(&images[0], headers[0], &memory, &err)
                                               : SaveEXRMultipartImageToMemory(images.data(), headers.data(),
                                                                               unsigned(parts.size()), &memory, &err);
    if (size == 0) {
        error = takeError(err, "cannot encode OpenEXR");
        return false;
    }
    out.assign(reinterpret_cast<const char*>(memory), size);
    // tinyexr allocated the buffer with malloc, so it is released with free once its bytes are
    // copied.
    std::free(memory);
    return placeParts(out, parts, error);
}

// Gathers channels from several pictures into one float part at the origin. Each is passed as the
// address of its first sample and the step to the next: index 2 of a 4-channel picture means
// samples 2, 6, 10 and so on.
bool exrEncode(int width, int height, const std::vector<ExrChannel>& channels, std::string& out, std::string& error)
{
    Part part;
    part.data = {0, 0, width, height};
    part.display = part.data;
    for (const ExrChannel& channel : channels)
        part.channels.push_back({channel.name, PixelType::float32});
    part.pixels.resize(part.pixelCount() * part.pixelBytes());
    for (std::size_t c = 0; c < channels.size(); ++c)
        writeChannel(part, int(c), channels[c].image->pixels.data() + channels[c].index,
                     std::size_t(channels[c].image->channels));
    return exrEncodeParts({&part}, out, error);
}

StbHeader stbHeader(const unsigned char* data, std::size_t size)
{
    StbHeader header;
    // stb takes the length as an int, so a larger buffer is presented by its first INT32_MAX
    // bytes, which is ample for a header.
    const int length = static_cast<int>(std::min<std::size_t>(size, INT32_MAX));
    header.valid = stbi_info_from_memory(data, length, &header.width, &header.height, &header.channels) != 0;
    header.is16 = header.valid && stbi_is_16_bit_from_memory(data, length) != 0;
    // The 16 bytes are the PNG signature, the length 13 of the first chunk and its type IHDR. 33
    // bytes are the signature plus that whole chunk, 8 + 4 + 4 + 13 + 4, so the reads up to offset
    // 25 stay inside the data.
    if (header.valid || size < 33 || std::memcmp(data, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) != 0)
        return header;
    // stb refuses to look at pictures it would not decode; the size still
    // comes from the PNG header, so that it can be reported.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
               data[at + 3];
    };
    const std::uint32_t width = be32(16), height = be32(20);
    // Channels by PNG colour type: 0 grey, 2 RGB, 3 palette, counted as the 3 colours it expands
    // to, 4 grey with alpha, 6 RGBA. Types 1 and 5 do not exist and hold 0; the test below checks
    // the type against 6 before using it as an index.
    static const int channels[] = {1, 0, 3, 3, 2, 0, 4};
    const unsigned type = data[25];
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || type > 6 || channels[type] == 0)
        return header;
    header.valid = true;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    header.channels = channels[type];
    header.is16 = data[24] == 16;
    return header;
}

bool pngDecode(const unsigned char* data, std::size_t size, const StbHeader& header, Image& image, std::string& error)
{
    if (size > std::size_t(INT32_MAX)) {
        error = "file too large";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // The header decides between the 8-bit and 16-bit loader, and the loop below reads `raw` by
    // the same flag. The final 0 asks stb to keep the file's own channel count.
    void* raw = header.is16
                    ? static_cast<void*>(stbi_load_16_from_memory(data, int(size), &width, &height, &channels, 0))
                    : static_cast<void*>(stbi_load_from_memory(data, int(size), &width, &height, &channels, 0));
    if (!raw) {
        error = stbi_failure_reason();
        return false;
    }
    // From here on the pixels are released on every way out, including an exception from the
    // resize below.
    std::unique_ptr<void, void (*)(void*)> owner(raw, stbi_image_free);
    image.width = width;
    image.height = height;
    image.channels = channels;
    const std::size_t count = std::size_t(width) * std::size_t(height) * std::size_t(channels);
    image.pixels.resize(count);
    if (header.is16) {
        const auto* p = static_cast<const std::uint16_t*>(raw);
        // Scaled by the type's largest value, so full white is exactly 1.0 at either depth. No
        // colour curve is applied.
        for (std::size_t i = 0; i < count; ++i)
            image.pixels[i] = float(p[i]) / 65535.0f;
    } else {
        const auto* p = static_cast<const std::uint8_t*>(raw);
        for (std::size_t i = 0; i < count; ++i)
            image.pixels[i] = float(p[i]) / 255.0f;
    }
    return true;
}

bool hdrDecode(const unsigned char* data, std::size_t size, Image& image, std::string& error)
{
    if (size > std::size_t(INT32_MAX)) {
        error = "file too large";
        return false;
    }
    // Has to come before stb sees the data, as the decoder may not return from a damaged file.
    if (!hdrComplete(data, size, error))
        return false;
    int width = 0, height = 0, channels = 0;
    float* raw = stbi_loadf_from_memory(data, int(size), &width, &height, &channels, 0);
    if (!raw) {
        error = stbi_failure_reason();
        return false;
    }
    std::unique_ptr<float, void (*)(void*)> owner(raw, stbi_image_free);
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(raw, raw + std::size_t(width) * std::size_t(height) * std::size_t(channels));
    return true;
}

bool pngEncode(const Image& image, std::string& out, std::string& error)
{
    if (image.channels > 4) {
        error = "PNG holds at most 4 channels";
        return false;
    }
    std::vector<std::uint8_t> bytes(image.pixels.size());
    // Values are clipped to 0 to 1 and rounded to 8 bits by toByte(), so a highlight of 3.0 is
    // written as 255.
    std::transform(image.pixels.begin(), image.pixels.end(), bytes.begin(), toByte);
    if (!stbi_write_png_to_func(appendBytes, &out, image.width, image.height, image.channels, bytes.data(),
                                image.width * image.channels)) {
        error = "cannot encode PNG";
        return false;
    }
    return true;
}

bool hdrEncode(const Image& image, std::string& out, std::string& error)
{
    if (image.channels > 4) {
        error = "HDR holds at most 4 channels";
        return false;
    }
    if (!stbi_write_hdr_to_func(appendBytes, &out, image.width, image.height, image.channels, image.pixels.data())) {
        error = "cannot encode HDR";
        return false;
    }
    return true;
}

// Reads the header's four tokens: "PF" for colour or "Pf" for grey, width, height and scale.
// `valid` is set as the last step, so after an early return the other fields mean nothing.
PfmHeader pfmHeader(const unsigned char* data, std::size_t size)
{
    PfmHeader header;
    std::size_t at = 0;
    const auto space = [&] {
        return at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r');
    };
    // A whitespace-delimited token of the header.
    const auto token = [&]() -> std::string {
        while (space())
            ++at;
        std::string text;
        // The cap of 32 characters stops a token from swallowing binary data that happens to hold
        // no whitespace.
        while (at < size && !space() && text.size() < 32)
            text += char(data[at++]);
        return text;
    };
    const std::string magic = token();
    if (magic != "PF" && magic != "Pf")
        return header;
    header.channels = magic == "PF" ? 3 : 1;
    char* end = nullptr;
    const std::string width = token(), height = token(), scale = token();
    const long w = std::strtol(width.c_str(), &end, 10);
    // *end must be the closing NUL, so "640x" is refused. The test for an empty text is needed as
    // well, because strtol leaves `end` on the NUL there too.
    if (width.empty() || *end)
        return header;
    const long h = std::strtol(height.c_str(), &end, 10);
    if (height.empty() || *end)
        return header;
    const double s = std::strtod(scale.c_str(), &end);
    // space() demands one whitespace byte right behind the scale, since the data offset below
    // steps over exactly one.
    if (scale.empty() || *end || s == 0.0 || !space() || w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return header;
    header.width = static_cast<int>(w);
    header.height = static_cast<int>(h);
    // The sign of the scale gives the byte order, negative meaning little-endian; its magnitude is
    // not used.
    header.littleEndian = s < 0.0;
    // Exactly one byte is skipped, since the first float may itself begin with a byte that looks
    // like whitespace. "PF\n640 480\n-1.0\n" has 3 + 8 + 5 = 16 bytes, so the data starts at 16.
    header.dataOffset = at + 1;
    header.valid = true;
    return header;
}

bool pfmDecode(const unsigned char* data, std::size_t size, const PfmHeader& header, Image& image, std::string& error)
{
    const std::size_t row = std::size_t(header.width) * std::size_t(header.channels);
    const std::uint64_t bytes = std::uint64_t(row) * std::uint64_t(header.height) * sizeof(float);
    // The offset is compared first so that the subtraction cannot wrap. Bytes beyond the picture
    // are ignored.
    if (header.dataOffset > size || bytes > size - header.dataOffset) {
        error = "the float data ends early";
        return false;
    }
    image.width = header.width;
    image.height = header.height;
    image.channels = header.channels;
    image.pixels.resize(row * std::size_t(header.height));
    const unsigned char* p = data + header.dataOffset;
    // PFM stores the bottom line first, so the output line counts down while `p` runs forward
    // through the file.
    for (int y = header.height - 1; y >= 0; --y) {
        float* out = image.pixels.data() + std::size_t(y) * row;
        for (std::size_t i = 0; i < row; ++i, p += 4) {
            unsigned char b[4] = {p[0], p[1], p[2], p[3]};
            // Swaps the four bytes only when the file's order differs from the machine's. They go
            // through a small array and memcpy because `p` need not be aligned for a float.
            if (header.littleEndian != isLittleEndian())
                std::reverse(b, b + 4);
            std::memcpy(out + i, b, 4);
        }
    }
    return true;
}

// Writes a header with scale -1.0, which announces little-endian data, then the lines from bottom
// to top as pfmDecode() expects them. "PF" promises three values per pixel while the loop writes
// image.channels of them, so the picture must have 1 or 3 channels.
std::string pfmEncode(const Image& image)
{
    std::string out = (image.channels == 1 ? "Pf\n" : "PF\n") + std::to_string(image.width) + " " +
                      std::to_string(image.height) + "\n-1.0\n";
    const std::size_t row = std::size_t(image.width) * std::size_t(image.channels);
    out.reserve(out.size() + row * std::size_t(image.height) * 4);
    for (int y = image.height - 1; y >= 0; --y) {
        const float* in = image.pixels.data() + std::size_t(y) * row;
        for (std::size_t i = 0; i < row; ++i) {
            unsigned char b[4];
            std::memcpy(b, in + i, 4);
            if (!isLittleEndian())
                std::reverse(b, b + 4);
            out.append(reinterpret_cast<const char*>(b), 4);
        }
    }
    return out;
}

} // namespace host::image::codecs
