/*
 * Turns uncompressed, strip-based TIFF bytes into float pixels, and float pixels back into a
 * complete TIFF byte string. On the way in, a Source checks each offset against the stream's
 * length and a Decoder applies the byte order found in the header; readDirectory fills a Directory
 * from the first IFD and refuses layouts the rest cannot handle. readInfo reports from that
 * Directory alone, while read first has checkStrips compare the claimed size with the file and
 * then copies strip by strip. encode shares no state with the reader: it fixes all offsets by
 * arithmetic first and then appends the bytes in exactly that order. Failures leave as ImageError.
 */
#include "host/image/Tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace host::image::tiff {
namespace {

// Tag numbers as stored in the first two bytes of an IFD entry. TIFF wants the entries of an IFD
// in ascending tag order, so encode has to emit them in the order of this list.
enum Tag : std::uint16_t {
    ImageWidth = 256,
    ImageLength = 257,
    BitsPerSample = 258,
    Compression = 259,
    Photometric = 262,
    StripOffsets = 273,
    SamplesPerPixel = 277,
    RowsPerStrip = 278,
    StripByteCounts = 279,
    XResolution = 282,
    YResolution = 283,
    PlanarConfig = 284,
    ResolutionUnit = 296,
    TileWidth = 322,
    ExtraSamples = 338,
    SampleFormat = 339,
};

// The field types encode writes. The reader's values() accepts the first three only, since no tag
// it reads is a fraction.
enum Type : std::uint16_t { Byte = 1, Short = 3, Long = 4, Rational = 5 };

// Bytes per value of a TIFF field type, 0 for an unknown one. values() multiplies by this only
// after it has refused every type other than Byte, Short and Long, so the 0 never reaches a size
// calculation.
std::size_t typeSize(std::uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1; // BYTE ASCII SBYTE UNDEFINED
    case 3:
    case 8:
        return 2; // SHORT SSHORT
    case 4:
    case 9:
    case 11:
        return 4; // LONG SLONG FLOAT
    case 5:
    case 10:
    case 12:
        return 8; // RATIONAL SRATIONAL DOUBLE
    default:
        return 0;
    }
}

[[noreturn]] void fail(const std::string& path, const std::string& what) { throw ImageError(path + ": " + what); }

// Random access to the file, every read checked against its length.
class Source {
public:
    // Measures the stream once by seeking to its end. Only references are kept, so the stream and
    // the path must outlive the Source.
    Source(std::istream& in, const std::string& path) : in_(in), path_(path)
    {
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        // tellg gives -1 when the position cannot be told, so a stream that cannot seek stops here
        // instead of getting a huge unsigned size.
        if (!in_ || end < 0)
            fail(path_, "cannot be read");
        size_ = static_cast<std::uint64_t>(end);
    }

    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // `missing` says what it means when the bytes are not in the file.
    void read(std::uint64_t offset, void* into, std::size_t bytes, const char* missing = "the file is truncated")
    {
        // Written as a subtraction so that offset + bytes cannot wrap around. With a size of 100,
        // offset 90 and 20 bytes, 20 > 10 fails; the first test keeps size_ - offset from going
        // below zero.
        if (offset > size_ || bytes > size_ - offset)
            fail(path_, missing);
        // A stream with its fail bit set ignores seekg, so any earlier state is dropped first.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
        if (!in_)
            fail(path_, "cannot be read");
    }

private:
    std::istream& in_;
    const std::string& path_;
    std::uint64_t size_ = 0;
};

struct Decoder {
    // Set by readDirectory from the header's first byte; nothing may be decoded before that.
    bool big = false;

    std::uint16_t u16(const unsigned char* p) const
    {
        // The bytes 01 00 give 1 in little-endian order and 256 in big-endian order.
        return big ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const unsigned char* p) const
    {
        // Each byte is widened before its shift: as a plain int, a byte of 128 or more moved up by
        // 24 bits would overflow.
        return big ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                   : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
};

// The fields of the first IFD that decide how its pixels are laid out.
struct Directory {
    // Width and height stay 0 when their tags are absent, which readDirectory refuses as a picture
    // without pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t samples = 1;
    std::uint32_t bits = 1;
    std::uint32_t compression = 1;
    std::uint32_t photometric = 0;
    // Tells a missing tag from an explicit 0: readDirectory refuses a stored 0 but lets a file
    // without the tag through.
    bool hasPhotometric = false;
    // Without the tag the whole picture is one strip; the largest value gives that once it is
    // limited to the height.
    std::uint32_t rowsPerStrip = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t planar = 1;
    std::uint32_t sampleFormat = 1;
    bool tiled = false;
    // Indexed by plane * stripsPerPlane + strip. checkStrips makes sure there are enough offsets,
    // but the byte counts may be fewer or absent, so read tests the index before using one.
    std::vector<std::uint64_t> stripOffsets;
    std::vector<std::uint64_t> stripByteCounts;

    std::uint32_t bytesPerSample() const { return bits / 8; }
    // What the strips of every pixel take, uncompressed.
    std::uint64_t dataBytes() const { return std::uint64_t(width) * height * samples * bytesPerSample(); }
    std::uint64_t stripsPerPlane() const
    {
        // The lower limit of 1 keeps a RowsPerStrip of 0 from dividing by zero. read repeats this
        // expression for its row positions, and the two must stay the same.
        const std::uint32_t rows = std::max<std::uint32_t>(1, std::min(rowsPerStrip, height));
        // Rounds up so that a short last strip counts: 10 rows in strips of 4 give (10 + 3) / 4 =
        // 3.
        return (std::uint64_t(height) + rows - 1) / rows;
    }
};

// Reads the integer values of one entry (BYTE, SHORT or LONG).
std::vector<std::uint64_t> values(Source& src, const Decoder& dec, const unsigned char* entry)
{
    const std::uint16_t type = dec.u16(entry + 2);
    const std::uint32_t count = dec.u32(entry + 4);
    const std::size_t size = typeSize(type);
    if (type != Byte && type != Short && type != Long)
        fail(src.path(), "TIFF tag " + std::to_string(dec.u16(entry)) + " has an unexpected type");
    // Every tag read here needs a value; an empty one would also leave raw
    // without storage to copy into.
    if (count == 0)
        fail(src.path(), "TIFF tag " + std::to_string(dec.u16(entry)) + " has no value");
    // Compared in 64 bits and before the allocation, so a small file with an enormous count is
    // refused without reserving memory for it.
    if (std::uint64_t(count) * size > src.size())
        fail(src.path(), "the file is truncated");
    std::vector<unsigned char> raw(std::size_t(count) * size);
    // Values of up to 4 bytes in total sit in the entry itself, at byte 8; longer ones are stored
    // elsewhere and byte 8 holds their offset. Two SHORTs fit in the entry, three (6 bytes) do
    // not.
    if (raw.size() <= 4)
        std::memcpy(raw.data(), entry + 8, raw.size());
    else
        src.read(dec.u32(entry + 8), raw.data(), raw.size());
    std::vector<std::uint64_t> out(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = raw.data() + i * size;
        out[i] = type == Byte ? p[0] : type == Short ? dec.u16(p) : dec.u32(p);
    }
    return out;
}

std::uint32_t single(Source& src, const Decoder& dec, const unsigned char* entry)
{
    // Taking the first value is valid because values() throws on a count of 0; further values are
    // ignored.
    return static_cast<std::uint32_t>(values(src, dec, entry)[0]);
}

// All samples of a pixel must share one size.
std::uint32_t uniform(Source& src, const std::vector<std::uint64_t>& v)
{
    // 8, 8, 8 gives 8, while 5, 6, 5 is refused. readDirectory uses it for the sample formats as
    // well as the bit depths.
    if (v.empty() || std::any_of(v.begin(), v.end(), [&](std::uint64_t b) { return b != v[0]; }))
        fail(src.path(), "TIFF samples of different sizes are not supported");
    return static_cast<std::uint32_t>(v[0]);
}

// Fills in dec as well as returning the fields, so callers can go on decoding pixels with it. The
// fields are checked together after the loop, since a check such as RGB against the number of
// samples needs more than one tag.
Directory readDirectory(Source& src, Decoder& dec)
{
    unsigned char header[8];
    src.read(0, header, sizeof header);
    if (!isTiff(header, sizeof header))
        fail(src.path(), "not a valid image file (no TIFF signature)");
    // isTiff has passed, so the first byte is either 'I' or 'M'. This has to come before the first
    // u16 or u32 call.
    dec.big = header[0] == 'M';
    // isTiff lets 43 through so that such a file gets this message and not the one about a missing
    // signature.
    if (dec.u16(header + 2) == 43)
        fail(src.path(), "BigTIFF files are not supported");

    const std::uint32_t ifd = dec.u32(header + 4);
    unsigned char countBytes[2];
    src.read(ifd, countBytes, 2);
    const std::uint16_t count = dec.u16(countBytes);
    // The count has 16 bits, so this is at most 65535 * 12 = 786420 bytes, small enough to
    // allocate before the read checks it against the file.
    std::vector<unsigned char> entries(std::size_t(count) * 12);
    src.read(std::uint64_t(ifd) + 2, entries.data(), entries.size());

    Directory dir;
    // A file without BitsPerSample has 1 bit per sample, which the checks below then refuse.
    std::vector<std::uint64_t> bits{1};
    // A tag that occurs twice takes its last value, as each case overwrites the field. Unknown
    // tags are skipped without looking at their type.
    for (std::uint16_t i = 0; i < count; ++i) {
        const unsigned char* e = entries.data() + std::size_t(i) * 12;
        switch (dec.u16(e)) {
        case ImageWidth:
            dir.width = single(src, dec, e);
            break;
        case ImageLength:
            dir.height = single(src, dec, e);
            break;
        case BitsPerSample:
            bits = values(src, dec, e);
            break;
        case Compression:
            dir.compression = single(src, dec, e);
            break;
        case Photometric:
            dir.photometric = single(src, dec, e);
            dir.hasPhotometric = true;
            break;
        case StripOffsets:
            dir.stripOffsets = values(src, dec, e);
            break;
        case SamplesPerPixel:
            dir.samples = single(src, dec, e);
            break;
        case RowsPerStrip:
            dir.rowsPerStrip = single(src, dec, e);
            break;
        case StripByteCounts:
            dir.stripByteCounts = values(src, dec, e);
            break;
        case PlanarConfig:
            dir.planar = single(src, dec, e);
            break;
        // Only the tag's presence matters: tiled files are refused below whatever the tile size.
        case TileWidth:
            dir.tiled = true;
            break;
        case SampleFormat:
            dir.sampleFormat = uniform(src, values(src, dec, e));
            break;
        default:
            break;
        }
    }
    dir.bits = uniform(src, bits);

    if (dir.width == 0 || dir.height == 0)
        fail(src.path(), "the picture has no pixels");
    if (dir.samples == 0)
        fail(src.path(), "the picture has no pixels");
    if (dir.compression != 1)
        fail(src.path(), "TIFF compression " + std::to_string(dir.compression) +
                             " is not supported (this build reads uncompressed TIFF only)");
    if (dir.tiled)
        fail(src.path(), "tiled TIFF is not supported (this build reads TIFF strips only)");
    if (dir.hasPhotometric && dir.photometric != 1 && dir.photometric != 2)
        fail(src.path(), "TIFF photometric interpretation " + std::to_string(dir.photometric) +
                             " is not supported (grey and RGB only)");
    if (dir.photometric == 2 && dir.samples < 3)
        fail(src.path(), "not a valid image file (TIFF RGB with fewer than 3 samples)");
    // sampleValue relies on this choice: it treats any depth other than 8 and 16 as 32 bits, and
    // only there tells float from integer.
    const bool integer = dir.sampleFormat == 1 && (dir.bits == 8 || dir.bits == 16 || dir.bits == 32);
    const bool floating = dir.sampleFormat == 3 && dir.bits == 32;
    if (!integer && !floating)
        fail(src.path(), "TIFF " + std::to_string(dir.bits) + "-bit " +
                             (dir.sampleFormat == 3   ? "float"
                              : dir.sampleFormat == 2 ? "signed"
                                                      : "integer") +
                             " samples are not supported");
    if (dir.planar != 1 && dir.planar != 2)
        fail(src.path(), "TIFF planar configuration " + std::to_string(dir.planar) + " is not valid");
    return dir;
}

// Checks that the strips hold every pixel the header claims, before any
// pixel memory is allocated: a header claiming a huge image in a small
// file is refused here.
void checkStrips(Source& src, const Directory& dir, std::uint64_t maxFloats)
{
    const std::uint64_t pixels = std::uint64_t(dir.width) * dir.height;
    if (dir.dataBytes() > src.size())
        fail(src.path(), "the file is truncated (its header claims " + std::to_string(dir.width) + " x " +
                             std::to_string(dir.height) + " pixels)");
    // The limit counts floats, not pixels: 4000 x 3000 with 3 samples needs 36,000,000.
    if (pixels * dir.samples > maxFloats)
        fail(src.path(), "the picture is too large (" + std::to_string(dir.width) + " x " + std::to_string(dir.height) +
                             " pixels)");
    // In planar files each sample has strips of its own: 3 samples with 4 strips per plane need 12
    // offsets. read indexes stripOffsets without a further test, so it depends on this check.
    const std::uint64_t strips = dir.stripsPerPlane() * (dir.planar == 2 ? dir.samples : 1);
    if (dir.stripOffsets.size() < strips)
        fail(src.path(), "not a valid image file (fewer TIFF strips than rows need)");
}

// Reads a value from any address, aligned or not, by copying its bytes. Reversing only big-endian
// data presumes a little-endian host.
template <typename T> T load(const unsigned char* p, bool big)
{
    unsigned char b[sizeof(T)];
    if (big)
        std::reverse_copy(p, p + sizeof(T), b);
    else
        std::memcpy(b, p, sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// Integer samples map to value / max.
float sampleValue(const unsigned char* p, const Directory& dir, bool big)
{
    // A 16-bit 13107 becomes 13107 / 65535 = 0.2. Float samples pass unchanged, values below 0 or
    // above 1 and NaN included. For 32-bit integers both the largest sample and the divisor round
    // to 2^32 as floats, so full scale is exactly 1.
    switch (dir.bits) {
    case 8:
        return float(p[0]) / 255.0f;
    case 16:
        return float(load<std::uint16_t>(p, big)) / 65535.0f;
    default:
        if (dir.sampleFormat == 3)
            return load<float>(p, big);
        return float(load<std::uint32_t>(p, big)) / 4294967295.0f;
    }
}

void putU16(std::string& out, std::uint16_t v, bool big)
{
    if (big) {
        out += char(v >> 8);
        out += char(v & 0xff);
    } else {
        out += char(v & 0xff);
        out += char(v >> 8);
    }
}

// Orders the two halves and lets putU16 order the bytes within each. Little-endian 0x01020304 puts
// out the half 0304 as 04 03, then 0102 as 02 01.
void putU32(std::string& out, std::uint32_t v, bool big)
{
    putU16(out, std::uint16_t(big ? v >> 16 : v & 0xffff), big);
    putU16(out, std::uint16_t(big ? v & 0xffff : v >> 16), big);
}

// The counterpart of load, with the same presumption of a little-endian host.
template <typename T> void putSample(std::string& out, T v, bool big)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if (big)
        std::reverse(b, b + sizeof(T));
    out.append(b, sizeof(T));
}

template <typename T> T quantize(float v)
{
    constexpr float max = float(std::numeric_limits<T>::max());
    // Written as a negation so that NaN, for which every comparison is false, also ends up at 0.
    if (!(v > 0.0f))
        return 0;
    // Full scale is returned directly, so large values and infinity never reach the cast, which
    // would be undefined for a result that T cannot hold.
    if (v >= 1.0f)
        return std::numeric_limits<T>::max();
    // Adding 0.5 before the truncation rounds to the nearest step: 0.5 in 8 bits is 127.5 + 0.5 =
    // 128.
    return static_cast<T>(v * max + 0.5f);
}

} // namespace

bool isTiff(const unsigned char* bytes, std::size_t size)
{
    if (size < 4)
        return false;
    return (bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0) ||
           (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43));
}

ImageInfo readInfo(std::istream& in, const std::string& path)
{
    Source src(in, path);
    Decoder dec;
    const Directory dir = readDirectory(src, dec);
    ImageInfo info;
    info.width = dir.width;
    info.height = dir.height;
    info.channels = static_cast<int>(dir.samples);
    info.isFloat = dir.sampleFormat == 3;
    info.format = "tiff";
    // A file too short for its pixels is reported here as a flag, where read throws.
    info.truncated = dir.dataBytes() > src.size();
    return info;
}

Image read(std::istream& in, const std::string& path, std::uint64_t maxFloats)
{
    Source src(in, path);
    Decoder dec;
    const Directory dir = readDirectory(src, dec);
    // Must come before the resize below, and before the loop that indexes stripOffsets.
    checkStrips(src, dir, maxFloats);

    Image image;
    image.width = static_cast<int>(dir.width);
    image.height = static_cast<int>(dir.height);
    image.channels = static_cast<int>(dir.samples);
    image.pixels.resize(std::size_t(dir.width) * dir.height * dir.samples);

    const std::uint32_t bps = dir.bytesPerSample();
    const std::uint32_t rows = std::max<std::uint32_t>(1, std::min(dir.rowsPerStrip, dir.height));
    const std::uint64_t stripsPerPlane = dir.stripsPerPlane();
    const std::uint32_t planes = dir.planar == 2 ? dir.samples : 1;
    // A chunky strip interleaves all samples of a pixel, a planar one holds a single sample. 100
    // pixels of 3 x 16 bits make rows of 600 bytes in the first case and 200 in the second.
    const std::uint32_t perPixel = dir.planar == 2 ? 1 : dir.samples;
    const std::size_t rowBytes = std::size_t(dir.width) * perPixel * bps;
    std::vector<unsigned char> strip;
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        for (std::uint64_t s = 0; s < stripsPerPlane; ++s) {
            const std::uint64_t index = plane * stripsPerPlane + s;
            const std::uint32_t y0 = static_cast<std::uint32_t>(s * rows);
            // The last strip may be shorter: with 10 rows in strips of 4, strip 2 starts at row 8
            // and has 2 rows.
            const std::uint32_t count = std::min(rows, dir.height - y0);
            const std::size_t bytes = rowBytes * count;
            // A missing count is accepted, as is one larger than needed, whose extra bytes are not
            // read.
            if (index < dir.stripByteCounts.size() && dir.stripByteCounts[index] < bytes)
                fail(path, "the file is truncated (TIFF strip " + std::to_string(index) + " is shorter than its rows)");
            strip.resize(bytes);
            src.read(dir.stripOffsets[index], strip.data(), bytes, "the file is truncated or corrupt");
            const unsigned char* p = strip.data();
            for (std::uint32_t y = y0; y < y0 + count; ++y) {
                // Image pixels are always interleaved, whatever the layout of the file.
                float* row = image.pixels.data() + std::size_t(y) * dir.width * dir.samples;
                if (planes == 1) {
                    for (std::size_t i = 0; i < std::size_t(dir.width) * dir.samples; ++i, p += bps)
                        row[i] = sampleValue(p, dir, dec.big);
                } else {
                    // Each plane fills one sample of every pixel: for plane 1 of an RGB picture, x
                    // = 2 goes to row[7].
                    for (std::uint32_t x = 0; x < dir.width; ++x, p += bps)
                        row[std::size_t(x) * dir.samples + plane] = sampleValue(p, dir, dec.big);
                }
            }
        }
    }
    return image;
}

// Offsets and strip sizes come from width, height and channels, but the data from image.pixels, so
// that must hold exactly width * height * channels floats in interleaved order.
std::string encode(const Image& image, Sample sample, ByteOrder order)
{
    const bool big = order == ByteOrder::Big;
    const std::uint32_t width = static_cast<std::uint32_t>(image.width);
    const std::uint32_t height = static_cast<std::uint32_t>(image.height);
    const std::uint16_t channels = static_cast<std::uint16_t>(image.channels);
    const std::uint16_t bits = sample == Sample::UInt8 ? 8 : sample == Sample::UInt16 ? 16 : 32;
    const std::size_t rowBytes = std::size_t(width) * channels * (bits / 8);
    // Strips of about 64 KiB, as readers expect.
    const std::uint32_t rowsPerStrip = std::max<std::uint32_t>(
        1, std::min<std::uint32_t>(height, std::uint32_t(65536 / std::max<std::size_t>(rowBytes, 1))));
    // Rounds up. An 8-bit RGB picture of 1000 x 100 has rows of 3000 bytes, so 21 rows fit in a
    // strip and (100 + 20) / 21 = 5 strips are needed, the last with 16 rows.
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const bool rgb = channels >= 3;
    // Channels beyond the grey or RGB ones: 1 for 2 or 4 channels, 0 for 1 or 3.
    const std::uint16_t extra = std::uint16_t(channels - (rgb ? 3 : 1));

    // Layout: header, pixel data, then the IFD and the arrays it points at.
    std::string out;
    out += big ? "MM" : "II";
    putU16(out, 42, big);
    const std::uint64_t dataBytes = std::uint64_t(rowBytes) * height;
    // The IFD has to start at an even offset: 15 data bytes put it at 8 + 15 + 1 = 24.
    const std::uint64_t ifdOffset = 8 + dataBytes + (dataBytes & 1);
    // Offsets in the file have 32 bits. The sum covers the header and pixels, a margin for the IFD
    // and small arrays, and 8 bytes per strip for its offset and count; later casts to 32 bits
    // rely on it.
    if (ifdOffset + 4096 + std::uint64_t(strips) * 8 > std::numeric_limits<std::uint32_t>::max())
        throw ImageError("image too large for a TIFF file");
    putU32(out, static_cast<std::uint32_t>(ifdOffset), big);

    out.reserve(static_cast<std::size_t>(ifdOffset) + 512 + std::size_t(strips) * 8);
    for (float v : image.pixels) {
        switch (sample) {
        case Sample::UInt8:
            out += char(quantize<std::uint8_t>(v));
            break;
        case Sample::UInt16:
            putSample(out, quantize<std::uint16_t>(v), big);
            break;
        case Sample::Float32:
            // Floats are stored as they are, without the clamping that integer samples get.
            putSample(out, v, big);
            break;
        }
    }
    // The padding byte already counted in ifdOffset; without it the IFD would begin one byte
    // before the offset in the header.
    if (dataBytes & 1)
        out += '\0';

    // count is the number of TIFF values, which can differ from values.size(): one Rational takes
    // two 32-bit numbers.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint32_t> values;
    };
    std::vector<std::uint32_t> offsets(strips), counts(strips);
    for (std::uint32_t s = 0; s < strips; ++s) {
        // Strips follow each other directly after the 8-byte header. The product is formed in 64
        // bits and has been shown above to fit in 32.
        offsets[s] = static_cast<std::uint32_t>(8 + std::uint64_t(s) * rowsPerStrip * rowBytes);
        counts[s] =
            static_cast<std::uint32_t>(std::min<std::uint32_t>(rowsPerStrip, height - s * rowsPerStrip) * rowBytes);
    }
    // Kept in ascending tag order; the two entries added below have higher tags and continue it.
    std::vector<Entry> entries = {
        {ImageWidth, Long, 1, {width}},
        {ImageLength, Long, 1, {height}},
        {BitsPerSample, Short, channels, std::vector<std::uint32_t>(channels, bits)},
        {Compression, Short, 1, {1}},
        {Photometric, Short, 1, {rgb ? 2u : 1u}},
        {StripOffsets, Long, strips, offsets},
        {SamplesPerPixel, Short, 1, {channels}},
        {RowsPerStrip, Long, 1, {rowsPerStrip}},
        {StripByteCounts, Long, strips, counts},
        {XResolution, Rational, 1, {72, 1}},
        {YResolution, Rational, 1, {72, 1}},
        {PlanarConfig, Short, 1, {1}},
        {ResolutionUnit, Short, 1, {2}},
    };
    // The first extra channel is associated alpha, as a renderer's alpha is.
    if (extra > 0) {
        std::vector<std::uint32_t> kinds(extra, 0);
        // 1 marks associated alpha; the remaining extra channels keep 0, unspecified.
        kinds[0] = 1;
        entries.push_back({ExtraSamples, Short, extra, kinds});
    }
    entries.push_back(
        {SampleFormat, Short, channels, std::vector<std::uint32_t>(channels, sample == Sample::Float32 ? 3u : 1u)});

    // The first byte after the IFD: 2 for the entry count, 12 per entry and 4 for the next IFD's
    // offset. With 14 entries that is ifdOffset + 174. It needs the final number of entries, so
    // none may be added after this.
    std::uint64_t spill = ifdOffset + 2 + entries.size() * 12 + 4;
    std::string arrays;
    putU16(out, static_cast<std::uint16_t>(entries.size()), big);
    for (const Entry& e : entries) {
        putU16(out, e.tag, big);
        putU16(out, e.type, big);
        putU32(out, e.count, big);
        std::string value;
        for (std::uint32_t v : e.values) {
            if (e.type == Short)
                putU16(value, static_cast<std::uint16_t>(v), big);
            else
                putU32(value, v, big);
        }
        // Short values go into the entry itself, padded at the end, which is where values() looks
        // for them.
        if (value.size() <= 4) {
            value.resize(4, '\0');
            out += value;
        } else {
            putU32(out, static_cast<std::uint32_t>(spill + arrays.size()), big);
            arrays += value;
            // Keeps the next array at an even offset, as spill itself is even.
            if (arrays.size() & 1)
                arrays += '\0';
        }
    }
    // An offset of 0 ends the chain of IFDs. The arrays must follow at once, since the offsets
    // written above count from here.
    putU32(out, 0, big);
    out += arrays;
    return out;
}

} // namespace host::image::tiff
