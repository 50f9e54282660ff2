/*
 * Writes pictures into a temporary directory, reads them back through host::image and compares
 * pixels, headers, error messages and the directory's listing. The tests work at two levels:
 * write, read and readInfo carry an Image of interleaved floats, while writeFile, readHeader and
 * readPart carry Parts, raw bytes with typed channels, windows and attributes. Parts for the
 * second level mostly come from patterned, which fills them with values that show a swap of pixels
 * or channels. Calls expected to fail go through errorOf, which checks that the message begins
 * with the path and returns it for a closer look. The last test stands apart and checks what a
 * StderrFilter lets through.
 */
#include "host/image/ImageIO.h"
#include "host/image/StderrFilter.h"
#include "tests/image/ImageTestFiles.h"
#include "tests/support/TempDir.h"

#include <Imath/half.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

namespace image = host::image;
using imagetest::errorOf;
using imagetest::readBytes;
using imagetest::writeBytes;

// The pictures of these tests are 5 x 3.
image::Image floatPicture(int channels) { return imagetest::floatPicture(5, 3, channels); }

// Equality is exact, so storing the pixels as half anywhere on the way would fail: the value at
// index 3 is 65504.5 * 4 = 262018, past half's largest, 65504, and 1e-30 would become 0.
TEST(ImageIO, FloatFormatsRoundTripExactly)
{
    TempDir dir;
    // The upper-case name shows that the extension's case does not matter. Within one name the
    // four-channel picture replaces the three-channel one, so the second pass also reads a file
    // that was written over another.
    for (const char* name : {"a.exr", "a.tif", "a.tiff", "a.EXR"}) {
        for (int channels : {3, 4}) {
            const image::Image picture = floatPicture(channels);
            const std::string path = dir.file(name);
            image::write(path, picture);
            const image::Image back = image::read(path);
            EXPECT_EQ(back.width, 5);
            EXPECT_EQ(back.height, 3);
            EXPECT_EQ(back.channels, channels);
            EXPECT_EQ(back.pixels, picture.pixels) << name;

            const image::ImageInfo info = image::readInfo(path);
            EXPECT_EQ(info.width, 5);
            EXPECT_EQ(info.height, 3);
            EXPECT_EQ(info.channels, channels);
            EXPECT_TRUE(info.isFloat) << name;
        }
    }
    // The format is named after the kind of file and not its extension: both a.tif and a.tiff hold
    // "tiff".
    EXPECT_EQ(image::readInfo(dir.file("a.exr")).format, "openexr");
    EXPECT_EQ(image::readInfo(dir.file("a.tif")).format, "tiff");
}

TEST(ImageIO, FloatFormatsByExtension)
{
    // None of these files exists, so the answer has to come from the name alone. In
    // "dir.png/x.hdr" the folder's extension must not count.
    for (const char* path : {"x.exr", "x.tif", "x.TIFF", "dir.png/x.hdr", "x.pfm"})
        EXPECT_TRUE(image::isFloatFormat(path)) << path;
    // Only the last extension decides, so "x.exr.png" is a PNG, and "exr" without a dot is a bare
    // name with no extension.
    for (const char* path : {"x.png", "x.jpg", "x.exr.png", "exr", "x", "x.tga"})
        EXPECT_FALSE(image::isFloatFormat(path)) << path;
}

TEST(ImageIO, EightBitFilesMapToValueOver255)
{
    TempDir dir;
    // One pixel for each of the 256 levels an 8-bit channel has. Level v goes in as v / 255 and
    // must come back as the same float, so a colour curve applied on either way would show in the
    // levels between 0 and 255.
    image::Image ramp{256, 1, 3, {}};
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c)
            ramp.pixels.push_back(static_cast<float>(v) / 255.0f);
    for (const char* name : {"ramp.png", "ramp.tga"}) {
        image::write(dir.file(name), ramp);
        const image::Image back = image::read(dir.file(name));
        EXPECT_EQ(back.pixels, ramp.pixels) << name;
        EXPECT_FALSE(image::readInfo(dir.file(name)).isFloat);
    }

    // Out-of-range and odd values are clamped and rounded to the nearest step.
    const image::Image odd{5, 1, 1, {-1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.499f / 255.0f}};
    // In steps of 1/255, 0.5 is 127.5 and goes up to 128, while 0.499 falls to 0. NaN has no
    // nearest step and is expected as 0.
    image::write(dir.file("odd.png"), odd);
    EXPECT_EQ(image::read(dir.file("odd.png")).pixels, (std::vector<float>{0.0f, 1.0f, 0.0f, 128.0f / 255.0f, 0.0f}));

    // 16-bit files map to value / 65535.
    image::Part words;
    words.data = words.display = {0, 0, 2, 1};
    words.channels = {{"Y", image::PixelType::uint16}};
    // The lowest step above zero and the highest value. The 1 would be lost if the samples passed
    // through eight bits, where 1/65535 rounds to 0.
    const uint16_t stored[] = {1, 65535};
    words.pixels.resize(sizeof stored);
    std::memcpy(words.pixels.data(), stored, sizeof stored);
    image::writeFile(dir.file("deep.png"), {&words});
    EXPECT_EQ(image::read(dir.file("deep.png")).pixels, (std::vector<float>{1.0f / 65535.0f, 1.0f}));
}

TEST(ImageIO, AlphaLeavesColourAsStored)
{
    TempDir dir;
    // Colour above alpha, as a premultiplied render never has and a straight
    // one often does: neither reading nor writing may scale it by alpha.
    const image::Image rgba{2, 1, 4, {204 / 255.0f, 0.5f, 1.0f, 128 / 255.0f, 1.0f, 0.2f, 0.0f, 0.0f}};
    image::write(dir.file("a.exr"), rgba);
    EXPECT_EQ(image::read(dir.file("a.exr")).pixels, rgba.pixels);
    for (const char* name : {"a.png", "a.tga"}) {
        image::write(dir.file(name), rgba);
        // 0.5 becomes 128 and 0.2 becomes 51, by rounding alone. Scaling by alpha would turn the
        // first 204 into 204 * 128 / 255, about 102, and the second pixel, whose alpha is 0, would
        // lose its colour altogether.
        EXPECT_EQ(image::read(dir.file(name)).pixels,
                  (std::vector<float>{204 / 255.0f, 128 / 255.0f, 1.0f, 128 / 255.0f, 1.0f, 51 / 255.0f, 0.0f, 0.0f}))
            << name;
    }

    // A PNG whose bytes are stored as they are reads as those bytes.
    image::Part straight;
    straight.data = straight.display = {0, 0, 1, 1};
    for (const char* name : {"R", "G", "B", "A"})
        straight.channels.push_back({name, image::PixelType::uint8});
    // Red, green and alpha are chosen so that a scaling shows: 200 * 64 / 255 is about 50, far
    // from the 200 that must come back.
    straight.pixels = {200, 100, 50, 64};
    image::writeFile(dir.file("straight.png"), {&straight});
    EXPECT_EQ(image::read(dir.file("straight.png")).pixels,
              (std::vector<float>{200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 64 / 255.0f}));
}

TEST(ImageIO, FormatsWithoutAlphaGetTheColourChannels)
{
    TempDir dir;
    // RGBE keeps one exponent per pixel, set by the largest channel. With 1.0 as 128/256 * 2, the
    // others are 64/256 * 2 and 32/256 * 2, so all three have whole mantissas and can be compared
    // exactly. The alpha of 0.1 has no place in the file.
    const image::Image rgba{1, 1, 4, {0.5f, 0.25f, 1.0f, 0.1f}};
    image::write(dir.file("x.hdr"), rgba);
    const image::Image back = image::read(dir.file("x.hdr"));
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.pixels, (std::vector<float>{0.5f, 0.25f, 1.0f})) << "RGBE holds these exactly";
    // JPEG is lossy, so only the channel count is compared here, not the pixels.
    image::write(dir.file("x.jpg"), rgba);
    EXPECT_EQ(image::readInfo(dir.file("x.jpg")).channels, 3);
}

TEST(ImageIO, WriteReplacesAtomically)
{
    TempDir dir;
    const std::string path = dir.file("out.exr");
    image::write(path, floatPicture(4));
    // The second picture has fewer channels than the first, so the count read back tells which of
    // the two the file holds.
    image::write(path, floatPicture(3));
    EXPECT_EQ(image::read(path).channels, 3) << "an existing file is replaced";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.exr"}) << "no temporary file is left";

    // A picture that cannot be written leaves the old file as it was.
    const std::string before = readBytes(path);
    // A 5 x 3 picture of 4 channels needs 60 floats and this one has 7. It must be refused before
    // the missing ones are read.
    const image::Image broken{5, 3, 4, std::vector<float>(7)};
    errorOf([&] { image::write(path, broken); }, path);
    const image::Image none{0, 0, 4, {}};
    errorOf([&] { image::write(path, none); }, path);
    // The bytes are compared, not the pixels, so even a rewrite with the same picture but a
    // different header would show.
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.exr"});
}

TEST(ImageIO, FailedWriteLeavesNoFile)
{
    TempDir dir;
    // The format writer refuses the picture only once the file is open:
    // a 5-channel picture is more than PNG holds.
    const std::string path = dir.file("five.png");
    // 2 * 2 * 5 = 20 values, so the picture agrees with its own size and the refusal is due to the
    // channel count, not to missing pixels.
    const image::Image five{2, 2, 5, std::vector<float>(20, 0.5f)};
    const std::string message = errorOf([&] { image::write(path, five); }, path);
    EXPECT_TRUE(dir.entries().empty()) << message;

    const std::string existing = dir.file("keep.png");
    // The old content need not be a picture. Opening the target itself for writing would already
    // have emptied it by the time the format refuses.
    writeBytes(existing, "precious");
    errorOf([&] { image::write(existing, five); }, existing);
    EXPECT_EQ(readBytes(existing), "precious");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.png"});
}

TEST(ImageIO, WriteErrorsNameTheFileAndTheReason)
{
    TempDir dir;
    const image::Image picture = floatPicture(3);
    const std::string noFolder = dir.file("missing/out.exr");
    EXPECT_NE(errorOf([&] { image::write(noFolder, picture); }, noFolder).find("folder"), std::string::npos);
    const std::string unknown = dir.file("out.nosuchformat");
    EXPECT_NE(errorOf([&] { image::write(unknown, picture); }, unknown).find("format"), std::string::npos);
    // A folder holds the target's name, so the finished file cannot take its place. The listing
    // below shows that the folder stays and that nothing is left beside it.
    std::filesystem::create_directory(dir.file("taken.exr"));
    errorOf([&] { image::write(dir.file("taken.exr"), picture); }, dir.file("taken.exr"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.exr"});
}

// A library message that starts with the file's name reads on after the
// name is taken out of it, with nothing left dangling.
TEST(ImageIO, LibraryMessagesReadWithoutTheFileName)
{
    TempDir dir;
    writeBytes(dir.file("text.exr"), "just some words, not a picture\n");
    const std::string message = errorOf([&] { image::read(dir.file("text.exr")); }, dir.file("text.exr"));
    // Taking the name out from inside parentheses could leave either a space after the opening one
    // or an empty pair.
    EXPECT_EQ(message.find("( "), std::string::npos) << message;
    EXPECT_EQ(message.find("()"), std::string::npos) << message;
    EXPECT_NE(message.find("(not an OpenEXR file)"), std::string::npos) << message;
}

TEST(ImageIO, BadFilesGiveErrorsNamingTheFile)
{
    TempDir dir;
    const image::Image picture = floatPicture(4);
    image::write(dir.file("good.exr"), picture);
    image::write(dir.file("good.tif"), picture);
    image::Image big{64, 64, 3, std::vector<float>(64 * 64 * 3, 0.5f)};
    image::write(dir.file("good.png"), big);

    std::vector<std::pair<std::string, std::string>> bad; // path, word the reason contains
    bad.push_back({dir.file("missing.exr"), "no such file"});
    bad.push_back({dir.path().string(), "folder"});
    writeBytes(dir.file("empty.png"), "");
    bad.push_back({dir.file("empty.png"), "empty"});
    writeBytes(dir.file("notes.txt"), "just some words, not a picture\n");
    bad.push_back({dir.file("notes.txt"), "known format"});
    writeBytes(dir.file("text.png"), "just some words, not a picture\n");
    bad.push_back({dir.file("text.png"), ""});
    for (const char* name : {"good.exr", "good.tif", "good.png"}) {
        const std::string whole = readBytes(dir.file(name));
        const std::string cut = std::string("cut-") + name;
        // Only the first three quarters of the bytes are kept: a file of 4000 bytes is cut to
        // 3000, with the header at its start intact.
        writeBytes(dir.file(cut), whole.substr(0, whole.size() * 3 / 4));
        bad.push_back({dir.file(cut), "truncated"});
        // Damage past the header, in the compressed pixel data, keeping the
        // file's end as it was.
        std::string damaged = whole;
        // Changes every third byte from the middle on and stops 16 bytes short of the end: in a
        // file of 1000 bytes, 500, 503 and so on to 983. XOR with a nonzero value changes each
        // byte it meets, and the length stays the same, so a check of the size cannot find the
        // damage. Adding 16 to i, rather than taking it from the unsigned size, cannot wrap around
        // for a tiny file.
        for (std::size_t i = damaged.size() / 2; i + 16 < damaged.size(); i += 3)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        const std::string broken = std::string("corrupt-") + name;
        writeBytes(dir.file(broken), damaged);
        bad.push_back({dir.file(broken), ""});
    }

    for (const auto& [path, reason] : bad) {
        const std::string message = errorOf([&] { image::read(path); }, path);
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
    // These have no header to read, so readInfo must fail as well. The cut and damaged files keep
    // the beginning of theirs and are not asked of it here.
    for (const char* name : {"missing.exr", "empty.png", "notes.txt"}) {
        errorOf([&] { image::readInfo(dir.file(name)); }, dir.file(name));
    }
}

// ---- whole files ---------------------------------------------------------

// A part whose every byte differs from its neighbours', so that any
// reordering or conversion shows.
image::Part patterned(std::vector<image::Channel> channels, image::Window data, image::Window display, int seed)
{
    image::Part part;
    part.data = data;
    part.display = display;
    part.channels = std::move(channels);
    // The windows and channels must be set by now, since the buffer's size is worked out from
    // them.
    part.pixels.resize(part.pixelCount() * part.pixelBytes());
    std::vector<float> values(part.pixelCount());
    for (std::size_t c = 0; c < part.channels.size(); ++c) {
        // With seed 1, the first two pixels of channel 0 get 1/61 and 8/61, and channel 1 starts
        // at 14/61. The step of 7 shares no factor with 97, so a value comes round again only
        // after 97 pixels. The seed keeps two parts of one file from holding the same picture.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>((i * 7 + c * 13 + static_cast<std::size_t>(seed)) % 97) / 61.0f;
        image::writeChannel(part, static_cast<int>(c), values.data(), 1);
    }
    return part;
}

TEST(ImageIO, PartsKeepWindowsTypesCompressionAndAttributes)
{
    TempDir dir;
    using T = image::PixelType;
    // Mixes 2-byte and 4-byte channels, and gives data and display different windows. The utility
    // part below has a data window that starts at negative coordinates, so an origin forced to
    // zero or a window clipped to the display would show.
    image::Part beauty = patterned(
        {{"R", T::half}, {"G", T::half}, {"B", T::half}, {"A", T::half}, {"Z", T::float32}, {"id", T::uint32}},
        {5, 4, 30, 20}, {0, 0, 40, 30}, 1);
    beauty.name = "beauty";
    beauty.pixelAspect = 2.0f;
    beauty.compression = "piz";
    beauty.setText("shot:name", "sq010_sh020");
    image::Part utility = patterned({{"P.x", T::float32}, {"P.y", T::float32}}, {-4, -3, 48, 36}, {0, 0, 40, 30}, 2);
    utility.name = "utility";
    utility.compression = "zip";
    utility.pixelAspect = 2.0f; // the parts of one file share it
    const std::string path = dir.file("parts.exr");
    image::writeFile(path, {&beauty, &utility});

    const image::FileHeader header = image::readHeader(path);
    EXPECT_EQ(header.format, "openexr");
    ASSERT_EQ(header.parts.size(), 2u);
    const image::Part* written[] = {&beauty, &utility};
    for (int p = 0; p < 2; ++p) {
        const image::Part& expected = *written[p];
        const image::Part& got = header.parts[static_cast<std::size_t>(p)];
        EXPECT_EQ(got.name, expected.name);
        EXPECT_TRUE(got.data == expected.data) << p;
        EXPECT_TRUE(got.display == expected.display) << p;
        EXPECT_EQ(got.pixelAspect, expected.pixelAspect) << p;
        EXPECT_EQ(got.compression, expected.compression) << p;
        // Stops the test on a mismatch, because the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(got.channels.size(), expected.channels.size()) << p;
        for (std::size_t c = 0; c < got.channels.size(); ++c) {
            // Comparing types by index holds although the file's order differs: R, G, B, A, Z, id
            // is sorted to A, B, G, R, Z, id, and both read as four halves, a float and a uint32.
            // A channel added above must keep the two sequences alike.
            EXPECT_EQ(got.channels[c].type, expected.channels[c].type) << got.channels[c].name;
            // OpenEXR stores channels sorted by name.
            EXPECT_GE(expected.find(got.channels[c].name), 0) << got.channels[c].name;
        }
        const image::Part pixels = image::readPart(path, p);
        for (std::size_t c = 0; c < expected.channels.size(); ++c) {
            // Finds the channel by name, as its place within the pixel may differ between the two
            // parts. A beauty pixel takes 4 * 2 + 4 + 4 = 16 bytes, with R at byte 0 as written
            // but at byte 6 in name order. The raw bytes are compared, so no conversion to float
            // can hide a change.
            const int at = pixels.find(expected.channels[c].name);
            const std::size_t size = image::sizeOf(expected.channels[c].type);
            for (std::size_t i = 0; i < expected.pixelCount(); ++i)
                ASSERT_EQ(
                    std::memcmp(&pixels.pixels[i * pixels.pixelBytes() + pixels.offsetOf(at)],
                                &expected.pixels[i * expected.pixelBytes() + expected.offsetOf(static_cast<int>(c))],
                                size),
                    0)
                    << expected.channels[c].name << " pixel " << i;
        }
    }
    EXPECT_EQ(header.parts[0].text("shot:name"), "sq010_sh020");

    // Read back and written again, the attributes go along as they came.
    image::Part again = image::readPart(path, 0);
    const std::string copy = dir.file("copy.exr");
    image::writeFile(copy, {&again});
    const image::Part copied = image::readHeader(copy).parts.front();
    EXPECT_EQ(copied.text("shot:name"), "sq010_sh020");
    // An equal count shows that the second trip neither dropped an attribute nor added one.
    EXPECT_EQ(copied.attributes.size(), again.attributes.size());
}

TEST(ImageIO, FormatsRefuseWhatTheyCannotHold)
{
    TempDir dir;
    using T = image::PixelType;
    const image::Part rgba =
        patterned({{"R", T::uint8}, {"G", T::uint8}, {"B", T::uint8}, {"A", T::uint8}}, {0, 0, 4, 3}, {0, 0, 4, 3}, 0);
    // Only the channel list grows. The buffer still holds 4 * 3 * 4 = 48 bytes, so the refusal has
    // to come from the list, before any pixel is fetched.
    image::Part five = rgba;
    five.channels.push_back({"Z", T::uint8});
    // One part serves two cases: EXR gives each channel its own type and takes it, while TIFF is
    // expected to refuse it.
    image::Part mixed =
        patterned({{"R", T::float32}, {"G", T::half}, {"B", T::float32}}, {0, 0, 4, 3}, {0, 0, 4, 3}, 0);
    image::Part bytesInExr = rgba;
    image::Part unknownCompression = mixed;
    unknownCompression.compression = "lzw";
    struct Case {
        const char* file;
        std::vector<const image::Part*> parts;
        const char* reason; // empty: written
    };
    const Case cases[] = {
        {"a.png", {&rgba}, ""},
        {"a.jpg", {&rgba}, ""}, // alpha is dropped where the format has none
        {"b.png", {&five}, "the format holds 4 channels at most, and there are 5 to copy (R, G, B, A, Z)"},
        {"c.png", {&rgba, &rgba}, "the format holds one part, and there are 2 to copy"},
        {"d.exr", {&bytesInExr}, "the format cannot hold the uint8 channel R"},
        {"e.tif", {&mixed}, "the format holds one pixel type per part, and the channels mix float and half"},
        {"f.exr", {&unknownCompression}, "the format has no compression \"lzw\""},
        {"g.exr", {&mixed}, ""},
        {"h.xyz", {&rgba}, "no image format is known for the extension \".xyz\""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.file);
        // Searching backwards from position 0 can match only at the start, so the reason may be
        // followed by more text. refusal gives its answer as a string, and the branches below
        // check that writeFile agrees with it, by writing the file or by throwing and leaving
        // none.
        EXPECT_EQ(image::refusal(path, c.parts).rfind(c.reason, 0), 0u)
            << c.file << ": " << image::refusal(path, c.parts);
        if (std::string(c.reason).empty()) {
            image::writeFile(path, c.parts);
            EXPECT_TRUE(std::filesystem::exists(path)) << c.file;
        } else {
            EXPECT_THROW(image::writeFile(path, c.parts), image::ImageError) << c.file;
            EXPECT_FALSE(std::filesystem::exists(path)) << c.file;
        }
    }
    EXPECT_EQ(image::readHeader(dir.file("a.jpg")).parts.front().channels.size(), 3u);
    // Of the nine cases these three are written, listed in name order.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.jpg", "a.png", "g.exr"})) << "no temporary file left";
}

// TIFF keeps half pixels as float: the values as they were, every row of
// them, read from the half buffer as half.
TEST(ImageIO, HalfPartsGoIntoTiffWithTheirValues)
{
    TempDir dir;
    using T = image::PixelType;
    const image::Part part =
        patterned({{"R", T::half}, {"G", T::half}, {"B", T::half}, {"A", T::half}}, {0, 0, 64, 48}, {0, 0, 64, 48}, 4);
    const std::string path = dir.file("half.tif");
    image::writeFile(path, {&part});
    const image::Part back = image::readPart(path, 0);
    ASSERT_EQ(back.pixelCount(), part.pixelCount());
    std::vector<float> expected(part.pixelCount()), got(part.pixelCount());
    for (int c = 0; c < 4; ++c) {
        // Both sides are read out as float, whatever type they are stored in. The part's values
        // were already rounded to half when it was filled, and a float holds every half exactly,
        // so equality can be asked for.
        image::readChannel(part, c, expected.data(), 1);
        image::readChannel(back, back.find(part.channels[static_cast<std::size_t>(c)].name), got.data(), 1);
        EXPECT_EQ(got, expected) << part.channels[static_cast<std::size_t>(c)].name;
    }
}

TEST(ImageIO, PfmIsWrittenAsFloatRowsBottomUp)
{
    TempDir dir;
    image::Part part = patterned({{"R", image::PixelType::float32},
                                  {"G", image::PixelType::float32},
                                  {"B", image::PixelType::float32},
                                  {"A", image::PixelType::float32}},
                                 {0, 0, 5, 3}, {0, 0, 5, 3}, 3);
    const std::string path = dir.file("out.pfm");
    image::writeFile(path, {&part});
    const image::Image back = image::read(path);
    // PFM has no place for alpha, so three of the four channels come back. These checks also stop
    // the test before the loop below could index past the end of the pixels.
    ASSERT_EQ(back.channels, 3);
    ASSERT_EQ(back.width, 5);
    ASSERT_EQ(back.height, 3);
    std::vector<float> expected(part.pixelCount());
    for (int c = 0; c < 3; ++c) {
        image::readChannel(part, c, expected.data(), 1);
        // A wrong row order shows here: with seed 3, red is 3/61 in pixel 0 but 73/61 in pixel 10,
        // where the bottom row starts.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(back.pixels[i * 3 + static_cast<std::size_t>(c)], expected[i]) << c << " " << i;
    }
}

TEST(ImageIO, HalvesRoundAsImathDoes)
{
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 200000; ++i) {
        uint32_t word = bits(random);
        float value;
        // Random bits, rather than random values, reach all exponents: numbers too large for a
        // half, ones that fall to zero and ones that land among its denormals.
        std::memcpy(&value, &word, sizeof value);
        if (std::isnan(value))
            continue;
        // Compares bit patterns, so a zero with the wrong sign fails too. NaN is skipped above, as
        // its many patterns have no one rounded value.
        ASSERT_EQ(image::toHalf(value), Imath::half(value).bits()) << value;
    }
}

// sRGB to linear light: the curve of the sRGB standard on the colour of
// every pixel, one pixel's alike whatever the pixel's layout, alpha left as
// it was.
TEST(ImageIO, ColourConversionLinearisesSrgbAndLeavesAlpha)
{
    ASSERT_TRUE(image::knowsColorSpace("sRGB"));
    EXPECT_FALSE(image::knowsColorSpace("no such space"));
    EXPECT_FALSE(image::knowsColorSpace(""));
    std::vector<float> rgba, rgb;
    for (int v = 0; v < 256; ++v) {
        // Three different values per pixel, so swapped channels show: v = 51 gives 0.2, 0.8 and
        // 0.1.
        for (float x : {v / 255.0f, (255 - v) / 255.0f, v / 510.0f})
            rgb.push_back(x);
        rgba.insert(rgba.end(), rgb.end() - 3, rgb.end());
        rgba.push_back(v / 1024.0f);
    }
    // convertColors works in place, so the input is kept for the formula and for the alpha check.
    const std::vector<float> stored = rgba;
    image::convertColors(rgba.data(), 256, 4, "sRGB", image::linearColorSpace());
    image::convertColors(rgb.data(), 256, 3, "sRGB", image::linearColorSpace());
    for (std::size_t x = 0; x < 256; ++x) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double v = stored[x * 4 + c];
            // The curve has two pieces, and the ramp crosses between them: 10/255 is about 0.0392
            // and is divided by 12.92, while 11/255, about 0.0431, takes the power.
            const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            ASSERT_NEAR(rgba[x * 4 + c], linear, 1e-5) << x << " " << c;
            // The formula is met within a tolerance, but the three- and four-channel results must
            // be equal to the last bit.
            ASSERT_EQ(rgba[x * 4 + c], rgb[x * 3 + c]) << x << " " << c;
        }
        ASSERT_EQ(rgba[x * 4 + 3], stored[x * 4 + 3]) << x;
    }
}

} // namespace

namespace {

// Lines other than the library's, written while the filter lives (another
// part of the tool reporting meanwhile), come out whole and in order; a last
// line without its newline too.
TEST(StderrFilter, DropsTheLibrarysLinesAndPassesTheRest)
{
    // The capture has to start before the filter is made and be read after it is gone, so that it
    // receives what the filter passes on.
    testing::internal::CaptureStderr();
    {
        // The inner scope ends the filter before the captured text is read. Only then is it
        // certain that "kept last" gets no newline and can be passed on as it is.
        const host::image::StderrFilter quiet("libpng ");
        // Two lines in a single write: the filter must judge line by line, dropping the first and
        // keeping the second. In the next write, the leading space keeps the first line from
        // matching the prefix.
        std::fputs("libpng error: IDAT: CRC error\nkept first\n", stderr);
        std::fputs(" libpng not at the start\nlibpng warning: iCCP\nkept last", stderr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kept first\n libpng not at the start\nkept last");
}

} // namespace
