// halvix-host end to end: the built tool run on small fixture images, as
// people run it.

#include "host/image/ImageIO.h"
#include "tests/support/ClaimedTiff.h"
#include "tests/tool/ToolRun.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace image = host::image;

namespace {

using namespace tool;

// A grey frame with one bright 2 x 2 spot in the middle and an alpha ramp,
// so that glow, layers and the kept alpha all show.
image::Image fixture(int width, int height, int channels, float spot = 4.0f)
{
    // The pixels start out empty and are sized on the next line, where the cast comes first so
    // that the whole product is computed as size_t and not as int.
    image::Image picture{width, height, channels, {}};
    picture.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels are interleaved, row after row from the top: pixel x, y starts at (y * width
            // + x) * channels.
            float* p = &picture.pixels[(static_cast<std::size_t>(y) * width + x) * channels];
            // Brightens the pixels at most one away from the centre in both directions; in a 40 x
            // 30 frame these are x 19 to 21 and y 14 to 16.
            bool bright = std::abs(x - width / 2) <= 1 && std::abs(y - height / 2) <= 1;
            // The min lets the same loop fill a grey image of one channel and leaves a fourth
            // channel to the ramp below.
            for (int channel = 0; channel < std::min(channels, 3); ++channel)
                p[channel] = bright ? spot : 0.1f;
            // Alpha runs from 0 at the left to just under 1: at x = 39 of 40 it is 0.975. Since it
            // differs from column to column, a shifted or reset alpha would show.
            if (channels == 4)
                p[3] = static_cast<float>(x) / static_cast<float>(width);
        }
    }
    return picture;
}

// The channel names of an OpenEXR file, read from its header: attributes
// "name\0type\0size value" until an empty name; "channels" is a list of
// "name\0" followed by 16 bytes, ended by an empty name.
std::vector<std::string> channelNames(const fs::path& path)
{
    const std::string bytes = slurp(path);
    std::vector<std::string> names;
    std::size_t at = 8; // magic number and version
    // Reads up to the next zero byte and moves the position past it. Each call consumes a string,
    // so the calls have to follow the order of the fields in the header.
    auto text = [&]() {
        std::size_t end = bytes.find('\0', at);
        std::string result = bytes.substr(at, end - at);
        at = end + 1;
        return result;
    };
    while (at < bytes.size()) {
        std::string name = text();
        if (name.empty())
            break;
        // The type is not used, but it has to be read to bring the position to the size.
        std::string type = text();
        uint32_t size = 0;
        // The size is stored lowest byte first, so the loop starts from the highest: bytes 1, 2,
        // 0, 0 give 2 x 256 + 1 = 513. The cast to unsigned char keeps bytes above 127 from being
        // widened as negative numbers.
        for (int i = 3; i >= 0; --i)
            size = size << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        at += 4;
        // Worked out before the channel list is walked, so the next attribute is found from the
        // stated size, wherever that walk ends.
        const std::size_t next = at + size;
        if (name == "channels") {
            for (std::string channel = text(); !channel.empty(); channel = text()) {
                names.push_back(channel);
                at += 16;
            }
        }
        at = next;
    }
    return names;
}

// Largest difference in one channel, counted from 0, so 3 is alpha. It steps by the channel count
// of the first image, so both images must have the same size and number of channels.
float maxDifference(const image::Image& a, const image::Image& b, int channel)
{
    float most = 0.0f;
    for (std::size_t i = static_cast<std::size_t>(channel); i < a.pixels.size(); i += a.channels)
        most = std::max(most, std::abs(a.pixels[i] - b.pixels[i]));
    return most;
}

TEST_F(Tool, RenderWritesTheResultAndEachLayerBesideIt)
{
    write("in.exr", fixture(40, 30, 4));
    // Shadows are switched on explicitly so that both layers are written; the radius of 4 keeps
    // the glow small against a 40 x 30 frame.
    Outcome r = run("render in.exr -o result.exr --set shadows=on --set lights.radius=4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 1 frame of 40 x 30"), std::string::npos) << r.out;
    // Comparing the complete listing also shows that no temporary file stayed behind, since hidden
    // names are included.
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.exr", "result.exr", "result_lights.exr", "result_shadows.exr"}));

    image::Image in = image::read(file("in.exr").string());
    image::Image result = image::read(file("result.exr").string());
    ASSERT_EQ(result.channels, 4);
    ASSERT_EQ(result.width, 40);
    ASSERT_EQ(result.height, 30);
    EXPECT_GT(maxDifference(in, result, 1), 0.01f) << "no glow in the result";
    // Exactly zero: alpha has to be copied through, not recomputed, and float OpenEXR keeps it
    // without rounding.
    EXPECT_EQ(maxDifference(in, result, 3), 0.0f) << "alpha changed";
    EXPECT_TRUE(image::readInfo(file("result.exr").string()).isFloat);

    image::Image lights = image::read(file("result_lights.exr").string());
    // Layers hold colour alone, three channels, even though the input has four.
    EXPECT_EQ(lights.channels, 3);
    EXPECT_GT(*std::max_element(lights.pixels.begin(), lights.pixels.end()), 0.0f);
    EXPECT_EQ(image::read(file("result_shadows.exr").string()).width, 40);
}

TEST_F(Tool, FormatsAndChannelsFollowTheFiles)
{
    // The channel count follows the input, whereas float or integer samples follow the output's
    // format; the pairs cross the formats to tell the two apart.
    struct Case {
        const char* input;
        int channels;
        const char* output;
        bool floatOutput;
    };
    const Case cases[] = {
        {"rgb.png", 3, "rgb-out.png", false},
        {"rgba.tif", 4, "rgba-out.exr", true},
        {"rgb.hdr", 3, "rgb-out.tif", true},
        {"rgba.exr", 4, "rgba-out.png", false},
    };
    for (const auto& c : cases) {
        // An integer file cannot hold values above 1, so rows with such an output use a spot of
        // 1.0 and the others 4.0.
        write(c.input, fixture(24, 16, c.channels, c.floatOutput ? 4.0f : 1.0f));
        // A threshold of 0.5 lies between the background of 0.1 and the weaker spot of 1.0, so the
        // spot takes part in each row.
        Outcome r = run(std::string("render ") + c.input + " -o " + c.output + " --set lights.threshold=0.5");
        ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
        image::ImageInfo info = image::readInfo(file(c.output).string());
        EXPECT_EQ(info.channels, c.channels) << c.output;
        EXPECT_EQ(info.width, 24) << c.output;
        EXPECT_EQ(info.isFloat, c.floatOutput) << c.output;
        // Rebuilds the layer's name from the output's: rgb-out.png gives rgb-out_lights.png, in
        // the same format as the result.
        EXPECT_TRUE(
            fs::exists(file(fs::path(c.output).stem().string() + "_lights" + fs::path(c.output).extension().string())))
            << c.output;
    }
}

TEST_F(Tool, SequenceRendersEveryFrameOfTheRange)
{
    // Adding 1000 and dropping the first digit pads to three places: 1001 becomes 001. The spot
    // gets the values 2, 3 and 4, so that the frames can be told apart later.
    for (int frame = 1; frame <= 3; ++frame)
        write("shot." + std::to_string(1000 + frame).substr(1) + ".exr", fixture(16, 12, 4, 1.0f + frame));
    // The two patterns differ in width on purpose: frame 1 is read from shot.001.exr and written
    // to done.0001.exr.
    Outcome r = run("render shot.###.exr --frames 1-3 -o done.####.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 3 frames of 16 x 12"), std::string::npos) << r.out;
    // A progress bar redraws its line with a carriage return. Here stderr goes to a file, so none
    // may be found.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress bar without a terminal";
    for (const char* name :
         {"done.0001.exr", "done.0002.exr", "done.0003.exr", "done_lights.0001.exr", "done_lights.0003.exr"})
        EXPECT_TRUE(fs::exists(file(name))) << name;
    EXPECT_FALSE(fs::exists(file("done.0004.exr")));
    // Each frame is its own: the spot grows brighter frame by frame.
    auto centre = [&](const char* name) { return image::read(file(name).string()).pixels[(6 * 16 + 8) * 4]; };
    // The helper reads the red value at column 8, row 6 of the 16 x 12 frame, index (6 x 16 + 8) x
    // 4 = 416, inside the spot. If one input were used for each frame, the values would be equal
    // and the test would fail.
    EXPECT_LT(centre("done.0001.exr"), centre("done.0002.exr"));
    EXPECT_LT(centre("done.0002.exr"), centre("done.0003.exr"));
}

TEST_F(Tool, MultilayerPutsTheLayersIntoOneOpenExr)
{
    write("in.exr", fixture(20, 10, 3));
    Outcome r = run("render in.exr -o all.exr --multilayer --set shadows=on");
    ASSERT_EQ(r.status, 0) << r.err;
    // One output file: with --multilayer the layers do not get files of their own beside it.
    EXPECT_EQ(listing(), (std::vector<std::string>{"all.exr", "in.exr"}));
    // The names are read from the header directly, because the test needs the channels as stored,
    // with the layer's title before the dot.
    std::vector<std::string> names = channelNames(file("all.exr"));
    for (const char* name : {"R", "G", "B", "Norvane Glare Lights.R", "Norvane Glare Lights.G",
                             "Norvane Glare Lights.B", "Norvane Glare Shadows.R"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // Looks for a channel called exactly A; the names of layer channels cannot match, since whole
    // names are compared.
    EXPECT_EQ(std::find(names.begin(), names.end(), "A"), names.end()) << "an RGB input got alpha";
}

TEST_F(Tool, SettingsFileIsAppliedBeforeTheCommandLine)
{
    write("in.exr", fixture(16, 16, 4));
    // The file turns the shadows and their layer on and the lights layer off. With the command
    // line applied last, no layer is left to write; in the opposite order a_shadows.exr would show
    // up in the listing.
    std::ofstream(file("look.json")) << R"({"shadows": true, "shadows.layer": true, "lights.layer": false})";
    Outcome r = run("render in.exr -o a.exr --settings look.json --set shadows.layer=off");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.exr", "in.exr", "look.json"}));
}

// Settings written before the looks existed render as they did: the same
// pixels as with every look named at its default. A tint from the command
// line or a file reaches all three channels of the lights layer.
TEST_F(Tool, LooksAreNeutralByDefaultAndTheTintReachesEveryChannel)
{
    write("in.exr", fixture(40, 30, 4));
    std::ofstream(file("old.json")) << R"({"lights.radius": 4, "shadows": true})";
    std::ofstream(file("tinted.json")) << R"({"lights.radius": 4, "shadows": true, "lights.tint": [1, 0.5, 0]})";
    // The first two runs must agree in every pixel, and the last two give the same tint once as
    // text and once as a JSON array.
    const char* runs[] = {
        "render in.exr -o old.exr --settings old.json",
        "render in.exr -o named.exr --settings old.json --set lights.knee=0 --set lights.clamp=0 "
        "--set lights.tint=1,1,1 --set shadows.knee=0 --set quality=exact",
        "render in.exr -o set.exr --settings old.json --set lights.tint=1,0.5,0",
        "render in.exr -o file.exr --settings tinted.json",
    };
    for (const char* arguments : runs) {
        Outcome r = run(arguments);
        ASSERT_EQ(r.status, 0) << arguments << "\n" << r.err;
    }
    const image::Image old = image::read(file("old.exr").string());
    // Whole vectors are compared without tolerance, so a look that changes even the last bit at
    // its default value fails here.
    EXPECT_EQ(old.pixels, image::read(file("named.exr").string()).pixels);
    EXPECT_EQ(image::read(file("old_lights.exr").string()).pixels,
              image::read(file("named_lights.exr").string()).pixels);

    // The layer rendered without a tint is the reference for both tinted ones.
    const image::Image white = image::read(file("old_lights.exr").string());
    for (const char* name : {"set_lights.exr", "file_lights.exr"}) {
        const image::Image tinted = image::read(file(name).string());
        ASSERT_EQ(tinted.pixels.size(), white.pixels.size()) << name;
        // The layer has three channels, so each step is one pixel. The tint 1, 0.5, 0 keeps red,
        // halves green and clears blue. Equality may be exact because multiplying by 0.5 just
        // lowers the exponent.
        for (std::size_t i = 0; i < white.pixels.size(); i += 3) {
            EXPECT_EQ(tinted.pixels[i], white.pixels[i]) << name << " red at " << i;
            EXPECT_EQ(tinted.pixels[i + 1], white.pixels[i + 1] * 0.5f) << name << " green at " << i;
            EXPECT_EQ(tinted.pixels[i + 2], 0.0f) << name << " blue at " << i;
        }
    }
}

TEST_F(Tool, WithoutInputTheSampleGoesToOut)
{
    Outcome r = run("render --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    // Quiet means nothing at all on either stream, the start-up console echo included.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Without an input and without -o the folder out is made in the working directory, which for
    // this run is the fixture's own.
    for (const char* name : {"out/preview.exr", "out/preview_lights.exr", "out/preview.png"})
        EXPECT_TRUE(fs::exists(file(name))) << name;
    EXPECT_EQ(image::readInfo(file("out/preview.exr").string()).width, 400);
    EXPECT_EQ(image::readInfo(file("out/preview.exr").string()).height, 300);
}

TEST_F(Tool, PreviewWritesWhatThePanelDrew)
{
    // The two options write different pictures: -o what was drawn into the panel, --bitmap the
    // processed image behind it, kept as float.
    Outcome r = run("preview -o panel.png --bitmap processed.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    image::Image panel = image::read(file("panel.png").string());
    EXPECT_EQ(panel.width, 400);
    EXPECT_EQ(panel.height, 300);
    image::ImageInfo bitmap = image::readInfo(file("processed.exr").string());
    EXPECT_TRUE(bitmap.isFloat);
    EXPECT_EQ(bitmap.width, 400);

    // The original mode draws the sample itself; the result mode does not.
    r = run("preview -o original.exr --bitmap sample.exr --set preview.mode=original");
    ASSERT_EQ(r.status, 0) << r.err;
    image::Image sample = image::read(file("sample.exr").string());
    // This file is still the one from the first run, made in the result mode; the second run wrote
    // its bitmap to another name so that both can be compared.
    image::Image processed = image::read(file("processed.exr").string());
    EXPECT_GT(maxDifference(sample, processed, 0), 0.0f);
    image::Image original = image::read(file("original.exr").string());
    // The original mode has to show the sample unchanged. The panel is saved as OpenEXR here,
    // because a PNG would round the values and an exact comparison would fail.
    EXPECT_EQ(maxDifference(sample, original, 0), 0.0f);
}

TEST_F(Tool, ParamsListsNamesDefaultsAndEnabling)
{
    Outcome r = run("params");
    ASSERT_EQ(r.status, 0) << r.err;
    struct Row {
        const char* symbol;
        const char* rest;
    };
    // The space after some symbols is part of the search: VP_GLARE_LIGHTS also begins
    // VP_GLARE_LIGHTS_RADIUS, and the space picks the row where the symbol ends there. The second
    // text is a short name, a default or an enabling condition, whichever column that row is meant
    // to check.
    const Row rows[] = {
        {"VP_GLARE_LIGHTS ", "lights  "},
        {"VP_GLARE_LIGHTS_RADIUS", "lights.radius"},
        {"VP_GLARE_PREVIEW_MODE ", "result (1151)"},
        {"VP_GLARE_LIGHTS_DISC_RADIUS", "lights and lights.disc"},
        {"VP_GLARE_SHADOWS_THRESHOLD", "0.25"},
        {"VP_GLARE_PREVIEW_IMAGE", "preview.enable and (lights or shadows)"},
        {"VP_GLARE_PREVIEW_ENABLE", "lights or shadows"},
    };
    std::istringstream lines(r.out);
    // Split into lines so that both texts of a row must be found on the same line, not just
    // somewhere in the output.
    std::vector<std::string> table;
    for (std::string line; std::getline(lines, line);)
        table.push_back(line);
    for (const auto& row : rows) {
        auto found = std::find_if(table.begin(), table.end(),
                                  [&](const std::string& line) { return line.find(row.symbol) != std::string::npos; });
        // Stops the test if the symbol is missing, because the next line dereferences the
        // iterator.
        ASSERT_NE(found, table.end()) << row.symbol;
        EXPECT_NE(found->find(row.rest), std::string::npos) << *found;
    }
    EXPECT_NE(r.out.find("preview.mode takes original (1550), result (1151), lights (1552), shadows (1553)"),
              std::string::npos)
        << r.out;
}

TEST_F(Tool, InfoShowsStartUpAndRegistrations)
{
    Outcome r = run("info");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each part is searched for on its own, so their order in the output is free. The first part
    // spans several lines and therefore also fixes that these follow one another directly.
    for (const char* part :
         {"  |--------------------\n  |Norvane Glare\n  | \n  |--------------------\n", "1029086", "\"VPglare\"",
          "101011142", "\"VP_GLARE_PREVIEW\"", "data types 15, 11", "1029094", "VP_GLARE_LIGHTS_THRESHOLD", "0.75"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

// A TIFF header claiming 100000 x 100000 RGB pixels, with no pixel data.
void writeHeaderBomb(const fs::path& path)
{
    // II marks a TIFF stored lowest byte first, and * is the code 42 that follows. The zero byte
    // is added separately, as a string literal would end at it.
    std::string bytes = "II*";
    bytes += '\0';
    auto u16 = [&](uint16_t v) { bytes += static_cast<char>(v & 0xff), bytes += static_cast<char>(v >> 8); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // The offset of the directory: it follows at once after the 8 bytes of the header.
    u32(8);
    const uint32_t side = 100000;
    struct Tag {
        uint16_t id, type;
        uint32_t count, value;
    };
    // The tags have to be in ascending order. The claimed strip starts at byte 200 and is 16 bytes
    // long, whereas the sides of 100000 pixels would need 30 thousand million bytes.
    const Tag tags[] = {
        {256, 4, 1, side}, {257, 4, 1, side}, {258, 3, 1, 8},    {259, 3, 1, 1},  {262, 3, 1, 2},
        {273, 4, 1, 200},  {277, 3, 1, 3},    {278, 4, 1, side}, {279, 4, 1, 16}, {284, 3, 1, 1},
    };
    u16(static_cast<uint16_t>(std::size(tags)));
    for (const auto& tag : tags) {
        u16(tag.id);
        u16(tag.type);
        u32(tag.count);
        // Type 3 is a 16-bit number. It fills the first half of the four-byte value field, so two
        // zero bytes must follow to keep the next entry aligned.
        if (tag.type == 3)
            u16(static_cast<uint16_t>(tag.value)), u16(0);
        else
            u32(tag.value);
    }
    // A zero offset says that no further directory follows.
    u32(0);
    // The directory ends at byte 134, so this pads up to the strip at 200 and adds its 16 bytes.
    bytes.resize(216, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

// A small OpenEXR whose windows are patched to claim 100000 x 100000 pixels.
void writeExrHeaderBomb(const fs::path& path)
{
    // Starts from a real 4 x 4 file, so that apart from the two windows the header is consistent.
    image::write(path.string(), fixture(4, 4, 3));
    std::string bytes = slurp(path);
    for (const std::string window : {"dataWindow", "displayWindow"}) {
        // The length 7 is given because the text begins and ends with a zero byte, where a plain
        // literal would be cut. Searching for name and type together avoids a chance match of the
        // name alone.
        const std::string tag = window + std::string("\0box2i\0", 7);
        std::size_t at = bytes.find(tag);
        // ASSERT works in this helper because it returns void, but it leaves the helper and not
        // the calling test.
        ASSERT_NE(at, std::string::npos) << window;
        at += tag.size() + 4; // the attribute's size
        // The corners of a window are inclusive, so 0 to 99999 means 100000 pixels a side.
        const int32_t box[4] = {0, 0, 99999, 99999};
        for (int i = 0; i < 4; ++i) {
            for (int b = 0; b < 4; ++b)
                bytes[at + 4 * i + b] = static_cast<char>((static_cast<uint32_t>(box[i]) >> (8 * b)) & 0xff);
        }
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(Tool, BadInputIsRefusedWithOneLineAndNoFile)
{
    write("in.exr", fixture(16, 12, 4));
    write("small.exr", fixture(8, 12, 4));
    write("shot.0001.exr", fixture(16, 12, 4));
    write("shot.0002.exr", fixture(16, 12, 4));
    write("mixed.0001.exr", fixture(16, 12, 4));
    write("mixed.0002.exr", fixture(17, 12, 4));
    write("grey.png", fixture(8, 8, 1));
    std::string exr = slurp(file("in.exr"));
    std::ofstream(file("truncated.exr"), std::ios::binary) << exr.substr(0, exr.size() / 2);
    std::ofstream(file("garbage.exr"), std::ios::binary) << "this is no image at all, only text";
    std::ofstream(file("broken.json")) << "{ \"lights\": ";
    std::ofstream(file("unknown.json")) << R"({"lights.size": 3})";
    std::ofstream(file("pair.json")) << R"({"lights.tint": [1, 0.5]})";
    std::ofstream(file("words.json")) << R"({"lights.tint": [1, "half", 1]})";
    std::ofstream(file("listed.json")) << R"({"lights.radius": [4]})";
    writeHeaderBomb(file("bomb.tif"));
    writeExrHeaderBomb(file("bomb.exr"));
    // Stands at the output path of the truncated.exr row, to show that a failed render leaves an
    // earlier file as it was.
    std::ofstream(file("kept.exr"), std::ios::binary) << "an existing file";
    // A folder where the lights layer would go: the result's own path is free, so the tool has to
    // check the layers' paths as well before it writes.
    fs::create_directory(file("blocked_lights.exr"));
    // Taken after all fixtures exist. Each run below must leave exactly this listing.
    const std::vector<std::string> before = listing();

    struct Case {
        const char* arguments;
        int status;
        const char* message; // the whole stderr line after "halvix-host: "
    };
    // Status 2 stands for mistakes in the command line or in the contents of a settings file;
    // status 1 for files that are missing, unreadable or unsuitable, and for a frame over the
    // memory budget. Messages that end early, such as the one for garbage.exr, leave the rest to
    // the image library, whose wording may differ. The row with an empty message accepts any text
    // after the tool's name.
    const Case cases[] = {
        {"render nothing.exr -o o.exr", 1, "nothing.exr: no such file"},
        {"render garbage.exr -o o.exr", 1, "garbage.exr: "},
        {"render truncated.exr -o kept.exr", 1, "truncated.exr: "},
        {"render grey.png -o o.png", 1, "grey.png: has 1 channel; RGB or RGBA images are needed"},
        {"render bomb.tif -o o.exr", 1, "bomb.tif: 100000 x 100000 pixels is more than the engine can index"},
        {"render bomb.exr -o o.exr", 1, "bomb.exr: "},
        {"render in.exr -o o.exr --max-memory 16K", 1, "in.exr: 16 x 12 needs about"},
        {"render in.exr -o blocked.exr", 1, "blocked_lights.exr: is a folder"},
        {"render in.exr -o missing/o.exr", 1, "missing/o.exr: the folder missing does not exist"},
        {"render shot.####.exr --frames 1-4 -o o.####.exr", 1, "shot.0003.exr: frame 3 of 1-4 is missing"},
        {"render mixed.####.exr --frames 1-2 -o o.####.exr", 1,
         "mixed.0002.exr: 17 x 12, but frame 1 is 16 x 12; every frame of a sequence needs the same size"},
        {"render in.exr -o ./in.exr", 2, "./in.exr: is also an input; refusing to overwrite it"},
        {"render shot.####.exr --frames 1-2 -o shot.####.exr", 2, "shot.0001.exr: is also an input"},
        {"render in.exr -o o.exr --set lights.radiu=3", 2,
         "lights.radiu: no such parameter; did you mean lights.radius?"},
        {"render in.exr -o o.exr --set lights=maybe", 2, "lights: \"maybe\" is not on, off, true, false, 1 or 0"},
        {"render in.exr -o o.exr --set lights.radius=big", 2, "lights.radius: \"big\" is not an integer"},
        {"render in.exr -o o.exr --set preview.mode=fancy", 2,
         "preview.mode: \"fancy\" is not one of original, result, lights, shadows"},
        {"render in.exr -o o.exr --set lights.threshold=inf", 2, "lights.threshold: \"inf\" is not a finite number"},
        {"render in.exr -o o.exr --set lights.knee=1.5", 2, "lights.knee: 1.5 is outside 0.0 to 1.0"},
        {"render in.exr -o o.exr --set shadows.knee=-0.1", 2, "shadows.knee: -0.1 is outside 0.0 to 1.0"},
        {"render in.exr -o o.exr --set lights.clamp=nan", 2, "lights.clamp: \"nan\" is not a finite number"},
        {"render in.exr -o o.exr --set lights.tint=1,0.5", 2,
         "lights.tint: \"1,0.5\" is not a colour R,G,B of three numbers"},
        {"render in.exr -o o.exr --set lights.tint=1,-0.5,1", 2, "lights.tint: -0.5 is outside 0.0 to 1.0"},
        {"render in.exr -o o.exr --set lights.tint=1,inf,1", 2,
         "lights.tint: \"inf\" in \"1,inf,1\" is not a finite number"},
        {"render in.exr -o o.exr --settings pair.json", 2,
         "pair.json: lights.tint: \"1,0.5\" is not a colour R,G,B of three numbers"},
        {"render in.exr -o o.exr --settings words.json", 2,
         "words.json: lights.tint: expected a number, a boolean or a name, not an array of more than numbers"},
        {"render in.exr -o o.exr --settings listed.json", 2,
         "listed.json: lights.radius: expected a number, a boolean or a name, not an array"},
        {"render in.exr -o o.exr --set quality=medium", 2, "quality: \"medium\" is not one of exact, fast"},
        {"render in.exr -o o.exr --settings broken.json", 2, "broken.json: not valid JSON"},
        {"render in.exr -o o.exr --settings unknown.json", 2, "unknown.json: lights.size: no such parameter"},
        {"render in.exr -o o.exr --settings none.json", 1, "none.json: cannot read the settings file"},
        {"render in.exr -o o.exr --frames 1-2", 2, "--frames: needs an INPUT with '#'"},
        {"render shot.####.exr -o o.####.exr", 2, "shot.####.exr: is a frame pattern; give the frames with --frames"},
        {"render shot.####.exr --frames 2-1 -o o.####.exr", 2, "--frames 2-1: expected A-B"},
        {"render shot.####.exr --frames 1-2 -o o.exr", 2, "o.exr: needs '#' for the frame number"},
        {"render in.exr -o o.png --multilayer", 2, "o.png: --multilayer writes OpenEXR"},
        {"render in.exr -o o.exr --max-memory lots", 2, "--max-memory lots: expected a size"},
        {"render in.exr --bogus", 2, ""},
        {"preview --bitmap b.png", 2, "b.png: --bitmap writes float OpenEXR"},
        {"render in.exr -o o.exr --plugin nowhere.so", 1, "nowhere.so"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        // The message is the one line of the tool's own.
        const std::vector<std::string> own = ownLines(r.err);
        // Exactly one line of the tool's own; the console echo of the start-up is filtered out by
        // ownLines.
        ASSERT_EQ(own.size(), 1u) << c.arguments << "\n" << r.err;
        // rfind with position 0 tests the beginning of the string alone, so this asks whether the
        // line starts with the message.
        EXPECT_EQ(own[0].rfind(std::string("halvix-host: ") + c.message, 0), 0u) << c.arguments << "\n" << r.err;
        // The tail of stderr, as long as the line and its newline, must be that line: nothing may
        // follow it.
        EXPECT_EQ(r.err.substr(r.err.size() - own[0].size() - 1), own[0] + "\n") << c.arguments;
        EXPECT_EQ(listing(), before) << c.arguments;
    }
    EXPECT_EQ(slurp(file("kept.exr")), "an existing file");
    // The rows that name an input as the output must have left its bytes alone.
    EXPECT_EQ(slurp(file("in.exr")), exr);
}

// A PNG damaged in its header chunk or its pixel data: libpng prints its own
// line for either before the read fails, and the tool's line is all that
// shows, even with -q.
TEST_F(Tool, DamagedPngsGiveTheToolsLineAlone)
{
    write("good.png", fixture(16, 12, 3));
    const std::string png = slurp(file("good.png"));
    struct Case {
        const char* chunk;   // a byte of this chunk's data is flipped
        const char* message; // the start of the one line on stderr
    };
    // Each back-end words the damage its own way; neither adds a line.
    const Case cases[] = {
#if defined(HALVIX_BUILTIN_IMAGES)
        {"IHDR", "halvix-host: damaged.png: the file is truncated or corrupt (Corrupt PNG)"},
        {"IDAT", "halvix-host: damaged.png: the file is truncated or corrupt (Corrupt PNG)"},
#else
        {"IHDR", "halvix-host: damaged.png: not a valid image file (PNG read error: IHDR: CRC error)"},
        {"IDAT", "halvix-host: damaged.png: the file is truncated or corrupt (PNG read error: IDAT: "},
#endif
    };
    for (const Case& c : cases) {
        std::string damaged = png;
        // Finds the four letters of the chunk's type; its data starts right after them, at + 4.
        const std::size_t at = damaged.find(c.chunk);
        ASSERT_NE(at, std::string::npos) << c.chunk;
        // Flips one bit in the third byte of the chunk's data. In IHDR this byte belongs to the
        // width, so 16 turns into 16400, and in either chunk the stored checksum no longer
        // matches.
        damaged[at + 6] = static_cast<char>(damaged[at + 6] ^ 0x40);
        std::ofstream(file("damaged.png"), std::ios::binary) << damaged;
        const Outcome r = run("render damaged.png -o o.exr -q");
        EXPECT_EQ(r.status, 1) << c.chunk;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        // One newline in all of stderr, so a line printed by the library itself would be noticed
        // even if it came after the expected one.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n') << r.err;
    }
}

// A 216-byte uncompressed 8-bit RGB TIFF whose header claims width x height
// pixels in one strip.
std::string uncompressedTiffClaiming(uint32_t width, uint32_t height)
{
    // The claimed strip length is computed in 32 bits, so width x height x 3 has to stay below
    // 4294967296. The calls here give 300000000 and 768000000.
    return tiffClaiming(width, height, 1, width * height * 3, '\0');
}

// Files whose size bounds their pixels, with headers that claim far more:
// each is refused as truncated before the tool allocates for the pixels, so
// the refusal comes the same within an address-space limit of 1.5 GB.
TEST_F(Tool, HeadersClaimingMoreThanTheFileHoldsAreRefusedBeforeAllocating)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
    // The two bytes 1f 40 after the pair of 2s repeat the width, 0x1f40 = 8000, as a run-length
    // coded scanline must. The data then stops after 40 bytes of the first of 8000 lines.
    std::ofstream(file("bomb.hdr"), std::ios::binary)
        << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8000 +X 8000\n\x02\x02\x1f\x40" << std::string(40, '\x80');
    // The header promises 8000 x 8000 x 3 floats, 768000000 bytes, and 64 follow.
    std::ofstream(file("bomb.pfm"), std::ios::binary) << "PF\n8000 8000\n-1.0\n" << std::string(64, '\0');
    std::ofstream(file("bomb.tif"), std::ios::binary) << uncompressedTiffClaiming(1, 100000000);
    const std::vector<std::string> before = listing();

    for (const char* name : {"bomb.hdr", "bomb.pfm", "bomb.tif"}) {
        // ulimit -v counts in units of 1024 bytes and holds for the shell that runs the tool, so
        // the test program itself is not limited.
        const Outcome r = run(std::string("render ") + name + " -o o.exr", "ulimit -v 1500000 && ");
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("halvix-host: ") + name + ": the file is truncated"), std::string::npos)
            << r.err;
        EXPECT_EQ(listing(), before) << name;
    }
}

// Out of memory in the plug-in (the host's memory service answers null) and
// in the host itself (its containers throw): either way the render stops with
// one line naming the file and the frame, exit 1 and no output.
TEST_F(Tool, OutOfMemoryStopsTheRenderNamingTheFrame)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator comes before any preloaded one";
#endif
    // 3000 x 3000 pixels x 3 floats x 4 bytes is 108000000 bytes, which is the 103.0 MiB of the
    // expected message and just above the limit of 100000000 set below.
    write("in.exr", fixture(3000, 3000, 4));
    const std::vector<std::string> before = listing();
    struct Case {
        const char* call;
        const char* message;
    };
    // 100 MB: the frame's planes and buffers need more; reading the sample
    // picture needs less, OpenImageIO's scanline buffer included.
    const Case cases[] = {
        {"calloc", "in.exr: frame 0 could not be processed: the plug-in could not allocate 103.0 MiB for GlareMachine"},
        {"malloc", "in.exr: frame 0 could not be processed: the host ran out of memory"},
    };
    for (const Case& c : cases) {
        // The variables are set through env in front of the tool, so the preloaded allocator does
        // not reach the test program. One variable selects the call that fails, the other the size
        // from which it does.
        const Outcome r = run("render in.exr -o o.exr -q",
                              std::string("env " HALVIX_PRELOAD "=") + HALVIX_FAILING_ALLOCATOR +
                                  " FAILING_ALLOCATOR_CALL=" + c.call + " FAILING_ALLOCATOR_BYTES=100000000 ");
        EXPECT_EQ(r.status, 1) << c.call << "\n" << r.err;
        // The whole of stderr is compared, so a second message from the plug-in or from the
        // clean-up would fail the test.
        EXPECT_EQ(r.err, std::string("halvix-host: ") + c.message + "\n") << c.call;
        EXPECT_EQ(listing(), before) << c.call;
    }
}

// Values that would quietly mean "no limit" or "no file" are refused.
TEST_F(Tool, EmptyZeroAndMalformedSizesAreRefused)
{
    write("in.exr", fixture(16, 12, 4));
    const std::vector<std::string> before = listing();
    struct Case {
        const char* arguments;
        const char* message;
    };
    // 0.4 is less than one byte and would become 0 when cut to a whole number. The two quotes
    // reach the shell and hand the tool an empty argument, which has to be told apart from an
    // option that was not given.
    const Case cases[] = {
        {"--max-memory 0", "--max-memory 0: expected a size"},
        {"--max-memory 0.4", "--max-memory 0.4: expected a size"},
        {"--max-memory 8iB", "--max-memory 8iB: expected a size"},
        {"--max-memory ''", "--max-memory"},
        {"--settings ''", "--settings"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(std::string("render in.exr -o o.exr ") + c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
        EXPECT_EQ(listing(), before) << c.arguments;
    }
}

// A signal while the files are written, or a write over the file-size
// limit: the tool removes its temporary files before it ends.
TEST_F(Tool, SignalsAndFileSizeLimitsLeaveNoTemporaryFiles)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers' runtime must come before any preloaded library.)
    write("in.exr", fixture(64, 48, 4));
    const std::vector<std::string> before = listing();
    struct Case {
        int signal;
        int status;
    };
    // The expected status is 128 plus the signal's number, the shell's convention for a command
    // ended by a signal: 2, 15 and 1 give 130, 143 and 129.
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        // The preloaded rename raises the signal before it moves the first file. At that moment a
        // temporary file is finished but no output is in place, so both kinds have to be absent
        // from the listing afterwards.
        const Outcome r = run("render in.exr -o o.exr --set shadows=on -q",
                              "env " HALVIX_PRELOAD "=" + std::string(HALVIX_SIGNAL_ON_RENAME) +
                                  " SIGNAL_ON_RENAME=" + std::to_string(c.signal) + " ");
        EXPECT_EQ(r.status, c.status) << "signal " << c.signal << "\n" << r.err;
        EXPECT_EQ(listing(), before) << "signal " << c.signal;
    }
#endif
    // One block of 512 bytes holds none of the float files of a 400 x 300
    // frame.
    write("large.exr", fixture(400, 300, 4));
    // A new listing is needed because large.exr was added after the first one was taken.
    const std::vector<std::string> withLarge = listing();
    // The limit applies to every file the tool writes, the redirected stderr included, so the
    // message itself has to fit into the one block.
    const Outcome r = run("render large.exr -o o.exr -q", "ulimit -f 1 && ");
    // Status 1 shows that the tool outlives the system's file-size signal, which by default ends a
    // process, and reports the failed write itself.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("halvix-host: o.exr: cannot be written"), std::string::npos) << r.err;
    EXPECT_EQ(listing(), withLarge);
}

TEST_F(Tool, EachOutputIsWrittenUnderOneTemporaryName)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The result and both layers are committed together: each is written
    // once, under one hidden name, and renamed once into place.
    write("in.exr", fixture(32, 24, 4));
    // A full path, because the tool runs in the fixture folder while the log is read from the test
    // program's own working directory.
    const std::string log = file("renames.log");
    // SIGNAL_ON_RENAME is left out, so the preloaded function records the names and otherwise just
    // renames.
    const Outcome r =
        run("render in.exr -o o.exr --set shadows=on -q",
            "env " HALVIX_PRELOAD "=" + std::string(HALVIX_SIGNAL_ON_RENAME) + " RENAME_LOG=" + log + " ");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream renames(log);
    std::vector<std::string> sources;
    for (std::string line; std::getline(renames, line);)
        sources.push_back(std::filesystem::path(line).filename().string());
    // Three sources for the result and its two layers; a file renamed twice on its way would add a
    // fourth line.
    EXPECT_EQ(sources.size(), 3u);
    for (const std::string& name : sources) {
        const std::size_t first = name.find(".part-");
        EXPECT_NE(first, std::string::npos) << name;
        // A second .part- would mean that a temporary file had been written by way of another
        // temporary file.
        EXPECT_EQ(name.find(".part-", first + 1), std::string::npos) << name;
    }
#endif
}

TEST_F(Tool, TemporaryFilesOfProcessesNoLongerRunningAreRemoved)
{
    write("in.exr", fixture(16, 12, 4));
    // A process that has ended, and one that runs: this test's own.
    const pid_t child = fork();
    // The child leaves through _exit, which skips exit handlers and buffered output that belong to
    // the test program it was copied from.
    if (child == 0)
        _exit(0);
    // Waiting is needed for the test to hold: until its parent has collected it, an ended process
    // still has an entry under its id and could pass for a running one.
    waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::string live = std::to_string(getpid());
    // Two leftovers of the ended process, one with a nested name, then one whose owner still runs,
    // and one with x in the place of a process id.
    for (const std::string& name :
         {".o.exr.part-" + dead + "-0.exr", "..o_lights.exr.part-" + dead + "-1.exr.part-" + dead + "-2.exr",
          ".o.exr.part-" + live + "-0.exr", std::string(".notes.part-x-1.txt")})
        std::ofstream(file(name)) << "left";
    const Outcome r = run("render in.exr -o o.exr -q");
    EXPECT_EQ(r.status, 0) << r.err;
    // Both files of the ended process are gone. The running process may still be writing its own,
    // and a name without a number for the process is not one of the tool's, so these two stay.
    EXPECT_EQ(listing(), (std::vector<std::string>{".notes.part-x-1.txt", ".o.exr.part-" + live + "-0.exr", "in.exr",
                                                   "o.exr", "o_lights.exr"}));
}

TEST_F(Tool, SymlinkedOutputsAreWrittenThroughAndModesKept)
{
    write("in.exr", fixture(16, 12, 4));
    std::ofstream(file("real.exr")) << "old";
    // The link's target is relative and is resolved from the folder of the link, not from the
    // working directory of the test.
    fs::create_symlink("real.exr", file("o.exr"));
    std::ofstream(file("o_lights.exr")) << "old";
    // Mode 640, chosen to differ from what a newly created file usually gets, so that the check
    // below cannot pass by chance.
    fs::permissions(file("o_lights.exr"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Outcome r = run("render in.exr -o o.exr -q");
    EXPECT_EQ(r.status, 0) << r.err;
    // A rename onto o.exr would replace the link by a plain file. The tool has to find the target
    // first and put the new file there.
    EXPECT_TRUE(fs::is_symlink(file("o.exr")));
    EXPECT_EQ(image::read(file("real.exr").string()).width, 16);
    // The output arrives as a new file moved over the old one, so the old mode has to be carried
    // over to it.
    EXPECT_EQ(fs::status(file("o_lights.exr")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(image::read(file("o_lights.exr").string()).width, 16);
    // The names are gathered here and not with listing, because fs::relative resolves symbolic
    // links and would report o.exr as real.exr.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.exr", "o.exr", "o_lights.exr", "real.exr"}));
}

// A plug-in library cut short would make the system loader map pages past
// its end; its headers tell the tool first.
TEST_F(Tool, TruncatedPluginLibrariesAreRefusedBeforeLoading)
{
    const std::string library = slurp(HALVIX_PLUGIN_FILE);
    // Makes sure that the fixed lengths of 64 and 1000 are real cuts and that size() - 100 cannot
    // wrap below zero.
    ASSERT_GT(library.size(), 4096u);
    // 64 bytes are just the header of a 64-bit ELF file, the others break off in its early part,
    // in the middle and shortly before the end, so a check of the first bytes alone would not be
    // enough.
    for (const std::size_t length : {std::size_t(64), std::size_t(1000), library.size() / 2, library.size() - 100}) {
        const std::string name = "cut-" + std::to_string(length) + ".so";
        std::ofstream(file(name), std::ios::binary) << library.substr(0, length);
        const Outcome r = run("info --plugin " + name);
        EXPECT_EQ(r.status, 1) << length << "\n" << r.err;
        // The message shows the full path although the option was given a bare file name, and
        // nothing else may be on stderr, the start-up echo included.
        EXPECT_EQ(r.err,
                  "halvix-host: " + file(name).string() + ": not a loadable plug-in library (the file is truncated)\n")
            << length;
    }
}

// The plug-in's sample picture with a header that claims 16000 x 16000
// pixels: refused from its size before the host reads it, at every start-up,
// within an address-space limit of 1.5 GB.
TEST_F(Tool, ASamplePictureClaimingMoreThanItHoldsIsRefusedUnread)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
    // The plug-in is copied together with its res folder, since it finds its pictures beside
    // itself; the picture is then exchanged in the copy and the built plug-in stays as it is.
    const fs::path plugin = fs::path(HALVIX_PLUGIN_FILE);
    fs::create_directories(file("plugin"));
    fs::copy_file(plugin, file("plugin") / plugin.filename());
    fs::copy(plugin.parent_path() / "res", file("plugin") / "res", fs::copy_options::recursive);
    fs::remove(file("plugin") / "res" / "preview.tif");
    // 16000 x 16000 x 3 makes 768000000 bytes claimed by a file of 216.
    std::ofstream(file("plugin") / "res" / "preview.tif", std::ios::binary) << uncompressedTiffClaiming(16000, 16000);
    const Outcome r = run("info --plugin " + (file("plugin") / plugin.filename()).string(), "ulimit -v 1500000 && ");
    // The run still succeeds: a sample picture that cannot be used is reported on stderr but does
    // not keep the plug-in from starting.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("preview.tif: the file is truncated (its header claims 16000 x 16000 pixels)"),
              std::string::npos)
        << r.err;
}

} // namespace
