// The built-in image back-end through the host's image interface: formats,
// named layers, errors that name the file, refusal of lying headers, atomic
// writes and paths that are not plain ASCII.
#include "host/image/Codecs.h"
#include "host/image/ImageIO.h"
#include "host/image/Tiff.h"
#include "tests/image/ImageTestFiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
namespace image = host::image;
using imagetest::errorOf;
using imagetest::floatPicture;
using imagetest::readBytes;
using imagetest::writeBytes;

// Holds the files of one test under the system's temporary folder. The folder carries the test's
// name, so the tests of this suite do not see one another's files. Two of these in one test would
// share a root, and the second constructor would delete what the first had written.
class Folder {
public:
    explicit Folder(const std::string& leaf = "")
    {
        // Test info exists only while a test is running, so an object of this class has to be made
        // inside a test body and not as a global.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("halvix-image-" + std::string(test->name()));
        // A run that was killed never reached the destructor. Clearing its remains first lets the
        // checks on entries() count from an empty folder.
        fs::remove_all(root_);
        // u8path reads the name as UTF-8 on every platform, where a plain path would take the
        // narrow string in the system's own encoding. root_ is kept beside path_ so that the
        // destructor removes the parent of the leaf too.
        path_ = leaf.empty() ? root_ : root_ / fs::u8path(leaf);
        fs::create_directories(path_);
    }
    ~Folder() { fs::remove_all(root_); }
    // An empty name gives the path of the folder itself, which the bad-file test uses as the case
    // of a folder passed in place of a picture.
    std::string file(const std::string& name) const { return (path_ / fs::u8path(name)).u8string(); }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_))
            names.push_back(entry.path().filename().u8string());
        // A directory iterator promises no order, so the names are sorted to compare with a fixed
        // list. Folders inside are listed by name but not entered.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path root_, path_;
};

// Appends one PNG chunk: length, four-letter type, data, checksum. The length counts the data
// alone, while the CRC runs over type and data together, which is why the two are joined in body
// first.
void appendChunk(std::string& png, const char* type, const std::string& data)
{
    // PNG numbers are big-endian, so the shifts go 24, 16, 8, 0 and the highest byte comes first.
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            png += char((v >> s) & 0xff);
    };
    be32(std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A PNG of grey samples of `depth` bits, one filter byte per row.
std::string greyPng(std::uint32_t width, std::uint32_t height, int depth, const std::vector<std::uint16_t>& samples)
{
    // Depth has to be 8 or 16, because samples are written as whole bytes and never packed, and
    // samples must hold width times height values.
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Filter type 0 leaves the row as it is, so the sample bytes can follow without any
        // prediction from their neighbours.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint16_t v = samples[y * width + x];
            // A 16-bit sample goes high byte first: 32768 becomes 0x80 0x00. At depth 8 only the
            // low byte is written.
            if (depth == 16)
                raw += char(v >> 8);
            raw += char(v & 0xff);
        }
    }
    // compressBound gives the largest size the packed data can take. size goes into compress as
    // the room available and comes out as the bytes used, and the resize below cuts the rest off.
    std::string packed(compressBound(uLong(raw.size())), '\0');
    uLongf size = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    packed.resize(size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            header += char((v >> s) & 0xff);
    // With the two sizes, the depth and the four zeros the header is 13 bytes long. It starts at
    // offset 16 of the file, after the 8-byte signature, the length and the type; the test that
    // patches a PNG relies on these places.
    header += char(depth);
    header.append(4, '\0'); // grey, deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    return png;
}

TEST(BuiltinImageIO, FloatFormatsRoundTripExactly)
{
    Folder dir;
    // The upper-case name checks that the extension is matched without regard to case. The three
    // channel counts write to the same path in turn, so each write also replaces a file of another
    // layout.
    for (const char* name : {"a.exr", "a.tif", "a.TIFF", "a.pfm"}) {
        for (int channels : {1, 3, 4}) {
            const image::Image p = floatPicture(5, 3, channels);
            const std::string path = dir.file(name);
            image::write(path, p);
            const image::Image back = image::read(path);
            // PFM has a grey and a colour form but none with alpha, so four channels go in and
            // three come back.
            const bool dropsAlpha = std::string(name) == "a.pfm" && channels == 4;
            ASSERT_EQ(back.channels, dropsAlpha ? 3 : channels) << name;
            EXPECT_EQ(back.width, 5);
            EXPECT_EQ(back.height, 3);
            // i walks the samples written and j those read. When alpha is dropped, i = 3, 7, 11
            // and so on are skipped and j stands still, so sample 4 of the source is compared with
            // sample 3 of the result.
            for (std::size_t i = 0, j = 0; i < p.pixels.size(); ++i) {
                if (!dropsAlpha || i % 4 != 3) {
                    ASSERT_EQ(back.pixels[j++], p.pixels[i]) << name << " " << i;
                }
            }
            const image::ImageInfo info = image::readInfo(path);
            EXPECT_EQ(info.width, 5);
            EXPECT_EQ(info.channels, back.channels);
            EXPECT_TRUE(info.isFloat) << name;
        }
    }
    EXPECT_EQ(image::readInfo(dir.file("a.exr")).format, "openexr");
    EXPECT_EQ(image::readInfo(dir.file("a.tif")).format, "tiff");
    EXPECT_EQ(image::readInfo(dir.file("a.pfm")).format, "pfm");

    // Channels beyond RGBA keep their places.
    const image::Image six = floatPicture(4, 2, 6);
    image::write(dir.file("six.exr"), six);
    EXPECT_EQ(image::read(dir.file("six.exr")).pixels, six.pixels);
}

TEST(BuiltinImageIO, IntegerFilesMapToValueOverMax)
{
    Folder dir;
    image::Image ramp{256, 1, 3, {}};
    // The expected values are formed by the same float division a reader of 8-bit files is held
    // to, v / 255, so the comparison can be exact and needs no tolerance.
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c)
            ramp.pixels.push_back(static_cast<float>(v) / 255.0f);
    image::write(dir.file("ramp.png"), ramp);
    EXPECT_EQ(image::read(dir.file("ramp.png")).pixels, ramp.pixels);
    EXPECT_FALSE(image::readInfo(dir.file("ramp.png")).isFloat);
    EXPECT_EQ(image::readInfo(dir.file("ramp.png")).format, "png");

    // One value per rule of the conversion to 8 bits: below 0 clamps to 0, above 1 clamps to 1,
    // NaN becomes 0, 0.5 * 255 = 127.5 rounds up to 128, and 0.499 of a step rounds down to 0.
    const image::Image odd{5, 1, 1, {-1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.499f / 255.0f}};
    image::write(dir.file("odd.png"), odd);
    EXPECT_EQ(image::read(dir.file("odd.png")).pixels, (std::vector<float>{0.0f, 1.0f, 0.0f, 128.0f / 255.0f, 0.0f}));

    // The samples show a loss of depth or swapped bytes: 1 would vanish in 8 bits, and 32768 read
    // low byte first would be 128.
    writeBytes(dir.file("deep.png"), greyPng(3, 1, 16, {1, 32768, 65535}));
    EXPECT_EQ(image::read(dir.file("deep.png")).pixels,
              (std::vector<float>{1.0f / 65535.0f, 32768.0f / 65535.0f, 1.0f}));
    EXPECT_EQ(image::readInfo(dir.file("deep.png")).channels, 1);
}

TEST(BuiltinImageIO, HdrKeepsTheColourChannels)
{
    Folder dir;
    // RGBE keeps one exponent per pixel, set by its largest channel. For the second pixel that is
    // 8, stored as 128 steps of 1/16, so 0.125 is 2 steps and survives. The alphas 0.1 and 1 have
    // no place in the format.
    const image::Image rgba{2, 1, 4, {0.5f, 0.25f, 1.0f, 0.1f, 8.0f, 0.0f, 0.125f, 1.0f}};
    image::write(dir.file("x.hdr"), rgba);
    const image::Image back = image::read(dir.file("x.hdr"));
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.pixels, (std::vector<float>{0.5f, 0.25f, 1.0f, 8.0f, 0.0f, 0.125f})) << "RGBE holds these exactly";
    const image::ImageInfo info = image::readInfo(dir.file("x.hdr"));
    EXPECT_EQ(info.format, "hdr");
    EXPECT_TRUE(info.isFloat);
}

// stb's HDR decoder reads zeros past the end of its data and loops for ever
// on a run or dump of length 0: every damaged scanline must be refused
// before it is handed over.
TEST(BuiltinImageIO, DamagedHdrScanlinesAreRefused)
{
    Folder dir;
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    // One run-length scanline of 16 pixels: per channel a run of 16.
    std::string line = "\x02\x02";
    // The line starts with the marker 2, 2 and its length in two bytes, high one first: 0x00 0x10
    // is 16. The zero is appended on its own because a zero inside a plain string literal would
    // end it.
    line += '\0';
    line += '\x10';
    // A count above 128 is a run of count - 128, so 0x90 repeats the next byte 16 times. All four
    // channels are then 0x80, which decodes to 128 * 2^(128 - 136) = 0.5, the value checked below.
    for (int channel = 0; channel < 4; ++channel)
        line += std::string("\x90\x80", 2);
    const std::string twoLines = header + "-Y 2 +X 16\n" + line + line;
    writeBytes(dir.file("good.hdr"), twoLines);
    const image::Image good = image::read(dir.file("good.hdr"));
    EXPECT_EQ(good.width, 16);
    EXPECT_EQ(good.height, 2);
    EXPECT_EQ(good.pixels[0], 0.5f);

    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // A line is 12 bytes: 4 of header, then 2 for each channel. Replacing bytes 4 and 5 therefore
    // changes the first channel only: count 0 is an empty dump, 0x80 an empty run, and 0x91 a run
    // of 17 in a line of 16. The 4 x 4 picture is too narrow for run lengths and would need 64
    // flat bytes, of which it has 20.
    const Case cases[] = {
        {"truncated", header + "-Y 2 +X 16\n" + line + line.substr(0, 7), "ends early"},
        {"no-scanlines", header + "-Y 8000 +X 8000\n", "ends early"},
        {"empty-dump", header + "-Y 1 +X 16\n" + line.substr(0, 4) + std::string("\0", 1) + line.substr(6), "RLE"},
        {"empty-run", header + "-Y 1 +X 16\n" + line.substr(0, 4) + std::string("\x80\x01", 2) + line.substr(6), "RLE"},
        {"run-past-the-line", header + "-Y 1 +X 16\n" + line.substr(0, 4) + std::string("\x91\x80", 2) + line.substr(6),
         "RLE"},
        {"flat-truncated", header + "-Y 4 +X 4\n" + std::string(20, '\x80'), "ends early"},
        {"flat-after-rle", header + "-Y 3 +X 16\n" + line + std::string(16, '\x80'), "ends early"},
        {"wrong-line-length", header + "-Y 1 +X 16\n" + std::string("\x02\x02\x00\x11", 4) + line.substr(4),
         "scanline length"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".hdr");
        writeBytes(path, c.bytes);
        EXPECT_NE(errorOf([&] { image::read(path); }, path).find(c.reason), std::string::npos) << c.name;
    }
}

TEST(BuiltinImageIO, ReadInfoNeedsTheHeaderOnly)
{
    Folder dir;
    const image::Image p = floatPicture(40, 30, 4);
    for (const char* name : {"cut.exr", "cut.png", "cut.pfm"}) {
        image::write(dir.file(name), p);
        const std::string whole = readBytes(dir.file(name));
        // Half of the file still holds the complete header, so the size can be answered, while the
        // pixels behind it are cut short and a full read has to say so.
        writeBytes(dir.file(name), whole.substr(0, whole.size() / 2));
        const image::ImageInfo info = image::readInfo(dir.file(name));
        EXPECT_EQ(info.width, 40) << name;
        EXPECT_EQ(info.height, 30) << name;
        EXPECT_NE(errorOf([&] { image::read(dir.file(name)); }, dir.file(name)).find("truncated"), std::string::npos);
    }
}

TEST(BuiltinImageIO, LyingHeadersAreRefusedBeforeAllocating)
{
    Folder dir;
    // OpenEXR: the data window rewritten to 100000 x 100000 pixels.
    image::write(dir.file("bomb.exr"), floatPicture(4, 4, 4));
    std::string exr = readBytes(dir.file("bomb.exr"));
    // The length is given explicitly because the tag contains zero bytes. It counts the name, the
    // type and their terminators: 10 + 1 + 5 + 1 = 17.
    const std::string tag = std::string("dataWindow\0box2i\0", 17);
    const std::size_t at = exr.find(tag);
    ASSERT_NE(at, std::string::npos);
    // Behind the tag come 4 bytes of size, then xMin, yMin, xMax and yMax of 4 bytes each, so the
    // two offsets hit xMax and yMax. The corners are inclusive: 0 to 99999 is a width of 100000.
    for (std::size_t i : {at + tag.size() + 4 + 8, at + tag.size() + 4 + 12}) {
        const std::uint32_t v = 99999;
        std::memcpy(&exr[i], &v, 4);
    }
    writeBytes(dir.file("bomb.exr"), exr);
    // The header is well formed and may be reported as it stands. The refusal belongs to the calls
    // that would need memory for the 10^10 pixels, read and readPart.
    EXPECT_EQ(image::readInfo(dir.file("bomb.exr")).width, 100000);
    EXPECT_NE(errorOf([&] { image::read(dir.file("bomb.exr")); }, dir.file("bomb.exr")).find("too large"),
              std::string::npos);
    EXPECT_EQ(image::readHeader(dir.file("bomb.exr")).parts.front().data.width, 100000);
    EXPECT_NE(errorOf([&] { image::readPart(dir.file("bomb.exr"), 0); }, dir.file("bomb.exr")).find("too large"),
              std::string::npos);

    // A multi-part OpenEXR whose first part claims 2^31 - 1 chunks.
    image::Part part;
    part.data = part.display = {0, 0, 4, 4};
    part.channels = {{"Y", image::PixelType::half}};
    part.pixels.resize(part.pixelCount() * part.pixelBytes());
    // Two parts are needed because it is the multi-part form that must state its chunk count. They
    // get different names, since a file with two parts of one name is refused on writing.
    image::Part other = part;
    part.name = "a";
    other.name = "b";
    image::writeFile(dir.file("chunks.exr"), {&part, &other});
    std::string chunks = readBytes(dir.file("chunks.exr"));
    const std::string count = std::string("chunkCount\0int\0\4\0\0\0", 19);
    ASSERT_NE(chunks.find(count), std::string::npos);
    // The four bytes behind the tag are the count, lowest byte first, so this is 0x7fffffff. find
    // stops at the first match, which leaves the second part's count as it was.
    chunks.replace(chunks.find(count) + count.size(), 4, "\xff\xff\xff\x7f");
    writeBytes(dir.file("chunks.exr"), chunks);
    EXPECT_EQ(image::readHeader(dir.file("chunks.exr")).parts.size(), 2u);
    // The offset tables of all parts follow one another after the headers, so the second part's
    // table cannot be reached without passing the first. At 8 bytes an entry the claimed table
    // alone takes about 16 GiB, hence both parts are refused.
    for (int index : {0, 1}) {
        EXPECT_NE(errorOf([&] { image::readPart(dir.file("chunks.exr"), index); }, dir.file("chunks.exr"))
                      .find("offset tables"),
                  std::string::npos);
    }

    // PNG: the header of a one-pixel file rewritten to 60000 x 60000.
    std::string png = greyPng(1, 1, 16, {7});
    // Width is at offset 16 and height at 20, both big-endian. 60000 is 0xEA60, so the bytes
    // become 00 00 EA 60.
    for (std::size_t i : {16u, 20u}) {
        png[i] = 0;
        png[i + 1] = 0;
        png[i + 2] = char(60000 >> 8);
        png[i + 3] = char(60000 & 0xff);
    }
    // The checksum of the header chunk covers its type and 13 data bytes, 17 from offset 12, and
    // is stored at 29. It is made anew so that the header passes as intact and the claimed size is
    // what the reader has to judge.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    for (int k = 0; k < 4; ++k)
        png[29 + std::size_t(k)] = char((crc >> (24 - 8 * k)) & 0xff);
    writeBytes(dir.file("bomb.png"), png);
    EXPECT_EQ(image::readInfo(dir.file("bomb.png")).width, 60000);
    errorOf([&] { image::read(dir.file("bomb.png")); }, dir.file("bomb.png"));

    // PFM: more pixels than the limit, and more than the file holds.
    const std::string pfm = "PF\n100000 100000\n-1.0\n" + std::string(64, '\0');
    writeBytes(dir.file("bomb.pfm"), pfm);
    EXPECT_NE(errorOf([&] { image::read(dir.file("bomb.pfm")); }, dir.file("bomb.pfm")).find("too large"),
              std::string::npos);
    // This size is within the limit, but 1000 * 1000 pixels of three floats need 12,000,000 bytes
    // and the file has 64. The other file breaks both rules, and its size is the one reported.
    writeBytes(dir.file("short.pfm"), "PF\n1000 1000\n-1.0\n" + std::string(64, '\0'));
    EXPECT_NE(errorOf([&] { image::read(dir.file("short.pfm")); }, dir.file("short.pfm")).find("truncated"),
              std::string::npos);
}

TEST(BuiltinImageIO, BadFilesGiveErrorsNamingTheFile)
{
    Folder dir;
    image::write(dir.file("good.exr"), floatPicture(16, 16, 4));
    image::write(dir.file("good.png"), image::Image{64, 64, 3, std::vector<float>(64 * 64 * 3, 0.5f)});

    std::vector<std::pair<std::string, std::string>> bad; // path, word the reason contains
    bad.push_back({dir.file("missing.exr"), "no such file"});
    bad.push_back({dir.file(""), "folder"});
    writeBytes(dir.file("empty.png"), "");
    bad.push_back({dir.file("empty.png"), "empty"});
    writeBytes(dir.file("notes.txt"), "just some words, not a picture\n");
    bad.push_back({dir.file("notes.txt"), "known format"});
    // The content contradicts the extension, and the message has to name what the bytes are, so
    // that a renamed file can be recognised from the error.
    writeBytes(dir.file("photo.png"), "\xff\xd8\xff\xe0 a JPEG in disguise");
    bad.push_back({dir.file("photo.png"), "JPEG"});
    // A valid OpenEXR header naming a compression (DWAA) tinyexr lacks.
    std::string dwaa = readBytes(dir.file("good.exr"));
    const std::string compression = std::string("compression\0compression\0\x01\0\0\0", 28);
    const std::size_t at = dwaa.find(compression);
    ASSERT_NE(at, std::string::npos);
    // The byte behind the 28 of the tag is the compression number. Changing it in place keeps the
    // file's length, so the rest of the header still parses.
    dwaa[at + compression.size()] = 8;
    writeBytes(dir.file("dwaa.exr"), dwaa);
    bad.push_back({dir.file("dwaa.exr"), "compression cannot be read by this build"});
    for (const char* name : {"good.exr", "good.png"}) {
        std::string damaged = readBytes(dir.file(name));
        // Damage starts in the middle, leaving the header readable, and stops 16 bytes before the
        // end. XOR with a value other than 0 changes each byte it touches.
        for (std::size_t i = damaged.size() / 2; i + 16 < damaged.size(); i += 3)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        bad.push_back({dir.file(std::string("corrupt-") + name), ""});
        writeBytes(bad.back().first, damaged);
    }
    for (const auto& [path, reason] : bad) {
        const std::string message = errorOf([&] { image::read(path); }, path);
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        // An empty reason is found in any message, so for the two damaged files only the failure
        // of the read counts. readInfo is not asked about them, as it needs no more than the
        // header, which is intact.
        if (!reason.empty()) {
            EXPECT_NE(errorOf([&] { image::readInfo(path); }, path).find(reason), std::string::npos);
        }
    }
}

TEST(BuiltinImageIO, WritesAtomicallyAndExplainsFailures)
{
    Folder dir;
    const std::string path = dir.file("out.exr");
    image::write(path, floatPicture(5, 3, 4));
    image::write(path, floatPicture(5, 3, 3));
    EXPECT_EQ(image::read(path).channels, 3) << "an existing file is replaced";
    const std::string before = readBytes(path);
    // A 5 x 3 picture of 4 channels needs 60 floats and gets 7. The refusal must come before the
    // existing file is touched, which the comparison with its earlier bytes shows.
    errorOf([&] { image::write(path, image::Image{5, 3, 4, std::vector<float>(7)}); }, path);
    const std::string png = dir.file("five.png");
    // 20 floats are right for 2 x 2 x 5, so the channel count is the one thing wrong here: PNG
    // holds four at most.
    errorOf([&] { image::write(png, image::Image{2, 2, 5, std::vector<float>(20)}); }, png);
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.exr"}) << "no temporary file is left";

    // A missing folder is an error and is not created on the way, or it would show up in the last
    // check of the entries.
    const std::string noFolder = dir.file("missing/out.exr");
    EXPECT_NE(errorOf([&] { image::write(noFolder, floatPicture(1, 1, 3)); }, noFolder).find("folder"),
              std::string::npos);
    const std::string unknown = dir.file("out.jpg");
    EXPECT_NE(errorOf([&] { image::write(unknown, floatPicture(1, 1, 3)); }, unknown).find("format"),
              std::string::npos);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.exr"});
}

TEST(BuiltinImageIO, PathsWithSpacesAndNonAsciiCharacters)
{
    // Both the folder and the file names leave ASCII, so creating, opening and replacing a file
    // must treat the whole path as UTF-8.
    Folder dir(u8"Glare – Ünïcødé 日本");
    const image::Image p = floatPicture(6, 4, 4);
    for (const char* name : {u8"bild ä.exr", u8"bild ö.tif", u8"bild ü.png", u8"bild ß.hdr"}) {
        const std::string path = dir.file(name);
        image::write(path, p);
        EXPECT_EQ(image::readInfo(path).width, 6) << path;
        EXPECT_EQ(image::read(path).height, 4) << path;
    }
    EXPECT_EQ(dir.entries().size(), 4u);
    const std::string missing = dir.file(u8"fehlt ä.exr");
    EXPECT_NE(errorOf([&] { image::read(missing); }, missing).find("no such file"), std::string::npos);
}

TEST(BuiltinImageIO, ReadsTheSamplePicture)
{
    const std::string path = HALVIX_SOURCE_DIR "/res/preview.tif";
    const image::Image p = image::read(path);
    // The file is read once more directly by the TIFF reader, past the general interface, so a
    // change made to the pixels between the two would show.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(p.pixels, host::image::tiff::read(in, path, std::uint64_t(1) << 31).pixels);
    const image::ImageInfo info = image::readInfo(path);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.height, 300);
    EXPECT_EQ(info.format, "tiff");
}

// ---- whole files ---------------------------------------------------------

using T = image::PixelType;

// A part of scattered bytes, so that any conversion, reordering or shift of
// the pixels shows, and no compression finds much to save.
image::Part byteParts(std::vector<image::Channel> channels, image::Window data, image::Window display, int seed)
{
    image::Part part;
    part.data = data;
    part.display = display;
    part.channels = std::move(channels);
    // The window and the channels have to be set before this, since the size of the buffer is
    // computed from them.
    part.pixels.resize(part.pixelCount() * part.pixelBytes());
    // The product wraps at 32 bits and its top byte is kept: with seed 1 the first two bytes are
    // 158 and 60. Different seeds give parts that cannot be mistaken for each other. Some patterns
    // may be NaN as floats, which does no harm because the tests compare bytes.
    for (std::size_t i = 0; i < part.pixels.size(); ++i)
        part.pixels[i] = static_cast<unsigned char>((static_cast<std::uint32_t>(i + seed) * 2654435761u) >> 24);
    return part;
}

image::Attribute typed(const std::string& name, const std::string& type, std::vector<unsigned char> bytes)
{
    image::Attribute attribute;
    attribute.name = name;
    attribute.typeName = type;
    attribute.bytes = std::move(bytes);
    return attribute;
}

// Answers the first attribute of that name, or null. The pointer leads into the part, which must
// outlive it and keep its attribute list unchanged.
const image::Attribute* findAttribute(const image::Part& part, const std::string& name)
{
    for (const image::Attribute& attribute : part.attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

// A crop of a frame in half, float and uint with the settings record, and an
// overscan part beside it: read back whole, and copied on, as written.
TEST(BuiltinImageIO, PartsKeepWindowsTypesNamesAndAttributes)
{
    Folder dir;
    const image::Window frame{0, 0, 40, 30};
    // In the order a read gives them: the unnamed layer's R, G, B, A first.
    image::Part beauty = byteParts({{"R", T::half},
                                    {"G", T::half},
                                    {"B", T::half},
                                    {"A", T::half},
                                    {"Z", T::float32},
                                    {"id", T::uint32},
                                    {"diffuse.R", T::half}},
                                   {5, 4, 30, 20}, frame, 1);
    beauty.name = "beauty";
    // Both parts carry the same aspect and display window because one file cannot hold parts that
    // differ in them; writeFile would refuse the pair.
    beauty.pixelAspect = 2.0f;
    beauty.compression = "piz";
    const std::string record = R"({"lights":true,"lights.radius":8})";
    beauty.setText("halvix:settings", record);
    beauty.attributes.push_back(typed("renderer:tile", "", {}));
    // Texts without a type name are stored as a string vector. The empty text in the middle checks
    // that an entry of length 0 keeps its place.
    beauty.attributes.back().texts = {"a", "", "third"};
    image::Part utility = byteParts({{"P.x", T::float32}, {"P.y", T::float32}}, {-4, -3, 48, 36}, frame, 2);
    utility.name = "utility";
    utility.pixelAspect = 2.0f;
    utility.compression = "zip";
    const std::string path = dir.file("parts.exr");
    image::writeFile(path, {&beauty, &utility});

    // The attributes as the format stores them: name, type, size, value.
    const auto stored = [](const std::string& file, const std::string& name, const std::string& type,
                           const std::string& value) {
        // Builds the exact bytes of an attribute, with the size in four bytes, lowest first, and
        // looks for them anywhere in the file. Both parts have a dataWindow, so the value is what
        // tells them apart.
        std::string entry = name + '\0' + type + '\0';
        for (int b = 0; b < 4; ++b)
            entry += char((value.size() >> (8 * b)) & 0xff);
        return readBytes(file).find(entry + value) != std::string::npos;
    };
    EXPECT_TRUE(stored(path, "halvix:settings", "string", record));
    EXPECT_TRUE(stored(path, "renderer:tile", "stringvector", std::string("\1\0\0\0a\0\0\0\0\5\0\0\0third", 18)));
    // Windows are given as origin and size but stored as inclusive corners: 5, 4, 30, 20 becomes
    // 5, 4, 34, 23. The second part, from -4, -3 with 48 x 36, ends at 43, 32 and has its negative
    // corner in two's complement.
    EXPECT_TRUE(stored(path, "dataWindow", "box2i", std::string("\5\0\0\0\4\0\0\0\x22\0\0\0\x17\0\0\0", 16)));
    EXPECT_TRUE(
        stored(path, "dataWindow", "box2i", std::string("\xfc\xff\xff\xff\xfd\xff\xff\xff\x2b\0\0\0\x20\0\0\0", 16)));

    const std::string bytes = readBytes(path);
    image::codecs::ExrHeader stored0;
    std::string error;
    ASSERT_TRUE(image::codecs::exrParseHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                              stored0, error))
        << error;
    // The order is by byte value, so capitals come before small letters. The host's own calls undo
    // this and give R, G, B, A first, which is why the codec is asked directly here.
    EXPECT_EQ(stored0.channels, (std::vector<std::string>{"A", "B", "G", "R", "Z", "diffuse.R", "id"}))
        << "sorted by name, as the format requires";

    const image::FileHeader header = image::readHeader(path);
    EXPECT_EQ(header.format, "openexr");
    ASSERT_EQ(header.parts.size(), 2u);
    const image::Part* written[] = {&beauty, &utility};
    for (std::size_t p = 0; p < 2; ++p) {
        const image::Part& expected = *written[p];
        const image::Part& got = header.parts[p];
        EXPECT_EQ(got.name, expected.name);
        EXPECT_TRUE(got.data == expected.data) << p;
        EXPECT_TRUE(got.display == expected.display) << p;
        EXPECT_EQ(got.pixelAspect, 2.0f) << p;
        EXPECT_EQ(got.compression, expected.compression) << p;
        ASSERT_EQ(got.channels.size(), expected.channels.size()) << p;
        for (std::size_t c = 0; c < got.channels.size(); ++c) {
            EXPECT_EQ(got.channels[c].name, expected.channels[c].name) << p;
            EXPECT_EQ(got.channels[c].type, expected.channels[c].type) << got.channels[c].name;
        }
        // readHeader describes the parts without their pixels; these come from readPart, one part
        // at a time.
        EXPECT_TRUE(got.pixels.empty());
        EXPECT_EQ(image::readPart(path, static_cast<int>(p)).pixels, expected.pixels) << "part " << p;
    }
    const image::Part& first = header.parts.front();
    EXPECT_EQ(first.text("halvix:settings"), record);
    ASSERT_NE(findAttribute(first, "renderer:tile"), nullptr);
    EXPECT_EQ(findAttribute(first, "renderer:tile")->texts, beauty.attributes.back().texts);

    // Read and written again, every part and attribute goes along as it
    // came, typed ones by their type names with their bytes in the file;
    // a value of no type, as another back-end's would be, stays behind.
    image::Part again = image::readPart(path, 0);
    // A v2f is two little-endian floats, here 0.5 and -0.25.
    const std::vector<unsigned char> jitter = {0, 0, 0, 0x3f, 0, 0, 0x80, 0xbe};
    again.attributes.push_back(typed("renderer:jitter", "v2f", jitter));
    const image::Attribute opaque = typed("renderer:opaque", "", {1, 2, 3});
    const image::Part second = image::readPart(path, 1);
    const std::string copy = dir.file("copy.exr");
    // The untyped value goes into a copy, so that again remains the exact list of what has to come
    // back. The equal counts below then show that nothing else was lost or added.
    image::Part withOpaque = again;
    withOpaque.attributes.push_back(opaque);
    image::writeFile(copy, {&withOpaque, &second});
    const image::FileHeader copied = image::readHeader(copy);
    ASSERT_EQ(copied.parts.size(), 2u);
    EXPECT_EQ(findAttribute(copied.parts[0], opaque.name), nullptr);
    EXPECT_EQ(copied.parts[0].attributes.size(), again.attributes.size());
    for (const image::Attribute& attribute : again.attributes) {
        const image::Attribute* back = findAttribute(copied.parts[0], attribute.name);
        ASSERT_NE(back, nullptr) << attribute.name;
        // An attribute held without a type name comes back under the name its stored form has,
        // string; the others must keep theirs.
        EXPECT_EQ(back->typeName, attribute.typeName.empty() ? "string" : attribute.typeName) << attribute.name;
        EXPECT_EQ(back->bytes, attribute.bytes) << attribute.name;
        EXPECT_EQ(back->texts, attribute.texts) << attribute.name;
    }
    EXPECT_TRUE(stored(copy, "renderer:jitter", "v2f", std::string(jitter.begin(), jitter.end())));
    EXPECT_EQ(image::readPart(copy, 1).pixels, utility.pixels) << "the second part, bit for bit";
    EXPECT_TRUE(image::keepsAttributes(copy));
    // No such file was written: the answer follows from the name alone, as it must when asked
    // before a file is made.
    EXPECT_FALSE(image::keepsAttributes(dir.file("x.tif")));
}

// Every compression tinyexr writes, kept by name, over windows at negative
// origins of more and fewer lines than a chunk holds and a window of a few
// pixels (whose PIZ tables outgrow the pixels); and a file of decreasing
// line order read the right way up.
TEST(BuiltinImageIO, CompressionsAndLineOrdersKeepThePixels)
{
    Folder dir;
    EXPECT_EQ(image::compressionNames(dir.file("a.exr")),
              (std::vector<std::string>{"none", "rle", "zips", "zip", "piz"}));
    EXPECT_EQ(image::pixelTypesOf(dir.file("a.exr")), (std::vector<T>{T::float32, T::half, T::uint32}));
    for (const std::string& compression : image::compressionNames(dir.file("a.exr"))) {
        // ZIP packs 16 lines to a chunk and PIZ 32. So 21 lines are 16 + 5 for ZIP but less than
        // one chunk for PIZ, and 70 lines end in a short chunk of 6 for both. Negative origins
        // check that chunk positions count from the window's top and not from 0.
        for (const image::Window& data :
             {image::Window{-3, -2, 37, 21}, image::Window{-70, -40, 9, 70}, image::Window{2, 1, 4, 3}}) {
            image::Part part =
                byteParts({{"Y", T::half}, {"A", T::float32}, {"mask", T::uint32}}, data, {0, 0, 30, 20}, data.height);
            part.compression = compression;
            const std::string path = dir.file(compression + ".exr");
            image::writeFile(path, {&part});
            const image::Part back = image::readPart(path, 0);
            EXPECT_EQ(back.compression, compression);
            EXPECT_TRUE(back.data == data) << compression;
            EXPECT_TRUE(back.display == part.display) << compression;
            ASSERT_EQ(back.channels.size(), 3u);
            // The file stores A before Y. The reader puts the colour channel first again, and the
            // pixel bytes must move along with it to match.
            EXPECT_EQ(back.channels[0].name, "Y");
            EXPECT_EQ(back.channels[1].name, "A");
            EXPECT_EQ(back.pixels, part.pixels) << compression << " " << data.height;

            // Declared decreasing, the chunks still say where their lines go.
            std::string bytes = readBytes(path);
            const std::string order = std::string("lineOrder\0lineOrder\0\1\0\0\0", 24);
            const std::size_t at = bytes.find(order);
            ASSERT_NE(at, std::string::npos);
            // Only the declared order changes from 0, increasing, to 1, decreasing. The chunks
            // stay where they are, so a reader that turned the picture over on the strength of
            // this value would fail the next check.
            bytes[at + order.size()] = 1;
            writeBytes(path, bytes);
            EXPECT_EQ(image::readPart(path, 0).pixels, part.pixels) << compression << " decreasing";
        }
    }
}

TEST(BuiltinImageIO, FilesRefuseWhatTheyCannotHold)
{
    Folder dir;
    const image::Window frame{0, 0, 4, 3};
    const image::Part plain = byteParts({{"R", T::float32}, {"G", T::float32}, {"B", T::float32}}, frame, frame, 0);
    image::Part dwaa = plain;
    dwaa.compression = "dwaa";
    image::Part bytes = plain;
    bytes.channels[1].type = T::uint8;
    // The smaller channel changes the size of a pixel, so the buffer is fitted again; otherwise
    // its length would be a second reason to refuse the part.
    bytes.pixels.resize(bytes.pixelCount() * bytes.pixelBytes());
    image::Part twice = plain;
    twice.channels[2].name = "R";
    image::Part named = plain;
    named.name = "beauty";
    image::Part wider = named;
    wider.name = "utility";
    wider.display = {0, 0, 8, 3};
    image::Part cropped = plain;
    // The window is moved by one pixel but keeps its size, so the buffer still fits and the
    // position is the only thing to refuse.
    cropped.data = {1, 1, 4, 3};
    image::Part packed = plain;
    packed.compression = "zip";
    image::Part five = byteParts({{"R", T::uint8}, {"G", T::uint8}, {"B", T::uint8}, {"A", T::uint8}, {"Z", T::uint8}},
                                 frame, frame, 0);
    struct Case {
        const char* file;
        std::vector<const image::Part*> parts;
        const char* reason; // the start of the refusal
    };
    const Case cases[] = {
        {"a.exr", {&dwaa}, "this build cannot write the compression \"dwaa\" (it writes none, rle, zips, zip, piz)"},
        {"b.exr", {&bytes}, "the format cannot hold the uint8 channel G"},
        {"c.exr", {&twice}, "two channels are named \"R\""},
        {"e.exr", {&named, &named}, "two parts are named \"beauty\""},
        {"f.exr", {&named, &wider}, "the parts of one file share their display window and pixel aspect"},
        {"g.png", {&plain, &plain}, "the format holds one part, and there are 2 to copy"},
        {"h.tif", {&cropped}, "this build writes full frames only"},
        {"i.tif", {&packed}, "this build writes each format with its own compression only"},
        {"j.png", {&plain}, "this build writes the format as uint8 only"},
        {"k.png", {&five}, "the format holds 4 channels at most, and there are 5 to copy (R, G, B, A, Z)"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.file);
        // refusal gives the reason without writing, and it has to begin with the expected text and
        // be a single line. writeFile must fail for the same reason, but its message may have
        // other words around it, so there the text is searched for.
        const std::string reason = image::refusal(path, c.parts);
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.file << ": " << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        EXPECT_NE(errorOf([&] { image::writeFile(path, c.parts); }, path).find(c.reason), std::string::npos);
    }
    EXPECT_TRUE(dir.entries().empty()) << "nothing half-written is left";

    // Unnamed parts of a multi-part file get names by their places.
    image::writeFile(dir.file("unnamed.exr"), {&plain, &named, &plain});
    // The number in a made-up name is the part's place in the file, counting named parts too:
    // places 0 and 2 are unnamed, so 01 is not used.
    const image::FileHeader unnamed = image::readHeader(dir.file("unnamed.exr"));
    ASSERT_EQ(unnamed.parts.size(), 3u);
    EXPECT_EQ(unnamed.parts[0].name, "subimage00");
    EXPECT_EQ(unnamed.parts[1].name, "beauty");
    EXPECT_EQ(unnamed.parts[2].name, "subimage02");
    EXPECT_FALSE(image::hasColorManagement());
    float rgb[3] = {};
    // Without colour management a conversion has to fail loudly; returning the values unchanged
    // would pass them off as converted.
    EXPECT_THROW(image::convertColors(rgb, 1, 3, "sRGB", "linear"), image::ImageError);
}

} // namespace
