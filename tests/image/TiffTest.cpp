// The uncompressed TIFF codec of the built-in image back-end.
#include "host/image/Tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace {

namespace image = host::image;
namespace tiff = host::image::tiff;

// Since 37 is odd, (i * 37) % 256 goes through all 256 byte values before it repeats, and
// neighbouring samples differ. Swapped channels, rows or strips therefore show up in a comparison.
// Sample 7, for example, is 259 % 256 = 3, stored as 3 / 255.
image::Image picture(int width, int height, int channels)
{
    image::Image p{width, height, channels, {}};
    for (int i = 0; i < width * height * channels; ++i)
        p.pixels.push_back(static_cast<float>((i * 37) % 256) / 255.0f);
    return p;
}

// The name given to the reader here is the prefix errorOf expects on its messages, so the two must
// change together. The default limit of 2^31 floats is far above any picture that these tests
// decode successfully.
image::Image decode(const std::string& bytes, std::uint64_t maxFloats = std::uint64_t(1) << 31)
{
    std::istringstream in(bytes);
    return tiff::read(in, "pic.tif", maxFloats);
}

// Returns the message of the ImageError that decoding must raise. If nothing is thrown, the test
// is marked failed and the empty result makes the caller's search for a word fail too. An
// exception of another type is not caught here.
std::string errorOf(const std::string& bytes)
{
    try {
        decode(bytes);
    } catch (const image::ImageError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("pic.tif: ", 0), 0u) << message;
        return message;
    }
    ADD_FAILURE() << "no error";
    return {};
}

// There is no bounds check: at + 3 must lie inside the string.
std::uint32_t le32(const std::string& b, std::size_t at)
{
    // Each char goes through uint8_t first, because where char is signed a byte such as 0x80 would
    // extend to 0xffffff80 and overwrite the higher bytes in the OR.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// Overwrites four bytes in place, lowest byte first, and never grows the string, so callers append
// the room beforehand.
void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// Rewrites one entry of a little-endian file's first IFD.
void patchEntry(std::string& b, std::uint16_t tag, std::uint16_t newTag, std::uint32_t value)
{
    // Bytes 4 to 7 of the header hold the offset of the IFD, which starts with a two-byte entry
    // count.
    const std::uint32_t ifd = le32(b, 4);
    const unsigned count = std::uint8_t(b[ifd]) | std::uint8_t(b[ifd + 1]) << 8;
    for (unsigned i = 0; i < count; ++i) {
        // Entries are 12 bytes each: tag at 0, type at 2, value count at 4, value or offset at 8.
        // With the IFD at 16, the second entry starts at 16 + 2 + 12 = 30.
        const std::size_t e = ifd + 2 + i * 12;
        if ((std::uint8_t(b[e]) | std::uint8_t(b[e + 1]) << 8) != tag)
            continue;
        b[e] = char(newTag & 0xff);
        b[e + 1] = char(newTag >> 8);
        // Type 3 is SHORT, whose inline value fills only the first two bytes of the field, so the
        // value is cut to 16 bits. The type and count stay as they were; for an array too big for
        // the field, this would replace its offset and not its elements.
        const bool isShort = b[e + 2] == 3;
        put32(b, e + 8, isShort ? (value & 0xffff) : value);
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// A hand-made file: the given entries (all inline SHORT or LONG values),
// then the data blob.
std::string build(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries, const std::string& data)
{
    // The header takes 8 bytes, so the data blob always begins at offset 8; the strip offsets in
    // the tests rely on that.
    std::string b = "II*";
    b += '\0';
    b.append(4, '\0');
    b += data;
    if (b.size() & 1)
        b += '\0';
    // This must come after the padding and before the entries are appended, while the size is
    // still the place where the IFD will start. Eight bytes of data put it at 16.
    put32(b, 4, std::uint32_t(b.size()));
    b += char(entries.size());
    b += '\0';
    for (const auto& [tag, value] : entries) {
        std::string e(12, '\0');
        e[0] = char(tag & 0xff);
        e[1] = char(tag >> 8);
        e[2] = 4; // LONG
        e[4] = 1;
        put32(e, 8, value);
        b += e;
    }
    // A zero offset to the next IFD ends the chain.
    b.append(4, '\0');
    return b;
}

TEST(Tiff, RoundTripsEverySampleTypeAndByteOrder)
{
    // A max of 0 marks float samples, which must come back unchanged; otherwise it is the largest
    // integer of the sample type.
    struct Case {
        tiff::Sample sample;
        float max;
    };
    for (const Case c :
         {Case{tiff::Sample::UInt8, 255.0f}, Case{tiff::Sample::UInt16, 65535.0f}, Case{tiff::Sample::Float32, 0.0f}}) {
        for (tiff::ByteOrder order : {tiff::ByteOrder::Little, tiff::ByteOrder::Big}) {
            for (int channels : {1, 2, 3, 4}) {
                // Tall enough for several strips.
                const image::Image p = picture(301, 77, channels);
                const std::string bytes = tiff::encode(p, c.sample, order);
                const image::Image back = decode(bytes);
                ASSERT_EQ(back.width, 301);
                ASSERT_EQ(back.height, 77);
                ASSERT_EQ(back.channels, channels);
                for (std::size_t i = 0; i < p.pixels.size(); ++i) {
                    // Integer samples are rounded to the nearest step before the division. At 16
                    // bits, 37 / 255 becomes 37 * 257 = 9509 and reads back as 9509 / 65535.
                    const float expected = c.max == 0.0f ? p.pixels[i] : std::floor(p.pixels[i] * c.max + 0.5f) / c.max;
                    ASSERT_EQ(back.pixels[i], expected) << i;
                }
                std::istringstream in(bytes);
                const image::ImageInfo info = tiff::readInfo(in, "pic.tif");
                EXPECT_EQ(info.width, 301);
                EXPECT_EQ(info.height, 77);
                EXPECT_EQ(info.channels, channels);
                EXPECT_EQ(info.isFloat, c.sample == tiff::Sample::Float32);
                EXPECT_EQ(info.format, "tiff");
            }
        }
    }
}

TEST(Tiff, IntegerSamplesMapToValueOverMax)
{
    image::Image ramp{256, 1, 1, {}};
    for (int v = 0; v < 256; ++v)
        ramp.pixels.push_back(static_cast<float>(v) / 255.0f);
    EXPECT_EQ(decode(tiff::encode(ramp, tiff::Sample::UInt8)).pixels, ramp.pixels);

    // Out of range, NaN and the rounding step.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The value 0.5 gives 127.5 + 0.5 = 128. The last two lie on either side of the rounding step:
    // 0.499 + 0.5 stays below 1 and gives 0, while 0.501 + 0.5 passes it and gives 1.
    const image::Image odd{6, 1, 1, {-1.0f, 2.0f, nan, 0.5f, 0.499f / 255.0f, 0.501f / 255.0f}};
    EXPECT_EQ(decode(tiff::encode(odd, tiff::Sample::UInt8)).pixels,
              (std::vector<float>{0.0f, 1.0f, 0.0f, 128.0f / 255.0f, 0.0f, 1.0f / 255.0f}));
}

TEST(Tiff, FloatSamplesKeepEveryBit)
{
    // A negative zero, a subnormal, an infinity and values outside 0 to 1 would reveal any
    // clamping or arithmetic on the way through.
    const float values[] = {-0.0f, 1e-42f, std::numeric_limits<float>::infinity(), -3.4e38f, 0.1f};
    image::Image p{5, 1, 1, std::vector<float>(std::begin(values), std::end(values))};
    for (tiff::ByteOrder order : {tiff::ByteOrder::Little, tiff::ByteOrder::Big}) {
        const image::Image back = decode(tiff::encode(p, tiff::Sample::Float32, order));
        ASSERT_EQ(back.pixels.size(), 5u);
        // Bytes are compared because == treats -0.0f and 0.0f as equal. The size is asserted first
        // so that memcmp cannot run past a shorter result.
        EXPECT_EQ(std::memcmp(back.pixels.data(), values, sizeof values), 0);
    }
}

TEST(Tiff, ReadsPlanarFilesAndShortStripTables)
{
    // Two 8-bit planes of a 2 x 2 picture, one strip per plane row pair.
    const std::string data = std::string("\x00\x40\x80\xff", 4) + std::string("\x10\x20\x30\x40", 4);
    const std::string planar =
        build({{256, 2}, {257, 2}, {258, 8}, {259, 1}, {262, 1}, {273, 8}, {277, 2}, {278, 2}, {284, 2}}, data);
    // One offset for two planes is too few.
    EXPECT_NE(errorOf(planar).find("strips"), std::string::npos);

    // With RowsPerStrip 1 and a single-sample picture the one offset is the
    // first of two rows: also too few.
    const std::string rows = build({{256, 2}, {257, 2}, {258, 8}, {273, 8}, {277, 1}, {278, 1}}, data);
    EXPECT_NE(errorOf(rows).find("strips"), std::string::npos);

    // One strip of the whole grey picture reads.
    const std::string whole = build({{256, 2}, {257, 2}, {258, 8}, {273, 8}, {277, 1}}, data);
    // Without RowsPerStrip, the single strip covers both rows. Only the first four data bytes
    // belong to the picture: 0x00, 0x40, 0x80 and 0xff.
    EXPECT_EQ(decode(whole).pixels, (std::vector<float>{0.0f, 64.0f / 255.0f, 128.0f / 255.0f, 1.0f}));

    // Planar with two planes in one strip each (StripOffsets as an array).
    std::string twoPlanes = build({{256, 2}, {257, 2}, {258, 8}, {277, 2}, {284, 2}, {273, 0}}, data);
    // Point StripOffsets at an array of two LONGs appended at the end.
    const std::size_t array = twoPlanes.size();
    twoPlanes.append(8, '\0');
    // The first plane starts at offset 8, right after the header, and the second four bytes later
    // at 12.
    put32(twoPlanes, array, 8);
    put32(twoPlanes, array + 4, 12);
    const std::uint32_t ifd = le32(twoPlanes, 4);
    // StripOffsets was passed last to build, so it is entry 5, counting from zero. Moving it in
    // that list would make this patch another tag.
    const std::size_t entry = ifd + 2 + 5 * 12;
    // Two LONGs need 8 bytes and no longer fit the four-byte value field, so with a count of 2 the
    // field holds the offset of the array instead.
    twoPlanes[entry + 4] = 2;
    put32(twoPlanes, entry + 8, std::uint32_t(array));
    const image::Image back = decode(twoPlanes);
    EXPECT_EQ(back.channels, 2);
    // The planes come out interleaved: the first pixel takes 0x00 from the first plane and 0x10 =
    // 16 from the second, the next takes 0x40 = 64 and 0x20 = 32.
    EXPECT_EQ(back.pixels, (std::vector<float>{0.0f, 16.0f / 255.0f, 64.0f / 255.0f, 32.0f / 255.0f, 128.0f / 255.0f,
                                               48.0f / 255.0f, 1.0f, 64.0f / 255.0f}));
}

TEST(Tiff, RefusesWhatItCannotRead)
{
    const std::string good = tiff::encode(picture(4, 4, 3), tiff::Sample::UInt8);
    struct Case {
        std::uint16_t tag, newTag;
        std::uint32_t value;
        const char* reason;
    };
    // The entry for tag 282 is renamed to 322, a tile tag, which is enough to make the file count
    // as tiled. The other cases keep their tag and change only the value.
    const Case cases[] = {
        {259, 259, 5, "compression 5"}, {262, 262, 3, "photometric"}, {282, 322, 16, "tiled"},
        {258, 258, 12, "12-bit"},       {339, 339, 2, "signed"},      {284, 284, 3, "planar"},
        {256, 256, 0, "no pixels"},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        // With three channels these two tags hold three SHORTs, 6 bytes, so their value field is
        // an offset that patchEntry would overwrite.
        if (c.tag != 258 && c.tag != 339) {
            patchEntry(bytes, c.tag, c.newTag, c.value);
        } else {
            // One value per channel, in an array: rewrite all of them.
            const std::uint32_t ifd = le32(bytes, 4);
            for (unsigned i = 0; i < 16; ++i) {
                const std::size_t e = ifd + 2 + i * 12;
                if ((std::uint8_t(bytes[e]) | std::uint8_t(bytes[e + 1]) << 8) == c.tag) {
                    const std::uint32_t at = le32(bytes, e + 8);
                    for (std::uint32_t k = 0; k < 3; ++k) {
                        bytes[at + 2 * k] = char(c.value);
                        bytes[at + 2 * k + 1] = 0;
                    }
                }
            }
        }
        EXPECT_NE(errorOf(bytes).find(c.reason), std::string::npos) << c.reason;
    }
    EXPECT_NE(errorOf("II*").find("truncated"), std::string::npos);
    EXPECT_NE(errorOf("PK\x03\x04 not a tiff").find("TIFF"), std::string::npos);
    // BigTIFF has version 43, the code of '+', where classic TIFF has 42, the code of '*'. The
    // zeros bring the file to 16 bytes, so that the version and not the length is the reason for
    // refusal.
    std::string big = "II+";
    big += '\0';
    big.append(12, '\0');
    EXPECT_NE(errorOf(big).find("BigTIFF"), std::string::npos);
}

// A tag that holds no value at all, for each kind of tag the reader uses.
TEST(Tiff, TagsWithoutValuesAreRefused)
{
    for (const std::uint16_t tag : {256, 258, 273, 339}) {
        // Built anew for each tag, so exactly one entry has its count set to zero and the error
        // must name that tag.
        std::string bytes = build({{256, 2}, {257, 1}, {258, 8}, {273, 8}, {277, 1}, {279, 2}, {339, 1}}, "ab");
        const std::uint32_t ifd = le32(bytes, 4);
        for (unsigned i = 0; i < 7; ++i) {
            const std::size_t e = ifd + 2 + i * 12;
            if ((std::uint8_t(bytes[e]) | std::uint8_t(bytes[e + 1]) << 8) == tag)
                put32(bytes, e + 4, 0);
        }
        EXPECT_NE(errorOf(bytes).find("tag " + std::to_string(tag) + " has no value"), std::string::npos) << tag;
    }
}

TEST(Tiff, TruncatedAndLyingHeadersAreRefusedBeforeAllocating)
{
    const std::string good = tiff::encode(picture(64, 64, 4), tiff::Sample::Float32);

    // A header claiming a huge picture in a small file.
    std::string bomb = good;
    // The full value survives only if the encoder writes the width and height as LONG; a SHORT
    // would be cut to 16960.
    patchEntry(bomb, 256, 256, 1000000);
    patchEntry(bomb, 257, 257, 1000000);
    EXPECT_NE(errorOf(bomb).find("1000000 x 1000000"), std::string::npos);
    std::istringstream in(bomb);
    EXPECT_EQ(tiff::readInfo(in, "pic.tif").width, 1000000) << "the header alone still reads";

    // Within the file but over the caller's limit.
    try {
        // The picture has 64 * 64 * 4 = 16384 floats. A limit of one less is refused and, further
        // down, exactly 16384 is accepted, so the limit is inclusive.
        decode(good, 64 * 64 * 4 - 1);
        ADD_FAILURE() << "no error";
    } catch (const image::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
    EXPECT_EQ(decode(good, 64 * 64 * 4).pixels.size(), 64u * 64u * 4u);

    // The pixel data cut short.
    EXPECT_NE(errorOf(good.substr(0, 8) + good.substr(8 + 64 * 64 * 16 / 2)).find("truncated"), std::string::npos);
    // A strip that says it is shorter than its rows.
    std::string shortStrip = good;
    patchEntry(shortStrip, 279, 279, 100);
    EXPECT_NE(errorOf(shortStrip).find("shorter"), std::string::npos);
    // An IFD past the end.
    std::string lost = good;
    put32(lost, 4, std::uint32_t(lost.size() + 100));
    EXPECT_NE(errorOf(lost).find("truncated"), std::string::npos);
}

TEST(Tiff, ReadsTheSamplePicture)
{
    // HALVIX_SOURCE_DIR has to be defined as a string literal, because it is joined to the path at
    // compile time.
    std::ifstream in(HALVIX_SOURCE_DIR "/res/preview.tif", std::ios::binary);
    ASSERT_TRUE(in);
    const image::Image p = tiff::read(in, "preview.tif", std::uint64_t(1) << 31);
    EXPECT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 300);
    ASSERT_GE(p.channels, 3);
    // Starting from zero with a strict comparison at the end means a picture decoded as entirely
    // black fails.
    float brightest = 0.0f;
    for (float v : p.pixels) {
        ASSERT_TRUE(std::isfinite(v));
        brightest = std::max(brightest, v);
    }
    EXPECT_GT(brightest, 0.0f);
}

} // namespace
