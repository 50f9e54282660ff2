// OpenEXR files through the host's image interface, looked into with
// OpenEXR's own library: what a copy keeps, tiled inputs, and the texts that
// cross to the other formats and back.
#include "host/image/ImageIO.h"
#include "tests/support/TempDir.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOpaqueAttribute.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {

namespace image = host::image;

// Stored bytes per channel, each channel's bytes differing from the others'.
struct Pixels {
    // Both corners belong to the window, as OpenEXR counts them, so a width is max.x - min.x + 1.
    Imath::Box2i window;
    std::map<std::string, std::vector<unsigned char>> channels;
    // Needs an entry for each name in channels: frameOf looks types up with operator[], which
    // would insert a zero value for a name left out instead of failing.
    std::map<std::string, Imf::PixelType> types;
};

// Four bytes serve both of the other types, FLOAT and UINT.
std::size_t sizeOf(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

// Fills one buffer per channel of the header, pixel after pixel and row after row, with values
// worked out from the pixel's index, the channel's place in the list and the seed. Giving parts or
// levels different seeds makes a mix-up between them show. With seed 1, pixel 2 of the second
// channel gets the word 2 * 7 + 131 + 1 = 146.
Pixels patterned(const Imf::Header& header, int seed)
{
    Pixels pixels;
    pixels.window = header.dataWindow();
    // The window {5, 4} to {34, 23} gives 30 * 20 = 600 pixels.
    const std::size_t count = std::size_t(pixels.window.max.x - pixels.window.min.x + 1) *
                              std::size_t(pixels.window.max.y - pixels.window.min.y + 1);
    int c = 0;
    for (auto at = header.channels().begin(); at != header.channels().end(); ++at, ++c) {
        const Imf::PixelType type = at.channel().type;
        std::vector<unsigned char>& bytes = pixels.channels[at.name()];
        bytes.resize(count * sizeOf(type));
        for (std::size_t i = 0; i < count; ++i) {
            // Finite halves and floats, so that no NaN can compare unequal.
            const uint32_t word = uint32_t((i * 7 + std::size_t(c) * 131 + std::size_t(seed)) % 20000);
            if (type == Imf::HALF) {
                // The word is at most 19999, so the largest pattern is 0x5e1f, below 0x7c00 where
                // the infinities and NaNs of a half begin.
                const uint16_t half = uint16_t(0x1000 + word);
                std::memcpy(&bytes[i * 2], &half, 2);
            } else {
                // The largest float pattern is 0x3c650215, far below the infinity at 0x7f800000.
                // For UINT any pattern is a valid value, and 19999 * 214013 = 4280045987 still
                // fits into 32 bits, so nothing wraps.
                const uint32_t full = type == Imf::FLOAT ? 0x3c000000u + word * 331u : word * 214013u;
                std::memcpy(&bytes[i * 4], &full, 4);
            }
        }
        pixels.types[at.name()] = type;
    }
    return pixels;
}

// The slices point into the buffers of the pixels given, so those must outlive every read or write
// that uses the frame. Slice::Make takes the address of the window's first pixel and works out the
// base OpenEXR wants from the window's origin, which is why windows starting at negative
// coordinates need no special care here.
Imf::FrameBuffer frameOf(Pixels& pixels)
{
    Imf::FrameBuffer frame;
    for (auto& [name, bytes] : pixels.channels)
        frame.insert(name, Imf::Slice::Make(pixels.types[name], bytes.data(), pixels.window));
    return frame;
}

// Gives the value as OpenEXR would store it, so that attributes of any type, the unknown ones
// included, can be compared without a cast to their own class.
std::string serialized(const Imf::Attribute& attribute)
{
    Imf::StdOSStream out;
    attribute.writeValueTo(out, 2);
    return out.str();
}

// A value of a type OpenEXR does not know, which it keeps as bytes.
Imf::OpaqueAttribute unknownType()
{
    Imf::OpaqueAttribute value("halvixProbe");
    // The length is given because the text holds a zero byte, where a string made from the pointer
    // alone would end after two bytes.
    const std::string bytes("\x01\x02\x00\xff\x7f probe", 11);
    Imf::StdISStream in;
    in.str(bytes);
    value.readValueFrom(in, static_cast<int>(bytes.size()), 2);
    return value;
}

// The bytes of one channel of every pixel of a part read through the
// interface.
std::vector<unsigned char> channelBytes(const image::Part& part, const std::string& name)
{
    // The interface interleaves the channels of a pixel, while patterned keeps each channel apart.
    // Picking size bytes at the channel's offset in each pixel brings them into the layout of
    // Pixels::channels, ready for a direct comparison.
    const int c = part.find(name);
    EXPECT_GE(c, 0) << name;
    // EXPECT_GE records the failure but goes on, and a negative index must not reach the channel
    // list below.
    if (c < 0)
        return {};
    const std::size_t size = image::sizeOf(part.channels[static_cast<std::size_t>(c)].type);
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < part.pixelCount(); ++i) {
        const unsigned char* at = &part.pixels[i * part.pixelBytes() + part.offsetOf(c)];
        bytes.insert(bytes.end(), at, at + size);
    }
    return bytes;
}

// OpenEXR writes the source, the interface reads and writes it again, and OpenEXR opens both files
// for the comparison. A loss on the way in and one on the way out would both show.
TEST(ExrImageIO, ACopyKeepsEveryAttributeAndPixelBitForBit)
{
    TempDir dir;
    const std::string source = dir.file("source.exr"), copy = dir.file("copy.exr");
    // The data window lies inside the display window and starts away from the origin, so a copy
    // that confused the two would fail.
    Imf::Header beauty(Imath::Box2i({0, 0}, {39, 29}), Imath::Box2i({5, 4}, {34, 23}), 2.0f);
    beauty.compression() = Imf::ZIPS_COMPRESSION;
    for (const char* name : {"R", "G", "B", "A"})
        beauty.channels().insert(name, Imf::Channel(Imf::HALF));
    beauty.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    // With this channel the part mixes all three pixel types, and its pixels are 4 * 2 + 4 + 4 =
    // 16 bytes.
    beauty.channels().insert("id", Imf::Channel(Imf::UINT));
    Imf::addChromaticities(beauty,
                           Imf::Chromaticities({0.64f, 0.33f}, {0.3f, 0.6f}, {0.15f, 0.06f}, {0.3127f, 0.329f}));
    Imf::addWorldToCamera(beauty, Imath::M44f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    Imf::addOwner(beauty, "studio");
    Imf::addComments(beauty, "first light");
    Imf::addCapDate(beauty, "2026:01:02 03:04:05");
    Imf::addFramesPerSecond(beauty, Imf::Rational(24000, 1001));
    Imf::addTimeCode(beauty, Imf::TimeCode(1, 2, 3, 4));
    Imf::addKeyCode(beauty, Imf::KeyCode(1, 2, 3, 4, 5, 4, 64));
    beauty.insert("renderer:samples", Imf::IntAttribute(64));
    beauty.insert("renderer:passes", Imf::StringVectorAttribute({"diffuse", "specular"}));
    beauty.insert("halvix:probe", unknownType());
    // Each part of a multi-part file needs a name of its own and a type. The second header takes
    // the type from this one and replaces the name.
    beauty.setName("beauty");
    beauty.setType(Imf::SCANLINEIMAGE);
    // The parts of one file share the display window, pixel aspect,
    // chromaticities and time code.
    Imf::Header utility = beauty;
    // The header was copied with its channels, and inserting alone would add to those of the first
    // part.
    utility.channels() = Imf::ChannelList();
    utility.channels().insert("P.x", Imf::Channel(Imf::FLOAT));
    utility.channels().insert("P.y", Imf::Channel(Imf::FLOAT));
    // This window reaches past the display window on all sides, 48 by 36 pixels from a negative
    // origin.
    utility.dataWindow() = Imath::Box2i({-4, -3}, {43, 32});
    utility.compression() = Imf::PIZ_COMPRESSION;
    utility.setName("utility");
    std::vector<Imf::Header> headers = {beauty, utility};
    std::vector<Pixels> written = {patterned(beauty, 1), patterned(utility, 2)};
    {
        // The inner block closes the file before it is read: the destructor completes what is on
        // disk.
        Imf::MultiPartOutputFile out(source.c_str(), headers.data(), 2);
        for (int p = 0; p < 2; ++p) {
            Imf::OutputPart part(out, p);
            part.setFrameBuffer(frameOf(written[static_cast<std::size_t>(p)]));
            // A box's size() is max minus min, so the number of scan lines is one more: 23 - 4 + 1
            // = 20 for the first part.
            part.writePixels(headers[static_cast<std::size_t>(p)].dataWindow().size().y + 1);
        }
    }

    const image::Part first = image::readPart(source, 0), second = image::readPart(source, 1);
    EXPECT_EQ(first.compression, "zips");
    EXPECT_EQ(first.text("owner"), "studio");
    // The order of the pointers is the order of the parts in the file, on which the comparison by
    // index below relies.
    image::writeFile(copy, {&first, &second});

    Imf::MultiPartInputFile original(source.c_str()), copied(copy.c_str());
    ASSERT_EQ(copied.parts(), 2);
    for (int p = 0; p < 2; ++p) {
        const Imf::Header& want = original.header(p);
        const Imf::Header& got = copied.header(p);
        // This loop finds what the copy lost or changed, and the one after it what the copy added.
        // Together they demand the same set of attributes.
        for (auto at = want.begin(); at != want.end(); ++at) {
            // Stops here for a missing name, since the header's operator[] would throw for it and
            // hide which one it was.
            ASSERT_NE(got.find(at.name()), got.end()) << at.name();
            const Imf::Attribute* same = &got[at.name()];
            EXPECT_EQ(std::string(same->typeName()), at.attribute().typeName()) << at.name();
            EXPECT_EQ(serialized(*same), serialized(at.attribute())) << at.name();
        }
        for (auto at = got.begin(); at != got.end(); ++at)
            EXPECT_NE(want.find(at.name()), want.end()) << "the copy adds " << at.name();
        // The pixels are compared with what was handed to OpenEXR at the start, not with the first
        // read, so an error made alike in both reads cannot cancel out.
        const image::Part back = image::readPart(copy, p);
        for (const auto& [name, bytes] : written[static_cast<std::size_t>(p)].channels)
            EXPECT_EQ(channelBytes(back, name), bytes) << p << " " << name;
    }
}

// A tiled, mip-mapped file reads as its full-resolution level, and is
// written as scan lines.
TEST(ExrImageIO, TiledFilesReadAsTheirFirstLevel)
{
    TempDir dir;
    const std::string source = dir.file("tiled.exr"), copy = dir.file("lines.exr");
    // Inclusive corners again: -3 to 66 is 70 columns and -2 to 50 is 53 rows, the size expected
    // of the part below. Neither is a multiple of the tile size, so the last tiles are partly
    // filled.
    Imf::Header header(Imath::Box2i({0, 0}, {63, 47}), Imath::Box2i({-3, -2}, {66, 50}));
    header.setTileDescription(Imf::TileDescription(16, 16, Imf::MIPMAP_LEVELS));
    for (const char* name : {"R", "G", "B"})
        header.channels().insert(name, Imf::Channel(Imf::HALF));
    Pixels first = patterned(header, 3);
    {
        Imf::TiledOutputFile out(source.c_str(), header);
        // All levels have to be written for the file to be complete. The smaller ones get seeds
        // from 5 on, where the first has 3, so that pixels from a wrong level would not match.
        for (int level = 0; level < out.numLevels(); ++level) {
            Imf::Header smaller = header;
            // Each level has its own, smaller window, and the buffer and its slices must be made
            // for that one.
            smaller.dataWindow() = out.dataWindowForLevel(level);
            Pixels pixels = level == 0 ? first : patterned(smaller, 4 + level);
            out.setFrameBuffer(frameOf(pixels));
            // The tile ranges include their last index, hence the - 1.
            out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
        }
    }
    const image::Part part = image::readPart(source, 0);
    EXPECT_TRUE((part.data == image::Window{-3, -2, 70, 53}));
    for (const auto& [name, bytes] : first.channels)
        EXPECT_EQ(channelBytes(part, name), bytes) << name;
    image::writeFile(copy, {&part});
    Imf::MultiPartInputFile lines(copy.c_str());
    EXPECT_FALSE(lines.header(0).hasTileDescription());
    // Both buffers come from the interface, so they share one layout and can be compared whole.
    EXPECT_EQ(image::readPart(copy, 0).pixels, part.pixels);
}

// The other formats get an OpenEXR file's texts, the standard ones under
// their own names, and none of its typed values; their texts come back into
// OpenEXR under its names.
TEST(ExrImageIO, TextsCrossToOtherFormatsAndBack)
{
    TempDir dir;
    Imf::Header header(4, 3);
    for (const char* name : {"R", "G", "B"})
        header.channels().insert(name, Imf::Channel(Imf::HALF));
    Imf::addComments(header, "first light");
    // A matrix stands for the typed values here. The check on the PNG's attributes looks for its
    // name.
    Imf::addWorldToCamera(header, Imath::M44f());
    header.insert("shot:name", Imf::StringAttribute("sq010_sh020"));
    header.setType(Imf::SCANLINEIMAGE);
    Pixels pixels = patterned(header, 5);
    {
        Imf::MultiPartOutputFile out(dir.file("in.exr").c_str(), &header, 1);
        Imf::OutputPart part(out, 0);
        part.setFrameBuffer(frameOf(pixels));
        part.writePixels(3);
    }
    const image::Part exr = image::readPart(dir.file("in.exr"), 0);
    image::Part bytes = exr;
    // The name of an OpenEXR compression would otherwise go along to the PNG, and a format may
    // refuse one it does not have.
    bytes.compression.clear();
    for (image::Channel& channel : bytes.channels)
        channel.type = image::PixelType::uint8;
    // Comes after the change of type, because pixelBytes() follows from the channels: 12 pixels of
    // three uint8 channels are 36 bytes.
    bytes.pixels.assign(bytes.pixelCount() * bytes.pixelBytes(), 0x80);
    // A description made for the output gives way to the one the input
    // brought.
    bytes.setText("ImageDescription", "made for it");
    image::writeFile(dir.file("out.png"), {&bytes});

    image::Part png = image::readPart(dir.file("out.png"), 0);
    EXPECT_EQ(png.text("ImageDescription"), "first light");
    EXPECT_EQ(png.text("shot:name"), "sq010_sh020");
    for (const image::Attribute& attribute : png.attributes)
        EXPECT_NE(attribute.name, "worldToCamera");

    // Added under the name the other formats use, to be looked for as OpenEXR's owner after the
    // way back.
    png.setText("Copyright", "studio");
    for (image::Channel& channel : png.channels)
        channel.type = image::PixelType::half;
    // The buffer is sized anew for half channels, now 12 * 6 = 72 bytes. The values do not matter,
    // as only the header is looked at from here on.
    png.pixels.assign(png.pixelCount() * png.pixelBytes(), 0);
    image::writeFile(dir.file("back.exr"), {&png});
    Imf::MultiPartInputFile back(dir.file("back.exr").c_str());
    const Imf::Header& got = back.header(0);
    ASSERT_TRUE(Imf::hasComments(got));
    EXPECT_EQ(Imf::commentsAttribute(got).value(), "first light");
    ASSERT_TRUE(Imf::hasOwner(got));
    EXPECT_EQ(Imf::ownerAttribute(got).value(), "studio");
    EXPECT_EQ(got.typedAttribute<Imf::StringAttribute>("shot:name").value(), "sq010_sh020");
    ASSERT_TRUE(Imf::hasCapDate(got)) << "a file says when it was made";
    // A date written as "2026:01:02 03:04:05" has 19 characters.
    EXPECT_EQ(Imf::capDateAttribute(got).value().size(), 19u) << Imf::capDateAttribute(got).value();
    // A text that came back under OpenEXR's name must not be there a second time under the other
    // formats' name.
    for (const char* absent : {"ImageDescription", "Copyright", "oiio:ColorSpace"})
        EXPECT_EQ(got.find(absent), got.end()) << absent;
    // OpenEXR's pixels are linear light, as its files need not say.
    EXPECT_EQ(image::declaredColorSpace(image::readHeader(dir.file("back.exr")).parts.front()), "Linear");
}

} // namespace
