// halvix-host on production files: windows, layers, other channels and
// parts, pixel types, compression, attributes, colour and sequences, each
// on small generated fixtures.
#include "host/cli/GlareMemoryEstimate.h"
#include "host/image/ImageIO.h"
#include "tests/tool/ToolRun.h"

#include <cmath>
#include <cstring>

namespace {

using namespace tool;
using T = image::PixelType;

// The display window that shot() gives its parts, and also the data window of fixtures that need
// no crop. Its size returns in the expected "40 x 30" message and in the memory estimates, so
// changing it means changing those too.
constexpr image::Window frame{0, 0, 40, 30};

// Colour channels `prefix`R, G, B: grey with a bright spot in the middle of
// the data window; `prefix`A a ramp; every other channel a pattern of its
// own.
image::Part shot(image::Window data, std::vector<image::Channel> channels, const std::string& prefix = "",
                 float spot = 4.0f)
{
    // Data window and channels must be set before the pixel buffer is sized, since pixelCount()
    // and pixelBytes() are asked of the part itself.
    image::Part part;
    part.data = data;
    part.display = frame;
    part.channels = std::move(channels);
    part.pixels.resize(part.pixelCount() * part.pixelBytes());
    // One plane of floats, reused from channel to channel. The loops below assign each element
    // again for each channel, so nothing carries over.
    std::vector<float> values(part.pixelCount());
    for (std::size_t c = 0; c < part.channels.size(); ++c) {
        const std::string& name = part.channels[c].name;
        for (int y = 0; y < data.height; ++y) {
            for (int x = 0; x < data.width; ++x) {
                // Rows follow each other from the top left of the data window, whose own offset
                // plays no part: at width 40, x = 20 and y = 15 give 620. A crop or overscan
                // therefore still has its spot in its own middle.
                const std::size_t i = static_cast<std::size_t>(y) * data.width + x;
                // A block of 3 x 3 pixels: for 40 x 30 it covers x 19 to 21 and y 14 to 16.
                const bool bright = std::abs(x - data.width / 2) <= 1 && std::abs(y - data.height / 2) <= 1;
                // The match is on the whole name, so with the prefix "diffuse." a plain R falls
                // through to the pattern. The pattern runs from 0 to 96 / 61, about 1.57, and is
                // shifted by the channel's index: channel 4 starts at 52 / 61. Two such channels
                // therefore differ, while R, G and B are equal.
                if (name == prefix + "R" || name == prefix + "G" || name == prefix + "B")
                    values[i] = bright ? spot : 0.1f;
                else if (name == prefix + "A")
                    values[i] = static_cast<float>(x) / static_cast<float>(data.width);
                else
                    values[i] = static_cast<float>((i * 7 + c * 13) % 97) / 61.0f;
            }
        }
        // The float plane is turned into the channel's own pixel type here. The step of 1 says
        // that the values lie side by side, as opposed to the interleaved step of 3 used in the
        // sRGB test.
        image::writeChannel(part, static_cast<int>(c), values.data(), 1);
    }
    return part;
}

// The order is also the channel index within the part, which is what writeChannel and offsetOf
// take.
std::vector<image::Channel> rgba(T type) { return {{"R", type}, {"G", type}, {"B", type}, {"A", type}}; }

// The bytes of one channel of every pixel.
std::string bytesOf(const image::Part& part, const std::string& channel)
{
    // A missing channel is recorded as a failure before the empty string is returned. Without
    // that, two parts that both lack the channel would compare as equal.
    const int c = part.find(channel);
    EXPECT_GE(c, 0) << channel;
    if (c < 0)
        return {};
    // The size of one sample of this channel, which may differ from its neighbours' in a part of
    // mixed types.
    const std::size_t size = image::sizeOf(part.channels[static_cast<std::size_t>(c)].type);
    std::string bytes;
    // Pixels are interleaved, so the walk steps by a whole pixel and adds the channel's offset
    // inside it. With three uint8 channels R, G, B the step is 3 and G sits at offset 1.
    for (std::size_t i = 0; i < part.pixelCount(); ++i)
        bytes.append(reinterpret_cast<const char*>(&part.pixels[i * part.pixelBytes() + part.offsetOf(c)]), size);
    return bytes;
}

// Unlike bytesOf, this compares values after conversion to float, so it suits parts whose pixel
// types differ. The channel must exist: the index goes to readChannel unchecked.
std::vector<float> floatsOf(const image::Part& part, const std::string& channel)
{
    std::vector<float> values(part.pixelCount());
    image::readChannel(part, part.find(channel), values.data(), 1);
    return values;
}

// Writes fixtures and reads results back from disk under the same short names that the command
// lines use, so the tests judge the files themselves and not what the tool says about them.
class Files : public Tool {
protected:
    // The order of the pointers is the order of the parts in the file, which part() addresses by
    // index. The parts stay owned by the caller.
    void writeParts(const std::string& name, const std::vector<const image::Part*>& parts) const
    {
        image::writeFile(file(name).string(), parts);
    }
    // The default index reads the first part, which is the whole image for single-part files.
    image::Part part(const std::string& name, int index = 0) const
    {
        return image::readPart(file(name).string(), index);
    }
    image::FileHeader header(const std::string& name) const { return image::readHeader(file(name).string()); }
};

// The effect must work on the data window at whatever offset it has, and hand both windows and the
// pixel aspect on to the result and to the layer file written beside it.
TEST_F(Files, DataAndDisplayWindowsAndPixelAspectAreKept)
{
    struct Case {
        const char* name;
        image::Window data;
    };
    // Against the 40 x 30 frame, the crop covers x 5 to 34 and y 4 to 23, while the overscan
    // covers x -4 to 43 and y -3 to 32. A tool that clipped to the frame or moved the origin to 0
    // would fail one of them.
    const Case cases[] = {
        {"crop", {5, 4, 30, 20}},       // inside the frame
        {"overscan", {-4, -3, 48, 36}}, // beyond it on every side
    };
    for (const auto& c : cases) {
        image::Part in = shot(c.data, rgba(T::float32));
        // Any value but the usual 1 will do; with 1, a dropped attribute would go unnoticed.
        in.pixelAspect = 2.0f;
        const std::string input = std::string(c.name) + ".exr", output = std::string(c.name) + "-out.exr";
        writeParts(input, {&in});
        Outcome r = run("render " + input + " -o " + output + " --set lights.radius=3");
        ASSERT_EQ(r.status, 0) << r.err;
        // The size reported is that of the data window, "of 30 x 20" for the crop, not that of the
        // frame.
        EXPECT_NE(r.out.find("of " + std::to_string(c.data.width) + " x " + std::to_string(c.data.height)),
                  std::string::npos)
            << r.out;
        for (const std::string& name : {output, std::string(c.name) + "-out_lights.exr"}) {
            const image::Part got = header(name).parts.front();
            EXPECT_TRUE(got.data == c.data) << name;
            EXPECT_TRUE(got.display == frame) << name;
            EXPECT_EQ(got.pixelAspect, 2.0f) << name;
        }
        // Without this check a tool that merely copied its input would pass the test.
        const std::vector<float> before = floatsOf(in, "G"), after = floatsOf(part(output), "G");
        EXPECT_NE(before, after) << c.name << ": no glow";
    }
}

// Beauty in half with depth, normals, a diffuse AOV and object ids, and a
// second part: everything but the effect's RGBA comes back bit for bit.
TEST_F(Files, OtherChannelsAndPartsPassThroughBitForBit)
{
    // The extra channels mix half, float32 and uint32, so samples of 2 and 4 bytes alternate
    // inside a pixel and a wrong offset would show up as changed bytes.
    std::vector<image::Channel> channels = rgba(T::half);
    for (image::Channel extra : std::vector<image::Channel>{{"Z", T::float32},
                                                            {"N.x", T::half},
                                                            {"N.y", T::half},
                                                            {"N.z", T::half},
                                                            {"diffuse.R", T::float32},
                                                            {"diffuse.G", T::float32},
                                                            {"diffuse.B", T::float32},
                                                            {"id", T::uint32}})
        channels.push_back(extra);
    // The prefix is empty, so "diffuse.R" and its kin do not count as colour and get patterns like
    // Z and the normals.
    image::Part beauty = shot(frame, channels);
    beauty.name = "beauty";
    beauty.compression = "piz";
    beauty.setText("shot:name", "sq010_sh020");
    // No channel starts with "util.", so all three position channels get patterns, each with its
    // own shift.
    image::Part utility = shot(frame, {{"P.x", T::float32}, {"P.y", T::float32}, {"P.z", T::float32}}, "util.");
    utility.name = "utility";
    utility.compression = "zip";
    writeParts("aovs.exr", {&beauty, &utility});
    // R, G, B and A depend on the pixel's position alone, not on the channel's index, so this file
    // holds the same colour as the beauty part and can serve as the reference for the effect.
    image::Part plain = shot(frame, rgba(T::half));
    plain.compression = "piz";
    writeParts("plain.exr", {&plain});

    // No layer or part is named, so the effect takes the unnamed R, G, B, A of the first part.
    Outcome r = run("render aovs.exr -o out.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run("render plain.exr -o plain-out.exr").status, 0);

    const image::FileHeader out = header("out.exr");
    ASSERT_EQ(out.parts.size(), 2u);
    const image::Part result = part("out.exr", 0), second = part("out.exr", 1);
    // The input is read back as well, so both sides have gone through the same file format.
    // Channels are matched by name below, because their order in a file need not be the order they
    // were given in.
    const image::Part input = part("aovs.exr", 0), inputSecond = part("aovs.exr", 1);
    EXPECT_EQ(result.name, "beauty");
    EXPECT_EQ(result.compression, "piz");
    EXPECT_EQ(result.text("shot:name"), "sq010_sh020");
    ASSERT_EQ(result.channels.size(), input.channels.size());
    for (const image::Channel& channel : input.channels) {
        const int at = result.find(channel.name);
        ASSERT_GE(at, 0) << channel.name;
        EXPECT_EQ(result.channels[static_cast<std::size_t>(at)].type, channel.type) << channel.name;
        // Z is a single letter but not in the set, and "diffuse.R" is too long, so both must come
        // back unchanged.
        const bool colour = channel.name.size() == 1 && std::string("RGBA").find(channel.name) != std::string::npos;
        if (!colour) {
            EXPECT_EQ(bytesOf(result, channel.name), bytesOf(input, channel.name)) << channel.name;
        }
    }
    // The pass-through checks would also hold for a plain copy; this one shows that the effect did
    // run.
    EXPECT_NE(bytesOf(result, "G"), bytesOf(input, "G")) << "no glow";
    EXPECT_EQ(second.name, "utility");
    EXPECT_EQ(second.compression, "zip");
    for (const char* name : {"P.x", "P.y", "P.z"})
        EXPECT_EQ(bytesOf(second, name), bytesOf(inputSecond, name)) << name;

    // The channels passed through leave the effect as it is on the plain file.
    const image::Part alone = part("plain-out.exr");
    for (const char* name : {"R", "G", "B", "A"})
        EXPECT_EQ(bytesOf(result, name), bytesOf(alone, name)) << name;
    EXPECT_EQ(bytesOf(part("out_lights.exr"), "G"), bytesOf(part("plain-out_lights.exr"), "G"));

    // Into the result, the layers join the processed part.
    ASSERT_EQ(run("render aovs.exr -o all.exr --multilayer").status, 0);
    // The layer's channels now sit in part 0 under their own prefix and are compared with the
    // layer file of the first run, which must still be there. The utility part stays separate,
    // hence still two parts.
    const image::Part all = part("all.exr", 0);
    EXPECT_EQ(bytesOf(all, "Norvane Glare Lights.G"), bytesOf(part("out_lights.exr"), "G"));
    EXPECT_EQ(bytesOf(all, "Z"), bytesOf(input, "Z"));
    EXPECT_EQ(header("all.exr").parts.size(), 2u);
}

TEST_F(Files, LayerPicksTheChannelsTheEffectWorksOn)
{
    std::vector<image::Channel> channels = rgba(T::float32);
    for (const char* name : {"diffuse.R", "diffuse.G", "diffuse.B", "Z"})
        channels.push_back({name, T::float32});
    // The spot lies in the diffuse channels, and the unnamed R, G, B and A get patterns. If the
    // tool worked on the wrong set, the byte comparison below would catch it.
    image::Part in = shot(frame, channels, "diffuse.", 5.0f);
    writeParts("in.exr", {&in});
    image::Part named = shot(frame, rgba(T::float32), "", 5.0f);
    named.name = "glossy";
    image::Part beauty = shot(frame, rgba(T::float32));
    // The glossy part comes second, so the tool must find it by name and cannot pass by taking the
    // first part.
    writeParts("parts.exr", {&beauty, &named});

    Outcome r = run("render in.exr -o out.exr --layer diffuse");
    ASSERT_EQ(r.status, 0) << r.err;
    // The in-memory input can be compared directly, since float32 samples are stored without loss.
    const image::Part out = part("out.exr");
    for (const char* name : {"R", "G", "B", "A", "Z"})
        EXPECT_EQ(bytesOf(out, name), bytesOf(in, name)) << name;
    EXPECT_NE(bytesOf(out, "diffuse.G"), bytesOf(in, "diffuse.G")) << "no glow on the layer";
    EXPECT_TRUE(fs::exists(file("out_lights.exr")));

    // A part named after the layer, its channels plain R, G, B, A.
    r = run("render parts.exr -o parts-out.exr --layer glossy");
    ASSERT_EQ(r.status, 0) << r.err;
    // Part 0 has the same channel names as the chosen part and must stay as it was.
    EXPECT_EQ(bytesOf(part("parts-out.exr", 0), "G"), bytesOf(beauty, "G"));
    EXPECT_NE(bytesOf(part("parts-out.exr", 1), "G"), bytesOf(named, "G"));

    // The refusal lists what the file does offer, and no output file may appear.
    r = run("render in.exr -o none.exr --layer specular");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("halvix-host: in.exr: has no layer \"specular\"; it has the unnamed R, G, B, A, Z and the "
                         "layers diffuse\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(file("none.exr")));
}

TEST_F(Files, PixelTypesAndCompressionFollowTheInputUnlessAsked)
{
    // An empty compression in the input leaves it to the writer, and an empty one in the result
    // means that it is not checked.
    struct Case {
        const char* input;
        T type;
        const char* compression;
        const char* options;
        const char* output;
        T resultType;
        const char* resultCompression;
    };
    // The rows cover inheriting both properties, overriding the type alone, the compression alone,
    // and both at once. In the last row uint8 cannot carry over, because OpenEXR has no such type,
    // so float32 is expected.
    const Case cases[] = {
        {"half.exr", T::half, "piz", "", "half-out.exr", T::half, "piz"},
        {"dwaa.exr", T::float32, "dwaa", "", "dwaa-out.exr", T::float32, "dwaa"},
        {"asked.exr", T::half, "zip", "-d float", "asked-out.exr", T::float32, "zip"},
        {"packed.exr", T::float32, "piz", "--compression zips", "packed-out.exr", T::float32, "zips"},
        {"smaller.exr", T::float32, "zip", "-d half --compression dwab", "smaller-out.exr", T::half, "dwab"},
        {"deep16.png", T::uint16, "", "", "deep16-out.png", T::uint16, ""},
        {"tiff16.tif", T::uint16, "lzw", "", "tiff16-out.tif", T::uint16, "lzw"},
        {"bytes.png", T::uint8, "", "--colorspace raw", "bytes-out.exr", T::float32, ""},
    };
    for (const auto& c : cases) {
        // Integer pixels top out at 1.0 (255 / 255 in uint8), so a spot of 4 fits the float types
        // only.
        image::Part in = shot(frame, rgba(c.type), "", c.type == T::float32 || c.type == T::half ? 4.0f : 1.0f);
        in.compression = c.compression;
        writeParts(c.input, {&in});
        // The threshold of 0.5 lies between the grey of 0.1 and the spot, even where the spot is
        // just 1.
        Outcome r =
            run(std::string("render ") + c.input + " -o " + c.output + " " + c.options + " --set lights.threshold=0.5");
        ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
        // The layer's suffix goes before the extension: half-out.exr gives half-out_lights.exr.
        const std::string layer =
            fs::path(c.output).stem().string() + "_lights" + fs::path(c.output).extension().string();
        for (const std::string& name : {std::string(c.output), layer}) {
            const image::Part got = header(name).parts.front();
            for (const image::Channel& channel : got.channels)
                EXPECT_EQ(channel.type, c.resultType) << name << " " << channel.name;
            if (*c.resultCompression) {
                EXPECT_EQ(got.compression, c.resultCompression) << name;
            }
        }
    }
}

TEST_F(Files, SrgbFilesAreLinearisedAndEncodedBack)
{
    // 64 x 4 pixels make 256, so each channel holds each 8-bit value exactly once. The channels
    // are shifted by 85 and 170: pixel 0 is (0, 85, 170) and pixel 200 is (200, 29, 114). A
    // swapped channel would thus show as well as a wrong curve.
    image::Part in;
    in.data = {0, 0, 64, 4};
    in.display = in.data;
    in.channels = {{"R", T::uint8}, {"G", T::uint8}, {"B", T::uint8}};
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            in.pixels.push_back(static_cast<unsigned char>((i + c * 85) % 256));
    writeParts("in.png", {&in});
    // The runs below that give no --colorspace rest on this declaration, so it is checked first.
    ASSERT_EQ(image::declaredColorSpace(header("in.png").parts.front()), "sRGB");

    // With both effects off the frame comes through as it came in.
    ASSERT_EQ(run("render in.png -o linear.exr --set lights=off").status, 0);
    // The three channels are interleaved, each starting at its own index with a step of 3, because
    // convertColors needs whole RGB pixels.
    std::vector<float> expected(in.pixelCount() * 3);
    for (int c = 0; c < 3; ++c)
        image::readChannel(in, c, expected.data() + c, 3);
    image::convertColors(expected.data(), in.pixelCount(), 3, "sRGB", image::linearColorSpace());
    const image::Part linear = part("linear.exr");
    for (int c = 0; c < 3; ++c) {
        const std::vector<float> got = floatsOf(linear, std::string(1, "RGB"[c]));
        // Equality is exact: the tool must give the very floats that convertColors gives, with no
        // rounding on the way.
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i * 3 + static_cast<std::size_t>(c)]) << c << " " << i;
    }
    // The name's letter case is not fixed, so it is lowered first. The lambda takes unsigned char
    // because tolower is undefined for negative values.
    std::string declared = image::declaredColorSpace(linear);
    std::transform(declared.begin(), declared.end(), declared.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(declared, "linear");

    // As all 256 values are present, this proves that decoding and encoding return each of them
    // unchanged.
    ASSERT_EQ(run("render in.png -o back.png --set lights=off").status, 0);
    EXPECT_EQ(part("back.png").pixels, in.pixels) << "8-bit sRGB survives the round trip";

    ASSERT_EQ(run("render in.png -o raw.exr --set lights=off --colorspace raw").status, 0);
    const image::Part raw = part("raw.exr");
    EXPECT_EQ(floatsOf(raw, "G"), floatsOf(in, "G")) << "raw: values as stored, v / 255";

    // The glow itself is made in linear light: it differs from raw's.
    ASSERT_EQ(run("render in.png -o glow.png --set lights.threshold=0.3").status, 0);
    // Same input and threshold, with raw as the one difference, so unequal pixels can come only
    // from the colour conversion.
    ASSERT_EQ(run("render in.png -o glow-raw.png --set lights.threshold=0.3 --colorspace raw").status, 0);
    EXPECT_NE(part("glow.png").pixels, part("glow-raw.png").pixels);
}

TEST_F(Files, EveryOutputRecordsHowItWasMade)
{
    image::Part in = shot(frame, rgba(T::float32));
    writeParts("in.exr", {&in});
    // The shadows are switched on here, which is why a third file is expected beside the result
    // and the lights.
    Outcome r = run("render in.exr -o out.exr --set lights.radius=5 --set lights.threshold=0.7 --set shadows=on");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"out.exr", "out_lights.exr", "out_shadows.exr"})
        EXPECT_EQ(header(name).parts.front().text("halvix:version"), "halvix-host 1.0.0") << name;
    const std::string record = header("out.exr").parts.front().text("halvix:settings");
    EXPECT_NE(record.find("\"lights.radius\":5"), std::string::npos) << record;
    EXPECT_NE(record.find("\"shadows\":true"), std::string::npos) << record;

    // The temporary stream is closed at the end of this statement, so the record is complete on
    // disk before the tool reads it.
    std::ofstream(file("record.json")) << record;
    // The record alone must be enough to repeat the render, with no --set given. The record of the
    // repeat must also equal the first one, so it can be passed on any number of times.
    ASSERT_EQ(run("render in.exr -o again.exr --settings record.json").status, 0);
    for (const char* name : {"R", "G", "B", "A"})
        EXPECT_EQ(bytesOf(part("again.exr"), name), bytesOf(part("out.exr"), name)) << name;
    EXPECT_EQ(bytesOf(part("again_shadows.exr"), "G"), bytesOf(part("out_shadows.exr"), "G"));
    EXPECT_EQ(header("again.exr").parts.front().text("halvix:settings"), record);

    // Nothing is set here, yet the radius of 8 must appear: the record holds the settings in use,
    // defaults included, not just those asked for.
    ASSERT_EQ(run("render in.exr -o out.png").status, 0);
    const std::string pngRecord = header("out.png").parts.front().text("halvix:settings");
    EXPECT_NE(pngRecord.find("\"lights.radius\":8"), std::string::npos) << "PNG keeps the record too: " << pngRecord;
    // Formats that keep only the attributes they know hold it in their
    // description.
    for (const char* name : {"out.tif", "out.jpg"}) {
        ASSERT_EQ(run(std::string("render in.exr -o ") + name).status, 0) << name;
        const std::string description = header(name).parts.front().text("ImageDescription");
        // rfind with position 0 can match only at the start, so this tests how the description
        // begins.
        EXPECT_EQ(description.rfind("halvix-host 1.0.0 {\"lights\":true", 0), 0u) << name << ": " << description;
    }
}

// OpenImageIO is loaded only for the files and colour questions that need
// it: the dynamic loader's own log of every library it maps tells.
TEST_F(Files, OpenImageIOIsLoadedOnlyWhenNeeded)
{
    image::Part in = shot(frame, rgba(T::half));
    writeParts("in.exr", {&in});
    // A search for this text also finds file names that carry a version after ".so".
    const std::string linked = "libOpenImageIO.so";
    struct Case {
        const char* arguments;
        bool loads;
    };
    // Plain OpenEXR in and out, and raw colour, must do without the library; a PNG output or a
    // named colour space needs it.
    const Case cases[] = {
        {"--version", false},
        {"render in.exr -o out.exr", false},
        {"render in.exr -o raw.exr --colorspace raw", false},
        {"render in.exr -o out.png", true},
        {"render in.exr -o named.exr --colorspace sRGB", true},
    };
    for (const Case& c : cases) {
        // The variable is set in front of the command, and the loader writes its log to standard
        // error, so r.err holds it together with the tool's own messages.
        const Outcome r = run(c.arguments, "env LD_DEBUG=files ");
        ASSERT_EQ(r.status, 0) << c.arguments << ": " << r.err;
        // If the log were missing, the rows that expect no loading would pass without proving
        // anything.
        ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "the loader's log is missing: " << r.err;
        EXPECT_EQ(r.err.find(linked) != std::string::npos, c.loads) << c.arguments;
    }
}

// A tool without its OpenImageIO module beside it still renders OpenEXR,
// and says in one line what else it cannot do.
TEST_F(Files, WithoutItsModuleTheToolStillRendersOpenExr)
{
    image::Part in = shot(frame, rgba(T::half));
    writeParts("in.exr", {&in});
    fs::create_directories(file("alone/bin"));
    // The executable is copied without the lib directory that belongs next to bin, so the module
    // is absent at the path worked out below. The plug-in is named on the command line instead.
    fs::copy_file(HALVIX_HOST, file("alone/bin/halvix-host"));
    const std::string host = file("alone/bin/halvix-host").string();
    const std::string plugin = " --plugin " + quoted(HALVIX_PLUGIN_FILE);
    // The message shows the path without any "..", so the expected one is normalised in the same
    // way.
    const std::string module = file("alone/lib/halvix/halvix-oiio.so").lexically_normal().string();

    EXPECT_EQ(run("render in.exr -o out.exr" + plugin, "", host).status, 0);
    struct Case {
        std::string arguments;
        std::string message; // the start of the tool's one line
    };
    // The expected texts stop where the loader's own reason begins, since its wording depends on
    // the system.
    const Case cases[] = {
        {"render in.exr -o out.png", "out.png: needs OpenImageIO, whose module cannot be loaded (" + module + ": "},
        {"render in.exr -o named.exr --colorspace sRGB", module + ": the OpenImageIO module cannot be loaded ("},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.arguments + plugin, "", host);
        EXPECT_EQ(r.status, 1) << c.arguments;
        const std::vector<std::string> own = ownLines(r.err);
        ASSERT_EQ(own.size(), 1u) << c.arguments << "\n" << r.err;
        EXPECT_EQ(own[0].rfind("halvix-host: " + c.message, 0), 0u) << own[0];
    }
}

TEST_F(Files, SequencesTakeEveryPatternAndFrameListForm)
{
    for (int number = 1; number <= 8; ++number) {
        // The spot rises from 2 in frame 1 to 9 in frame 8, so frames that were mixed up would
        // differ in their pixels.
        image::Part in = shot(frame, rgba(T::half), "", 1.0f + number);
        char name[32];
        std::snprintf(name, sizeof name, "shot.%04d.exr", number);
        writeParts(name, {&in});
    }
    fs::create_directory(file("o"));
    struct Case {
        const char* input;
        const char* output;
        const char* frames;
        std::vector<std::string> files;
    };
    // "1-5x2,8" means 1, 3, 5 and 8, and "6-8x2" means 6 and 8. The output may number differently
    // from the input, as in d_01. The layer's suffix goes before the separator and number, as in
    // a_lights.0001; with no separator an underscore is added, so e6 goes with e_lights_6.
    const Case cases[] = {
        {"shot.####.exr",
         "o/a.####.exr",
         "1-5x2,8",
         {"a.0001.exr", "a.0003.exr", "a.0005.exr", "a.0008.exr", "a_lights.0001.exr", "a_lights.0003.exr",
          "a_lights.0005.exr", "a_lights.0008.exr"}},
        {"shot.%04d.exr",
         "o/b.%04d.exr",
         "2,4-5",
         {"b.0002.exr", "b.0004.exr", "b.0005.exr", "b_lights.0002.exr", "b_lights.0004.exr", "b_lights.0005.exr"}},
        {"shot.@@@@.exr", "o/c.@@@@.exr", "7", {"c.0007.exr", "c_lights.0007.exr"}},
        {"shot.####.exr", "o/d_%02d.exr", "1-2", {"d_01.exr", "d_02.exr", "d_lights_01.exr", "d_lights_02.exr"}},
        {"shot.%04d.exr", "o/e#.exr", "6-8x2", {"e6.exr", "e8.exr", "e_lights_6.exr", "e_lights_8.exr"}},
    };
    for (const auto& c : cases) {
        Outcome r = run(std::string("render ") + c.input + " -o " + c.output + " --frames " + c.frames);
        ASSERT_EQ(r.status, 0) << c.input << " " << c.frames << ": " << r.err;
        // A frame makes two files, the result and its lights: 8 files are 4 frames. The text stops
        // before the plural so that it also fits "1 frame".
        EXPECT_NE(r.out.find("rendered " + std::to_string(c.files.size() / 2) + " frame"), std::string::npos) << r.out;
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(file("o")))
            made.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so both lists are sorted before they are
        // compared.
        std::sort(made.begin(), made.end());
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected) << c.frames;
        // Each case must find the directory empty, or the files of the one before would turn up in
        // its listing.
        fs::remove_all(file("o"));
        fs::create_directory(file("o"));
    }

    // Frames read ahead and written behind are each their own: a frame of
    // the sequence is the frame rendered alone.
    ASSERT_EQ(run("render shot.####.exr --frames 1-4 -o o/s.####.exr").status, 0);
    // alone.exr and its lights are overwritten on each pass, so a frame must be compared before
    // the next one is rendered.
    for (int number = 1; number <= 4; ++number) {
        const std::string name = "shot.000" + std::to_string(number) + ".exr";
        ASSERT_EQ(run("render " + name + " -o alone.exr").status, 0);
        const std::string frameName = "o/s.000" + std::to_string(number) + ".exr";
        EXPECT_EQ(bytesOf(part(frameName), "G"), bytesOf(part("alone.exr"), "G")) << number;
        EXPECT_EQ(bytesOf(part("o/s_lights.000" + std::to_string(number) + ".exr"), "G"),
                  bytesOf(part("alone_lights.exr"), "G"))
            << number;
    }
}

TEST_F(Files, SkipExistingLeavesFinishedFramesAlone)
{
    for (int number = 1; number <= 3; ++number) {
        image::Part in = shot(frame, rgba(T::float32), "", 1.0f + number);
        writeParts("shot.000" + std::to_string(number) + ".exr", {&in});
    }
    ASSERT_EQ(run("render shot.####.exr --frames 1-3 -o done.####.exr").status, 0);
    // This text is no image at all: it survives only if the tool leaves the frame alone, and it
    // shows that existing files are judged by presence, not content.
    std::ofstream(file("done.0001.exr"), std::ios::binary) << "finished before";
    // Frame 2 keeps its result but loses its lights, so it counts as unfinished and must be
    // rendered again.
    fs::remove(file("done_lights.0002.exr"));
    const std::string third = slurp(file("done.0003.exr"));

    Outcome r = run("render shot.####.exr --frames 1-3 -o done.####.exr --skip-existing");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 1 frame of 40 x 30"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 frames skipped"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(file("done.0001.exr")), "finished before");
    EXPECT_TRUE(fs::exists(file("done_lights.0002.exr")));
    EXPECT_EQ(slurp(file("done.0003.exr")), third);

    // The run before has restored the missing layer, so now all three frames are complete and
    // nothing is left to render.
    r = run("render shot.####.exr --frames 1-3 -o done.####.exr --skip-existing");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 0 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 frames skipped"), std::string::npos) << r.out;
}

TEST_F(Files, BadRequestsAreRefusedBeforeAnyWork)
{
    image::Part in = shot(frame, rgba(T::float32));
    writeParts("in.exr", {&in});
    // Five channels, one more than a PNG can hold. The next file has two parts, one more than the
    // TIFF output takes.
    std::vector<image::Channel> channels = rgba(T::float32);
    channels.push_back({"Z", T::float32});
    image::Part aovs = shot(frame, channels);
    writeParts("aovs.exr", {&aovs});
    image::Part second = shot(frame, {{"P.x", T::float32}});
    second.name = "utility";
    writeParts("parts.exr", {&in, &second});
    writeParts("shot.0001.exr", {&in});
    writeParts("shot.0002.exr", {&in});
    // Taken once all fixtures exist. After each case the listing must be the same, which also
    // keeps the cases independent of each other.
    const std::vector<std::string> before = listing();

    struct Case {
        const char* arguments;
        int status;
        const char* message; // the start of the line after "halvix-host: "
    };
    // "1-9x2" gives 1, 3, 5, 7 and 9, which meets "4-6" at 5. The shell turns '' into an empty
    // argument, which is treated as no frames given. The two rows with status 1 fail on how much
    // the input holds; the others expect 2.
    const Case cases[] = {
        {"render in.exr -o o.exr -d uint8", 2, "o.exr: cannot hold -d uint8 (the format holds float, half, uint32)"},
        {"render in.exr -o o.png -d half", 2, "o.png: cannot hold -d half"},
        {"render in.exr -o o.exr -d double", 2, "-d double: expected half, float, uint8 or uint16"},
        {"render in.exr -o o.exr --compression zstd", 2, "o.exr: has no compression \"zstd\" (it knows none, rle"},
        {"render in.exr -o o.png --compression piz", 2, "o.png: has no compression \"piz\" (the format takes none)"},
        {"render in.exr -o o.exr --colorspace nowhere", 2, "--colorspace nowhere: not a colour space"},
        {"render in.exr -o o.exr --layer diffuse", 2,
         "in.exr: has no layer \"diffuse\"; it has the unnamed R, G, B, A"},
        {"render shot.####.exr -o o.####.exr --frames 1-2,2", 2, "--frames 1-2,2: frame 2 is listed twice"},
        {"render shot.####.exr -o o.####.exr --frames 1-9x2,4-6", 2, "--frames 1-9x2,4-6: frame 5 is listed twice"},
        {"render shot.####.exr -o o.####.exr --frames 1-2x0", 2, "--frames 1-2x0: expected A-B"},
        {"render shot.####.exr -o o.####.exr --frames 1,,2", 2, "--frames 1,,2: expected"},
        {"render shot.####.exr -o o.####.exr --frames ''", 2, "shot.####.exr: is a frame pattern; give the frames"},
        {"render shot.%04x.exr -o o.####.exr --frames 1", 2, "shot.%04x.exr: '%' in a frame pattern must be"},
        {"render shot.##@@.exr -o o.####.exr --frames 1", 2, "shot.##@@.exr: more than one frame-number token"},
        {"render aovs.exr -o o.png", 1,
         "o.png: the format holds 4 channels at most, and there are 5 to copy (R, G, B, A, Z); nothing was written"},
        {"render parts.exr -o o.tif", 1, "o.tif: the format holds one part, and there are 2 to copy"},
        {"render aovs.exr -o o.tif --multilayer", 2, "o.tif: --multilayer writes OpenEXR"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        const std::vector<std::string> own = ownLines(r.err);
        ASSERT_EQ(own.size(), 1u) << c.arguments << "\n" << r.err;
        EXPECT_EQ(own[0].rfind(std::string("halvix-host: ") + c.message, 0), 0u) << c.arguments << "\n" << own[0];
        EXPECT_EQ(listing(), before) << c.arguments;
    }
}

// A budget that holds one frame but not the two more in flight renders one
// frame at a time, to the same files.
TEST_F(Files, ABudgetForOneFrameRendersOneAtATime)
{
    for (int number = 1; number <= 4; ++number) {
        image::Part in = shot(frame, rgba(T::half), "", 1.0f + number);
        writeParts("shot.000" + std::to_string(number) + ".exr", {&in});
    }
    // The tool's own estimate for a single frame, so the limits below follow it if the estimate
    // changes.
    const uint64_t one = host::cli::estimateBytes({frame.width, frame.height, 4, false, 1});
    // The spare 1000 bytes are far less than another frame: its half pixels alone take 40 x 30 x 8
    // = 9600 bytes.
    Outcome r = run("render shot.####.exr --frames 1-4 -o tight.####.exr --max-memory " + std::to_string(one + 1000));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run("render shot.####.exr --frames 1-4 -o loose.####.exr").status, 0);
    for (int number = 1; number <= 4; ++number) {
        const std::string n = std::to_string(number);
        EXPECT_EQ(bytesOf(part("tight.000" + n + ".exr"), "G"), bytesOf(part("loose.000" + n + ".exr"), "G")) << n;
        EXPECT_EQ(bytesOf(part("tight_lights.000" + n + ".exr"), "G"),
                  bytesOf(part("loose_lights.000" + n + ".exr"), "G"))
            << n;
    }
    // One byte below the estimate, not even a single frame fits, and the run must fail and name
    // the option.
    r = run("render shot.####.exr --frames 1-4 -o none.####.exr --max-memory " + std::to_string(one - 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
}

// The parts carried through are held in memory while a frame renders, so
// the budget must hold them too.
TEST_F(Files, ABudgetHoldsThePartsCarriedThrough)
{
    image::Part beauty = shot(frame, rgba(T::half));
    // Much larger than the 40 x 30 frame, so leaving it out of the sum would be plain to see.
    image::Part utility = shot({0, 0, 200, 150}, {{"P.x", T::float32}, {"P.y", T::float32}, {"P.z", T::float32}});
    utility.name = "utility";
    writeParts("parts.exr", {&beauty, &utility});
    const uint64_t alone = host::cli::estimateBytes({frame.width, frame.height, 4, false, 1});
    // 200 x 150 pixels of three 4-byte floats are 360000 bytes. The carried part counts with its
    // bare pixels, without the working memory that a rendered frame needs.
    const uint64_t carried = uint64_t(200) * 150 * 3 * sizeof(float);
    // One byte short must fail and leave no file; the exact sum in the run below must pass, so the
    // limit itself is still allowed.
    Outcome r = run("render parts.exr -o short.exr --max-memory " + std::to_string(alone + carried - 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file("short.exr")));
    r = run("render parts.exr -o enough.exr --max-memory " + std::to_string(alone + carried));
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
