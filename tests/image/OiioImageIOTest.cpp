#include "host/image/ImageIO.h"
#include "host/image/StderrFilter.h"
#include "tests/support/TempDir.h"

#include <OpenImageIO/imageio.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace {

namespace image = host::image;

// Values that an 8-bit file cannot hold exactly, plus the awkward floats.
image::Image floatPicture(int channels)
{
    image::Image picture{5, 3, channels, {}};
    const float values[] = {0.1f, -2.5f, 1e-30f, 65504.5f, 3.14159265f, 0.0f, -0.0f, 1.0f / 3.0f, 7e7f};
    for (int i = 0; i < 5 * 3 * channels; ++i)
        picture.pixels.push_back(values[i % 9] * static_cast<float>(1 + i));
    return picture;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error's message, which must name the file.
std::string errorOf(const std::function<void()>& action, const std::string& path)
{
    try {
        action();
    } catch (const image::ImageError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        return message;
    }
    ADD_FAILURE() << "no error for " << path;
    return {};
}

TEST(ImageIO, FloatFormatsRoundTripExactly)
{
    TempDir dir;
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
    EXPECT_EQ(image::readInfo(dir.file("a.exr")).format, "openexr");
    EXPECT_EQ(image::readInfo(dir.file("a.tif")).format, "tiff");
}

TEST(ImageIO, FloatFormatsByExtension)
{
    for (const char* path : {"x.exr", "x.tif", "x.TIFF", "dir.png/x.hdr", "x.pfm"})
        EXPECT_TRUE(image::isFloatFormat(path)) << path;
    for (const char* path : {"x.png", "x.jpg", "x.exr.png", "exr", "x", "x.tga"})
        EXPECT_FALSE(image::isFloatFormat(path)) << path;
}

TEST(ImageIO, EightBitFilesMapToValueOver255)
{
    TempDir dir;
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
    image::write(dir.file("odd.png"), odd);
    EXPECT_EQ(image::read(dir.file("odd.png")).pixels, (std::vector<float>{0.0f, 1.0f, 0.0f, 128.0f / 255.0f, 0.0f}));

    // 16-bit files map to value / 65535.
    OIIO::ImageSpec header(2, 1, 1, OIIO::TypeDesc::UINT16);
    const uint16_t words[] = {1, 65535};
    auto out = OIIO::ImageOutput::create(dir.file("deep.png"));
    ASSERT_TRUE(out && out->open(dir.file("deep.png"), header) && out->write_image(OIIO::TypeDesc::UINT16, words));
    out->close();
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
        EXPECT_EQ(image::read(dir.file(name)).pixels,
                  (std::vector<float>{204 / 255.0f, 128 / 255.0f, 1.0f, 128 / 255.0f, 1.0f, 51 / 255.0f, 0.0f, 0.0f}))
            << name;
    }

    // A PNG from elsewhere reads as its stored bytes.
    const uint8_t bytes[] = {200, 100, 50, 64};
    OIIO::ImageSpec header(1, 1, 4, OIIO::TypeDesc::UINT8);
    header.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(dir.file("straight.png"));
    ASSERT_TRUE(out && out->open(dir.file("straight.png"), header) && out->write_image(OIIO::TypeDesc::UINT8, bytes));
    out->close();
    EXPECT_EQ(image::read(dir.file("straight.png")).pixels,
              (std::vector<float>{200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 64 / 255.0f}));
}

TEST(ImageIO, FormatsWithoutAlphaGetTheColourChannels)
{
    TempDir dir;
    const image::Image rgba{1, 1, 4, {0.5f, 0.25f, 1.0f, 0.1f}};
    image::write(dir.file("x.hdr"), rgba);
    const image::Image back = image::read(dir.file("x.hdr"));
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.pixels, (std::vector<float>{0.5f, 0.25f, 1.0f})) << "RGBE holds these exactly";
    image::write(dir.file("x.jpg"), rgba);
    EXPECT_EQ(image::readInfo(dir.file("x.jpg")).channels, 3);
}

TEST(ImageIO, WriteReplacesAtomically)
{
    TempDir dir;
    const std::string path = dir.file("out.exr");
    image::write(path, floatPicture(4));
    image::write(path, floatPicture(3));
    EXPECT_EQ(image::read(path).channels, 3) << "an existing file is replaced";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.exr"}) << "no temporary file is left";

    // A picture that cannot be written leaves the old file as it was.
    const std::string before = readBytes(path);
    const image::Image broken{5, 3, 4, std::vector<float>(7)};
    errorOf([&] { image::write(path, broken); }, path);
    const image::Image none{0, 0, 4, {}};
    errorOf([&] { image::write(path, none); }, path);
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.exr"});
}

TEST(ImageIO, FailedWriteLeavesNoFile)
{
    TempDir dir;
    // The format writer refuses the picture only once the file is open:
    // a 5-channel picture is more than PNG holds.
    const std::string path = dir.file("five.png");
    const image::Image five{2, 2, 5, std::vector<float>(20, 0.5f)};
    const std::string message = errorOf([&] { image::write(path, five); }, path);
    EXPECT_TRUE(dir.entries().empty()) << message;

    const std::string existing = dir.file("keep.png");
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
    std::filesystem::create_directory(dir.file("taken.exr"));
    errorOf([&] { image::write(dir.file("taken.exr"), picture); }, dir.file("taken.exr"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.exr"});
}

TEST(ImageIO, LayersBecomeNamedExrChannels)
{
    TempDir dir;
    const image::Image rgba = floatPicture(4);
    const image::Image lights = floatPicture(3);
    image::Image shadows = floatPicture(3);
    for (float& v : shadows.pixels)
        v = -v;
    const std::string path = dir.file("layers.exr");
    image::writeLayers(path, {{"", &rgba}, {"Norvane Glare Lights", &lights}, {"Norvane Glare Shadows", &shadows}});

    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in);
    const OIIO::ImageSpec header = in->spec();
    ASSERT_EQ(header.nchannels, 10);
    EXPECT_EQ(header.format, OIIO::TypeDesc::FLOAT);
    // Channels come back by name, whatever order the file keeps them in.
    auto channel = [&](const std::string& name, int pixel) {
        const int index = header.channelindex(name);
        EXPECT_GE(index, 0) << name;
        std::vector<float> all(static_cast<std::size_t>(header.width) * header.height * header.nchannels);
        in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::FLOAT, all.data());
        return all[static_cast<std::size_t>(pixel) * header.nchannels + index];
    };
    for (int pixel : {0, 7, 14}) {
        EXPECT_EQ(channel("R", pixel), rgba.pixels[pixel * 4 + 0]);
        EXPECT_EQ(channel("A", pixel), rgba.pixels[pixel * 4 + 3]);
        EXPECT_EQ(channel("Norvane Glare Lights.R", pixel), lights.pixels[pixel * 3 + 0]);
        EXPECT_EQ(channel("Norvane Glare Lights.B", pixel), lights.pixels[pixel * 3 + 2]);
        EXPECT_EQ(channel("Norvane Glare Shadows.G", pixel), shadows.pixels[pixel * 3 + 1]);
    }
    EXPECT_LT(header.channelindex("Norvane Glare Lights.A"), 0);
    in->close();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"layers.exr"});

    const image::Image small{2, 2, 3, std::vector<float>(12)};
    const std::string bad = dir.file("bad.exr");
    errorOf([&] { image::writeLayers(bad, {{"", &rgba}, {"small", &small}}); }, bad);
    errorOf([&] { image::writeLayers(bad, {{"a", &lights}, {"a", &lights}}); }, bad);
    errorOf([&] { image::writeLayers(bad, {{"a", nullptr}}); }, bad);
    errorOf([&] { image::writeLayers(bad, {}); }, bad);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"layers.exr"});
}

// A library message that starts with the file's name reads on after the
// name is taken out of it, with nothing left dangling.
TEST(ImageIO, LibraryMessagesReadWithoutTheFileName)
{
    TempDir dir;
    writeBytes(dir.file("text.exr"), "just some words, not a picture\n");
    const std::string message = errorOf([&] { image::read(dir.file("text.exr")); }, dir.file("text.exr"));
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
        writeBytes(dir.file(cut), whole.substr(0, whole.size() * 3 / 4));
        bad.push_back({dir.file(cut), "truncated"});
        // Damage past the header, in the compressed pixel data, keeping the
        // file's end as it was.
        std::string damaged = whole;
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
    for (const char* name : {"missing.exr", "empty.png", "notes.txt"}) {
        errorOf([&] { image::readInfo(dir.file(name)); }, dir.file(name));
    }
}

} // namespace

namespace {

// Lines other than the library's, written while the filter lives (another
// part of the tool reporting meanwhile), come out whole and in order; a last
// line without its newline too.
TEST(StderrFilter, DropsTheLibrarysLinesAndPassesTheRest)
{
    testing::internal::CaptureStderr();
    {
        const host::image::StderrFilter quiet("libpng ");
        std::fputs("libpng error: IDAT: CRC error\nkept first\n", stderr);
        std::fputs(" libpng not at the start\nlibpng warning: iCCP\nkept last", stderr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kept first\n libpng not at the start\nkept last");
}

} // namespace
