// The tool's rules on their own: parameter names and values, frame patterns
// and ranges, sizes, layer file names and enabling conditions.

#include "host/cli/ByteSizes.h"
#include "host/cli/Enabling.h"
#include "host/cli/Failure.h"
#include "host/cli/GlareMemoryEstimate.h"
#include "host/cli/Outputs.h"
#include "host/cli/Parameters.h"
#include "host/cli/Sequence.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace host::cli;

// Description text that testParameters parses, built to reach different rules with few entries:
// lights.radius has a range of 0 to 500 while lights.disc.radius has none, so large values meet
// different checks; preview.group is a group rather than a setting; and preview.mode has a value
// 1550 equal to its own id. Ids, ranges and cycle values are repeated as expected results in the
// tests below, so a change here has to be carried through them.
const char* descriptionText = R"({
  "description": "VPtest",
  "groups": [ { "id": 1000, "label": "Lights" } ],
  "parameters": [
    { "id": 1100, "symbol": "VP_GLARE_LIGHTS", "type": "bool", "label": "Lights", "group": 1000 },
    { "id": 1110, "symbol": "VP_GLARE_LIGHTS_THRESHOLD", "type": "real", "group": 1000, "min": 0.0, "max": 10.0 },
    { "id": 1120, "symbol": "VP_GLARE_LIGHTS_RADIUS", "type": "long", "group": 1000, "min": 0, "max": 500 },
    { "id": 1160, "symbol": "VP_GLARE_LIGHTS_DISC_RADIUS", "type": "long", "group": 1000 },
    { "id": 1500, "symbol": "VP_GLARE_PREVIEW_GROUP", "type": "group", "label": "Preview" },
    { "id": 1550, "symbol": "VP_GLARE_PREVIEW_MODE", "type": "long", "group": 1500,
      "cycle": [ { "value": 1550, "symbol": "VP_GLARE_PREVIEW_MODE_ORIGINAL", "label": "Original" },
                 { "value": 1151, "symbol": "VP_GLARE_PREVIEW_MODE_RESULT", "label": "Result" } ] }
  ]
})";

// Parses the text afresh on each call, so no test sees a ParameterSet that another one has used.
ParameterSet testParameters() { return ParameterSet(paramsOf(host::parseDescription(descriptionText, "VPtest.json"))); }

TEST(ParameterNames, ShortNamesComeFromSymbols)
{
    // The prefix is cut off, the rest is put in lower case and underscores become dots:
    // LIGHTS_RADIUS is left of the symbol and turns into lights.radius.
    EXPECT_EQ(shortNameOf("VP_GLARE_LIGHTS_RADIUS", "VP_GLARE_"), "lights.radius");
    EXPECT_EQ(shortNameOf("VP_GLARE_LIGHTS_DISC_RADIUS", "VP_GLARE_"), "lights.disc.radius");
    // Names of cycle values follow the same rule with a longer prefix, the parameter's own symbol
    // and an underscore, which leaves just ORIGINAL.
    EXPECT_EQ(shortNameOf("VP_GLARE_PREVIEW_MODE_ORIGINAL", "VP_GLARE_PREVIEW_MODE_"), "original");
    ParameterSet params = testParameters();
    // ASSERT rather than EXPECT, since the next line dereferences the pointer and a null would end
    // the whole test program.
    ASSERT_NE(params.find("preview.mode"), nullptr);
    // 1550 is passed here as a value of the cycle, although the parameter's id is the same number;
    // the real argument plays no part for this type.
    EXPECT_EQ(params.format(*params.find("preview.mode"), 1550, 0.0), "original");
    // Four spellings reach one parameter: the short name, the symbol, the symbol in lower case and
    // the id written as text.
    for (const char* name : {"lights.radius", "VP_GLARE_LIGHTS_RADIUS", "vp_glare_lights_radius", "1120"}) {
        ASSERT_NE(params.find(name), nullptr) << name;
        EXPECT_EQ(params.find(name)->id, 1120) << name;
    }
    // A near miss gives null from find. The suggestion of a similar name belongs to
    // parseSetArgument, whose message is checked in RefusedAsUsageErrors.
    EXPECT_EQ(params.find("lights.radiu"), nullptr);
}

TEST(ParameterNames, PrefixSharedByTheSymbolsIsLeftOut)
{
    // A prefix ends at an underscore, so that words are cut whole. FX_BLUR_SIZE and FX_BLUR_SIZE_X
    // share all twelve letters of the first, but taking them would leave it without a name, so the
    // prefix steps back to FX_BLUR_. With one symbol the last word stays as its name, and an empty
    // list gives an empty prefix.
    struct Case {
        std::vector<std::string> symbols;
        std::string prefix;
    } cases[] = {
        {{"VP_GLARE_LIGHTS", "VP_GLARE_SHADOWS_RADIUS"}, "VP_GLARE_"},
        {{"FX_BLUR_SIZE", "FX_BLUR_SIZE_X"}, "FX_BLUR_"}, // a symbol keeps a word of its own
        {{"FX_BLUR_SIZE"}, "FX_BLUR_"},
        {{"MY_A", "MYX_B"}, ""}, // shared letters, but no shared word
        {{"ALPHA", "BETA"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commonPrefix(c.symbols), c.prefix) << c.symbols.size() << " symbols, expected " << c.prefix;
}

TEST(ParameterNames, AnotherPluginsDescriptionGetsShortNames)
{
    // A description with another prefix, no groups and no labels: the names must come from the
    // symbols in the text and not from a built-in VP_GLARE_. FX_BLUR_SIZE and FX_BLUR_MODE share
    // FX_BLUR_, which leaves size and mode.
    const char* text = R"({
      "description": "FXblur",
      "parameters": [
        { "id": 1, "symbol": "FX_BLUR_SIZE", "type": "real" },
        { "id": 2, "symbol": "FX_BLUR_MODE", "type": "long",
          "cycle": [ { "value": 0, "symbol": "FX_BLUR_MODE_BOX" }, { "value": 1, "symbol": "FX_BLUR_MODE_GAUSS" } ] }
      ]
    })";
    ParameterSet params(paramsOf(host::parseDescription(text, "FXblur.json")));
    ASSERT_NE(params.find("size"), nullptr);
    EXPECT_EQ(params.find("size")->id, 1);
    const ParamSpec* mode = params.find("mode");
    ASSERT_NE(mode, nullptr);
    // Formatting and parsing are inverse for cycle values: 1 is shown as gauss here, and the next
    // line reads box back as 0.
    EXPECT_EQ(params.format(*mode, 1, 0.0), "gauss");
    EXPECT_EQ(params.parse("mode", "box").integer, 0);
}

TEST(ParameterValues, AcceptedValues)
{
    // The expected Assignment: isReal tells which of the two numbers carries the value, and the
    // other one is expected to stay 0.
    struct Case {
        const char* name;
        const char* value;
        bool isReal;
        int32_t integer;
        double real;
    };
    // Switches are read without regard to case, a leading plus is allowed, and 500 is accepted
    // because the upper bound belongs to the range. A cycle value may be given by short name, by
    // full symbol or by number: 1151 and VP_GLARE_PREVIEW_MODE_RESULT mean the same.
    const Case cases[] = {
        {"lights", "on", false, 1, 0},
        {"lights", "OFF", false, 0, 0},
        {"lights", "true", false, 1, 0},
        {"lights", "0", false, 0, 0},
        {"lights.radius", "12", false, 12, 0},
        {"lights.radius", "+500", false, 500, 0},
        {"lights.disc.radius", "-3", false, -3, 0},
        {"lights.threshold", "0.3", true, 0, 0.3},
        {"lights.threshold", "1", true, 0, 1.0},
        {"preview.mode", "original", false, 1550, 0},
        {"preview.mode", "VP_GLARE_PREVIEW_MODE_RESULT", false, 1151, 0},
        {"preview.mode", "1151", false, 1151, 0},
    };
    ParameterSet params = testParameters();
    for (const auto& c : cases) {
        Assignment a = params.parse(c.name, c.value);
        EXPECT_EQ(a.isReal, c.isReal) << c.name << "=" << c.value;
        EXPECT_EQ(a.integer, c.integer) << c.name << "=" << c.value;
        // The comparison is exact on purpose: the text 0.3 has to give the very double that the
        // compiler makes of the literal 0.3.
        EXPECT_EQ(a.real, c.real) << c.name << "=" << c.value;
    }
}

TEST(ParameterValues, RefusedAsUsageErrors)
{
    // The message is a part of the expected text, not the whole. The parameter's name is carried
    // apart from it, as the failure's subject.
    struct Case {
        const char* argument;
        const char* message;
    };
    // Each row fails for a reason of its own. 501 is one past the range; 4294967296 is 2 to the
    // power 32, which would become 0 if cut to 32 bits, and lights.disc.radius has no range that
    // could catch it first; 1e999 is too large for a double; 0.5x has text left over after a
    // number; and a plus sign may not be followed by a second sign. The last two rows lack the
    // equals sign and the name.
    const Case cases[] = {
        {"lights.radiu=3", "no such parameter; did you mean lights.radius?"},
        {"nothing.like.it=3", "'halvix-host params' lists them"},
        {"lights=maybe", "\"maybe\" is not on, off, true, false, 1 or 0"},
        {"lights.radius=8.5", "\"8.5\" is not an integer"},
        {"lights.radius=+-8", "\"+-8\" is not an integer"},
        {"lights.threshold=+-1", "\"+-1\" is not a finite number"},
        {"lights.radius=+", "\"+\" is not an integer"},
        {"lights.radius=", "\"\" is not an integer"},
        {"lights.radius=501", "501 is outside 0.0 to 500.0"},
        {"lights.disc.radius=4294967296", "does not fit a 32-bit integer"},
        {"lights.threshold=nan", "is not a finite number"},
        {"lights.threshold=1e999", "is not a finite number"},
        {"lights.threshold=0.5x", "is not a finite number"},
        {"preview.mode=1552", "is not one of original, result"},
        {"preview.group=1", "is a group of the panel, not a setting"},
        {"lights", "expected NAME=VALUE"},
        {"=3", "expected NAME=VALUE"},
    };
    ParameterSet params = testParameters();
    for (const auto& c : cases) {
        try {
            // Has to throw. The line after it is reached just when the argument was taken, and
            // reports that as a failure without stopping the remaining rows.
            params.parseSetArgument(c.argument);
            ADD_FAILURE() << c.argument << " was accepted";
        } catch (const Failure& failure) {
            // The status matters as much as the text, because scripts tell a mistake on the
            // command line from a failed render by it.
            EXPECT_EQ(failure.status(), exitUsage) << c.argument;
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
                << c.argument << ": " << failure.what();
        }
    }
}

TEST(ParameterValues, SettingsFileTakesTheSameValuesInItsOrder)
{
    // The process id in the name keeps test programs that run at the same time from writing to
    // each other's file.
    auto path = std::filesystem::temp_directory_path() / ("halvix-settings-" + std::to_string(getpid()) + ".json");
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before parseSettingsFile opens it.
    std::ofstream(path)
        << R"({"lights.radius": 12, "lights": false, "lights.threshold": 2, "preview.mode": "original"})";
    ParameterSet params = testParameters();
    std::vector<Assignment> values = params.parseSettingsFile(path.string());
    // The size is asserted first because the lines below index into the vector.
    ASSERT_EQ(values.size(), 4u);
    // The values come back in the order of the file: 1120 before 1100, though the description
    // lists 1100 first.
    EXPECT_EQ(values[0].param->id, 1120);
    EXPECT_EQ(values[0].integer, 12);
    EXPECT_EQ(values[1].param->id, 1100);
    EXPECT_EQ(values[1].integer, 0);
    // The file says 2 without a decimal point; the parameter's type decides, so it arrives as the
    // real 2.0.
    EXPECT_EQ(values[2].real, 2.0);
    EXPECT_EQ(values[3].integer, 1550);

    // Opening the file again truncates it, so each text stands alone. 1.5 is refused for an
    // integer parameter instead of being rounded, and the list below is refused for a switch.
    std::ofstream(path) << R"({"lights.radius": 1.5})";
    EXPECT_THROW(params.parseSettingsFile(path.string()), Failure);
    std::ofstream(path) << R"({"lights": [1]})";
    EXPECT_THROW(params.parseSettingsFile(path.string()), Failure);
    std::filesystem::remove(path);
}

// Settings files are flat objects: nesting, however deep, is refused where it
// starts; a name given twice is refused; integral numbers are integers.
TEST(ParameterValues, SettingsFilesAreFlatObjectsWithEachNameOnce)
{
    // The name differs from the one in the test above, so the two can run in parallel within the
    // same process id space without sharing a file.
    const auto path =
        std::filesystem::temp_directory_path() / ("halvix-flat-settings-" + std::to_string(getpid()) + ".json");
    const ParameterSet params = testParameters();
    struct Case {
        const char* name;
        std::string text;
        const char* message; // empty: accepted
    };
    // The two deep texts also break off without closing a bracket, yet the message expected is
    // about the array or object, which shows that reading stops at the first inner bracket and
    // does not go down 100000 levels. In the row given twice, shadows is not in the test
    // description either, but the repeated name is what gets reported. 12.0 counts as the integer
    // 12 because nothing is lost.
    const Case cases[] = {
        {"deep array", R"({"lights": )" + std::string(100000, '['),
         "lights: expected a number, a boolean or a name, not an array"},
        {"deep object", R"({"lights": )" + std::string(100000, '{'), "not an object"},
        {"twice", R"({"lights.radius": 3, "shadows": true, "lights.radius": 4})", "lights.radius: is given twice"},
        {"null", R"({"lights": null})", "not null"},
        {"top-level array", "[1, 2]", "expected a JSON object of names and values"},
        {"top-level number", "12", "expected a JSON object of names and values"},
        {"unterminated", R"({"lights": )", "not valid JSON"},
        {"integral real for an integer", R"({"lights.radius": 12.0, "lights.threshold": 2.5e0})", ""},
    };
    for (const Case& c : cases) {
        // Truncating matters here because the rows share one path: a short text after the 100000
        // brackets would otherwise keep their tail.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        try {
            const std::vector<Assignment> values = params.parseSettingsFile(path.string());
            // Reached when the file was accepted, which is right for the row with an empty
            // message. For another row this fails, and the size check below then keeps the
            // indexing from running on a wrong vector.
            EXPECT_STREQ(c.message, "") << c.name << " was accepted";
            ASSERT_EQ(values.size(), 2u) << c.name;
            EXPECT_EQ(values[0].integer, 12) << c.name;
            EXPECT_EQ(values[1].real, 2.5) << c.name;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.status(), exitUsage) << c.name;
            // Needed because searching for an empty text succeeds at position 0: without this
            // check, a refusal of the row that should be accepted would pass the test below.
            EXPECT_NE(std::string(c.message), "") << c.name << ": " << failure.what();
            // Subject and message are joined the way the tool prints them, as the parameter's name
            // may stand in either of the two.
            EXPECT_NE((failure.subject() + ": " + failure.what()).find(c.message), std::string::npos)
                << c.name << ": " << failure.subject() << ": " << failure.what();
        }
    }
    std::filesystem::remove(path);

    // Opening a folder for reading can succeed on Linux and fail just at the first read, so a
    // folder has its own message, with the path as its subject.
    const auto folder = std::filesystem::temp_directory_path() / ("halvix-settings-folder-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    try {
        params.parseSettingsFile(folder.string());
        ADD_FAILURE() << "a folder was read as settings";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.subject(), folder.string());
        EXPECT_STREQ(failure.what(), "is a folder, not a settings file");
    }
    std::filesystem::remove(folder);
}

// A value or name echoed in a message is cut when long and has its control
// characters escaped, so that the message stays one short line.
TEST(ParameterValues, EchoedValuesAreCutAndEscaped)
{
    const ParameterSet params = testParameters();
    struct Case {
        const char* name;
        std::string argument;
        const char* shown;
    };
    // The long rows look for the start of the echoed text alone, since where it is cut is not
    // fixed here. In the last row the newline becomes the four characters \x0a, and the x after
    // them is the argument's own last letter.
    const Case cases[] = {
        {"long value", "lights.radius=" + std::string(100000, '9'), "\"99999"},
        {"long name", std::string(100000, 'x') + "=1", "xxxxx"},
        {"escapes", "lights.radius=a\x1b[31mred\nx", "\"a\\x1b[31mred\\x0ax\" is not an integer"},
    };
    for (const Case& c : cases) {
        try {
            params.parseSetArgument(c.argument);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Failure& failure) {
            const std::string line = failure.subject() + ": " + failure.what();
            // The limit covers subject and message together, because a long name is echoed in the
            // one and a long value in the other; 200 is far below the 100000 characters given.
            EXPECT_LT(line.size(), 200u) << c.name;
            EXPECT_NE(line.find(c.shown), std::string::npos) << c.name << ": " << line;
            // Checks for the raw escape and newline bytes, which could recolour a terminal or
            // split the message into two lines.
            EXPECT_EQ(line.find_first_of("\x1b\n"), std::string::npos) << c.name;
        }
    }
}

TEST(FramePatterns, ExpandAndRefuse)
{
    // Four # mean at least four digits, padded with zeros. The width is a minimum: 123456 keeps
    // its six digits, since cutting it would make different frames share a file.
    FramePattern pattern = parsePattern("shots/shot.####.exr");
    EXPECT_TRUE(pattern.isSequence());
    EXPECT_EQ(pattern.path(7), "shots/shot.0007.exr");
    EXPECT_EQ(pattern.path(123456), "shots/shot.123456.exr");
    EXPECT_EQ(parsePattern("a#.exr").path(0), "a0.exr");
    EXPECT_FALSE(parsePattern("plain.exr").isSequence());
    // Without a token the frame number is ignored and the path comes back as it was, so callers
    // can use path for single images too.
    EXPECT_EQ(parsePattern("plain.exr").path(3), "plain.exr");
    // Two separate runs of # leave it open which one is the frame number, so the pattern is
    // refused.
    EXPECT_THROW(parsePattern("a##b##.exr"), Failure);
}

TEST(FramePatterns, EveryTokenForm)
{
    struct Case {
        const char* pattern;
        int64_t frame;
        const char* path;
        const char* lights; // the layer's file of that frame
    };
    // The layer's name goes before the separator in front of the token, so the number stays last:
    // shot.0007 becomes shot_lights.0007, and the dash or underscore of other rows is kept
    // likewise. With no separator, as in shot#.exr, an underscore is added to keep name and number
    // apart. In the last row the token begins the file name, and the dot in the folder out.v2 must
    // not be taken for a separator.
    const Case cases[] = {
        {"glare/shot.####.exr", 7, "glare/shot.0007.exr", "glare/shot_lights.0007.exr"},
        {"glare/shot.%04d.exr", 7, "glare/shot.0007.exr", "glare/shot_lights.0007.exr"},
        {"glare/shot.@@@@.exr", 1001, "glare/shot.1001.exr", "glare/shot_lights.1001.exr"},
        {"shot.%d.exr", 42, "shot.42.exr", "shot_lights.42.exr"},
        {"shot_%03d.png", 5, "shot_005.png", "shot_lights_005.png"},
        {"shot-##.tif", 123, "shot-123.tif", "shot_lights-123.tif"},
        {"shot#.exr", 3, "shot3.exr", "shot_lights_3.exr"},
        {"out.v2/#.exr", 3, "out.v2/3.exr", "out.v2/_lights_3.exr"},
    };
    for (const auto& c : cases) {
        FramePattern pattern = parsePattern(c.pattern);
        ASSERT_TRUE(pattern.isSequence()) << c.pattern;
        EXPECT_EQ(pattern.path(c.frame), c.path) << c.pattern;
        EXPECT_EQ(pattern.withLayer("lights").path(c.frame), c.lights) << c.pattern;
    }
    // Refused are two tokens in one name, also of different kinds, a percent form without its d or
    // with another letter, and a lone percent sign, which is not passed through as plain text.
    for (const char* bad : {"a#b@.exr", "a%04d#.exr", "a%04.exr", "a%x.exr", "50%.exr", "a%0d@.exr"})
        EXPECT_THROW(parsePattern(bad), Failure) << bad;
    EXPECT_THROW(parsePattern("a%019d.exr"), Failure) << "wider than a frame number can be";
}

TEST(FrameLists, RangesStepsAndLists)
{
    struct Case {
        const char* text;
        std::vector<int64_t> frames;
    };
    // A step counts from the first frame, and the end need not be hit: 1001-1011x3 stops at 1010,
    // because the next would be 1013. Parts are neither sorted nor merged, so 1-9x2,2-10x2 gives
    // the odd frames first and then the even ones, which renders a coarse pass before the gaps are
    // filled.
    const Case cases[] = {
        {"1-5", {1, 2, 3, 4, 5}},
        {"1001-1010x3", {1001, 1004, 1007, 1010}},
        {"1001-1011x3", {1001, 1004, 1007, 1010}},
        {"7", {7}},
        {"1001,1005,1010-1012", {1001, 1005, 1010, 1011, 1012}},
        {"10-12,1-2", {10, 11, 12, 1, 2}}, // in the order given
        {"1-9x2,2-10x2", {1, 3, 5, 7, 9, 2, 4, 6, 8, 10}},
        {"0-20x5,1-21x5", {0, 5, 10, 15, 20, 1, 6, 11, 16, 21}},
    };
    for (const auto& c : cases) {
        FrameList list = parseFrameList(c.text);
        std::vector<int64_t> frames;
        // Frames are fetched by index through count and at, the interface that lets a list stay a
        // few ranges instead of a stored row of numbers.
        for (int64_t i = 0; i < list.count(); ++i)
            frames.push_back(list.at(i));
        EXPECT_EQ(frames, c.frames) << c.text;
    }
    // A thousand million frames stored as 64-bit numbers would take 8 GB; the count has to come
    // from the bounds, 999999999 - 0 + 1.
    EXPECT_EQ(parseFrameList("0-999999999").count(), 1000000000) << "long ranges are not spelt out";

    // A frame named twice is refused, also when steps hide it: 1-10x3 holds 1, 4, 7 and 10 and so
    // meets 4, and 2-20x6 holds 2, 8, 14 and 20 and so meets 8-9. In the last text 999999999 is 3
    // times 333333333, the final frame of the stepped range. The others are empty parts, a
    // backward range, a step that is zero, negative, missing or doubled, and a wrong separator.
    for (const char* bad : {"", ",", "1,", ",1", "1-5,3", "1-10x3,4", "1-10x3,2-20x6,8-9", "5-1", "1-5x0", "1-5x",
                            "1-5x-1", "x2", "1-5x2x2", "1;2", "0-999999999x3,999999999"})
        EXPECT_THROW(parseFrameList(bad), Failure) << bad;
    // Steps that never meet are no overlap, however the ranges interleave.
    EXPECT_NO_THROW(parseFrameList("0-100000000x2,1-100000001x2"));
    // Three ranges that overlap in extent but leave the remainders 1, 2 and 0 when divided by 3,
    // so no frame occurs in two of them.
    EXPECT_NO_THROW(parseFrameList("1-10x3,2-20x3,3-30x3"));
}

TEST(FrameRanges, Parse)
{
    struct Case {
        const char* text;
        bool valid;
        int64_t first, last;
    };
    // One number stands for a range of a single frame. A leading minus is no sign here, so
    // negative frames cannot be given, and spaces are not skipped. The last row is well formed but
    // its end is too large.
    const Case cases[] = {
        {"1-100", true, 1, 100},
        {"7", true, 7, 7},
        {"0-0", true, 0, 0},
        {"5-3", false, 0, 0},
        {"-3", false, 0, 0},
        {"1-", false, 0, 0},
        {"a-b", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"", false, 0, 0},
        {"1 - 3", false, 0, 0},
        {"1-99999999999", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Answers with an empty optional instead of throwing, so the caller words the message; the
        // tool's is checked in ToolTests.cpp with --frames 2-1.
        auto range = parseFrameRange(c.text);
        ASSERT_EQ(range.has_value(), c.valid) << c.text;
        if (range) {
            EXPECT_EQ(range->first, c.first) << c.text;
            EXPECT_EQ(range->last, c.last) << c.text;
        }
    }
}

TEST(Sizes, ByteSizes)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    // Units are powers of 1024 in either case, with or without B or iB: 1.5K is 1.5 x 1024 = 1536.
    // Refused are an empty text, a unit without a number, a negative size, and iB without the
    // letter before it. 1e30T lies far beyond what 64 bits can hold.
    const Case cases[] = {
        {"1024", 1024},        {"8G", 8ull << 30},      {"8g", 8ull << 30},    {"8GB", 8ull << 30},
        {"8GiB", 8ull << 30},  {"512M", 512ull << 20},  {"1.5K", 1536},        {"2T", 2ull << 40},
        {"100B", 100},         {"", std::nullopt},      {"G", std::nullopt},   {"8X", std::nullopt},
        {"-1G", std::nullopt}, {"1e30T", std::nullopt}, {"8iB", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseByteSize(c.text), c.bytes) << c.text;
}

TEST(Sizes, FramesBeyondTheEngineOrTheBudgetAreRefused)
{
    // width x height x 3 must stay within a 32-bit signed index.
    EXPECT_NO_THROW(checkIndexable("f", 715827882, 1));
    // 715827883 x 3 = 2147483649 is past the largest signed 32-bit number, 2147483647, while one
    // pixel less gives 2147483646 and passes above.
    EXPECT_THROW(checkIndexable("f", 715827883, 1), Failure);
    EXPECT_NO_THROW(checkIndexable("f", 26754, 26754));       // 2147329548 floats
    EXPECT_THROW(checkIndexable("f", 26755, 26755), Failure); // 2147490075 floats
    // 100000 x 100000 is already more than 32 bits hold before the factor 3, so the product must
    // be formed in a wider type or it would wrap.
    EXPECT_THROW(checkIndexable("f", 100000, 100000), Failure);
    // An empty frame is refused as well, not treated as one that trivially fits.
    EXPECT_THROW(checkIndexable("f", 0, 10), Failure);

    // 100 x 10 makes 1000 pixels, so the differences below can be read as bytes per pixel.
    RenderCost cost{100, 10, 4, false, 0};
    const uint64_t without = estimateBytes(cost);
    cost.shadows = true;
    // 24 bytes per pixel is 2 planes x 3 floats x 4 bytes. Comparing differences keeps the test
    // independent of the fixed part of the estimate.
    EXPECT_EQ(estimateBytes(cost) - without, 1000u * 24); // two more planes of 3 floats
    const uint64_t exact = estimateBytes(cost);
    cost.fast = true;
    EXPECT_EQ(estimateBytes(cost) - exact, 1000u * 24); // the fast quality's scratch
    cost.fast = false;
    // A budget equal to the estimate is enough; one byte less, below, is refused.
    EXPECT_NO_THROW(checkCost("f", cost, estimateBytes(cost)));
    try {
        checkCost("f", cost, estimateBytes(cost) - 1);
        ADD_FAILURE() << "over budget accepted";
    } catch (const Failure& failure) {
        // exitFailed and not exitUsage: the command line is well formed, the frame is just too
        // large for the budget. The message has to name the option that raises it.
        EXPECT_EQ(failure.status(), exitFailed);
        EXPECT_NE(std::string(failure.what()).find("--max-memory"), std::string::npos);
    }
}

TEST(Outputs, LayerFilesSitBesideTheResult)
{
    // From the layer's full title the last word is kept, in lower case.
    EXPECT_EQ(layerSuffix("Norvane Glare Lights"), "lights");
    // layerPath works on a finished path and knows no token, so the suffix lands right before the
    // extension, after the frame number. The layer names of patterns come from
    // FramePattern::withLayer, which puts the suffix before the number.
    EXPECT_EQ(layerPath("out/shot.0001.exr", "lights"), "out/shot.0001_lights.exr");
    EXPECT_EQ(layerPath("result.png", "shadows"), "result_shadows.png");
}

TEST(Enabling, ConditionsReadAsPeopleWriteThem)
{
    const std::vector<std::string> names{"a", "b", "c"};
    // Builds the truth table that describeCondition reads. The row number carries the inputs as
    // bits, a lowest: row 6 is binary 110, so a is false and b and c are true. The names have to
    // be in the same order as the bits.
    auto table = [&](auto rule) {
        std::vector<bool> rows(8);
        for (uint32_t row = 0; row < 8; ++row)
            rows[row] = rule(row & 1, (row >> 1) & 1, (row >> 2) & 1);
        return rows;
    };
    EXPECT_EQ(describeCondition(names, table([](bool, bool, bool) { return true; })), "always");
    EXPECT_EQ(describeCondition(names, table([](bool, bool, bool) { return false; })), "never");
    // True in rows 1, 3, 5 and 7, so b and c make no difference and must not appear in the text.
    EXPECT_EQ(describeCondition(names, table([](bool a, bool, bool) { return a; })), "a");
    EXPECT_EQ(describeCondition(names, table([](bool a, bool b, bool) { return a && b; })), "a and b");
    EXPECT_EQ(describeCondition(names, table([](bool a, bool b, bool) { return a || b; })), "a or b");
    // True in rows 5, 6 and 7. The common condition is drawn out in front and the choice put in
    // brackets, where a plain list of rows would read as three alternatives.
    EXPECT_EQ(describeCondition(names, table([](bool a, bool b, bool c) { return c && (a || b); })), "c and (a or b)");
    EXPECT_EQ(describeCondition(names, table([](bool a, bool b, bool) { return a && !b; })), "a and not b");
    // The mirror of the case above: rows 3 to 7 are true, and the input that is enough by itself
    // comes before the bracketed pair.
    EXPECT_EQ(describeCondition(names, table([](bool a, bool b, bool c) { return (a && b) || c; })), "c or (a and b)");
}

} // namespace
