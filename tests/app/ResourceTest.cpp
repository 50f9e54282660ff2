/*
 * Feeds good and broken JSON to parseDescription and parseStrings, then loads whole res folders
 * through the service table. The broken inputs stand in two tables of Broken entries, and each
 * entry runs as a test of its own that pins the wording and the place of the error. The parsers
 * throw host::ResourceError, while resourceInit answers null and leaves a message that
 * takeResourceError fetches. kGood is shared by the reading test, the truncation test and the
 * folder test, so a change to it touches all three.
 */
#include "host/services/DataTypes.h"
#include "host/services/Resources.h"
#include "host/services/ServiceTable.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// A valid description with every element type except color. Its last byte is the closing brace,
// with no newline after it; the truncation test relies on that, because a prefix lacking only
// trailing white space would still be valid JSON.
const char* const kGood = R"({
  "description": "VPtest",
  "groups": [ { "id": 1000, "label": "Lights" } ],
  "parameters": [
    { "id": 1100, "symbol": "T_ON", "type": "bool", "label": "On", "group": 1000 },
    { "id": 1110, "symbol": "T_LEVEL", "type": "real", "group": 1000, "min": 0.0, "max": 10.0, "step": 0.01 },
    { "id": 1120, "symbol": "T_RADIUS", "type": "long", "group": 1000, "min": 0, "max": 500, "unit": "px" },
    { "id": 1500, "symbol": "T_PREVIEW_GROUP", "type": "group", "label": "Preview" },
    { "id": 1520, "symbol": "T_IMAGE", "type": "custom", "customgui": "T_GUI", "group": 1500 },
    { "id": 1550, "symbol": "T_MODE", "type": "long", "group": 1500,
      "cycle": [ { "value": 1550, "symbol": "T_MODE_ORIGINAL", "label": "Original" },
                 { "value": 1151, "symbol": "T_MODE_RESULT" } ] }
  ]
})";

TEST(DescriptionParser, ReadsEveryKindOfElement)
{
    const host::Description d = host::parseDescription(kGood, "good.json");
    EXPECT_EQ(d.name, "VPtest");
    // One element from "groups" and six from "parameters", with the group first.
    ASSERT_EQ(d.elements.size(), 7u);
    EXPECT_EQ(d.elements[0].id, 1000);
    // The entry carries no "type" key; standing in "groups" makes it a group. Element 1500 becomes
    // one through its "type" instead.
    EXPECT_EQ(d.elements[0].type, host::ElementType::group);
    EXPECT_EQ(d.elements[0].label, "Lights");

    const host::DescriptionElement* level = d.find(1110);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->type, host::ElementType::real);
    EXPECT_EQ(level->group, 1000);
    EXPECT_EQ(level->max, 10.0);
    // Comparing exactly works because the parsed text and the literal both round to the double
    // nearest to 0.01.
    EXPECT_EQ(level->step, 0.01);
    EXPECT_EQ(d.find(1120)->unit, "px");
    EXPECT_EQ(d.findSymbol("T_IMAGE")->customGui, "T_GUI");
    const host::DescriptionElement* mode = d.find(1550);
    ASSERT_EQ(mode->cycle.size(), 2u);
    EXPECT_EQ(mode->cycle[1].value, 1151);
    EXPECT_EQ(mode->cycle[1].symbol, "T_MODE_RESULT");
    // An id that no element has gives null, not an exception.
    EXPECT_EQ(d.find(9999), nullptr);
}

// One input that must be refused. The name becomes part of a gtest test name, so it may hold only
// letters, digits and underscores and must be unique within its table.
struct Broken {
    const char* name;
    std::string text;
    std::string message; // the whole message, or its start when it ends in "..."
};

// Parameters wrapped into a description around `items`.
std::string withParameters(const std::string& items)
{
    // The items go in as they are, so a caller with two elements writes the comma between them
    // itself.
    return R"({ "description": "VPx", "parameters": [ )" + items + " ] }";
}

// Text that is not JSON is placed by line and column, anything else by its path, with the symbol
// in parentheses once that has been read. A color takes its own id and the next two: id 5 covers
// 5, 6 and 7, so a real with id 7 collides, and a color at 2147483646 would need 2147483648, one
// past the 32-bit maximum. Group references may point forward, as in group_loop, where element 1
// names group 2 before it is defined.
const Broken brokenDescriptions[] = {
    {"empty", "", "d.json:1:1: ..."},
    {"truncated", "{ \"description\": \"VPx\",\n  \"parameters\": [ { \"id\": 1", "d.json:2:28: ..."},
    {"garbage_after", "{ \"description\": \"VPx\" } }", "d.json:1:26: ..."},
    {"not_an_object", "[1, 2]", "d.json: expected an object, found array"},
    {"missing_name", R"({ "parameters": [] })", "d.json: missing \"description\""},
    {"unknown_top_key", R"({ "description": "VPx", "extra": 1 })", "d.json: unknown key \"extra\""},
    {"duplicate_key", R"({ "description": "VPx", "description": "VPy" })", "d.json: duplicate key \"description\""},
    {"duplicate_key_inside", withParameters(R"({ "id": 1, "id": 2, "symbol": "A", "type": "bool" })"),
     "d.json: at parameters[0]: duplicate key \"id\""},
    {"parameters_not_array", R"({ "description": "VPx", "parameters": {} })",
     "d.json: at parameters: expected an array, found object"},
    {"id_as_string", withParameters(R"({ "id": "1100", "symbol": "A", "type": "bool" })"),
     "d.json: at parameters[0].id: expected an integer, found string"},
    {"id_fractional", withParameters(R"({ "id": 1.5, "symbol": "A", "type": "bool" })"),
     "d.json: at parameters[0].id: expected an integer, found a non-integer number"},
    {"id_too_big", withParameters(R"({ "id": 4294967296, "symbol": "A", "type": "bool" })"),
     "d.json: at parameters[0].id: integer out of the 32-bit range"},
    {"id_zero", withParameters(R"({ "id": 0, "symbol": "A", "type": "bool" })"),
     "d.json: at parameters[0] (A).id: ids are positive, not 0"},
    {"duplicate_ids",
     withParameters(R"({ "id": 1, "symbol": "A", "type": "bool" }, { "id": 1, "symbol": "B", "type": "bool" })"),
     "d.json: at parameters[1] (B).id: id 1 appears twice"},
    {"color_takes_the_next_ids",
     withParameters(R"({ "id": 5, "symbol": "A", "type": "color" }, { "id": 7, "symbol": "B", "type": "real" })"),
     "d.json: at parameters[1] (B).id: id 7 appears twice"},
    {"color_over_an_id",
     withParameters(R"({ "id": 6, "symbol": "A", "type": "real" }, { "id": 5, "symbol": "B", "type": "color" })"),
     "d.json: at parameters[1] (B).id: id 6 appears twice (a color takes three ids)"},
    {"color_at_the_last_ids", withParameters(R"({ "id": 2147483646, "symbol": "A", "type": "color" })"),
     "d.json: at parameters[0] (A).id: a color takes three ids, and 2147483648 is not one"},
    {"duplicate_symbols",
     withParameters(R"({ "id": 1, "symbol": "A", "type": "bool" }, { "id": 2, "symbol": "A", "type": "bool" })"),
     "d.json: at parameters[1] (A).symbol: symbol A appears twice"},
    {"bad_symbol", withParameters(R"({ "id": 1, "symbol": "9 lives", "type": "bool" })"),
     "d.json: at parameters[0].symbol: ..."},
    {"unknown_type", withParameters(R"({ "id": 1, "symbol": "A", "type": "float" })"),
     "d.json: at parameters[0] (A).type: unknown type \"float\" (bool, long, real, color, group or custom)"},
    {"type_not_string", withParameters(R"({ "id": 1, "symbol": "A", "type": 3 })"),
     "d.json: at parameters[0] (A).type: expected a string, found number"},
    {"unknown_key", withParameters(R"({ "id": 1, "symbol": "A", "type": "bool", "defualt": 1 })"),
     "d.json: at parameters[0]: unknown key \"defualt\""},
    {"range_on_bool", withParameters(R"({ "id": 1, "symbol": "A", "type": "bool", "min": 0 })"),
     "d.json: at parameters[0] (A).min: only numbers have min, not bool"},
    {"min_above_max", withParameters(R"({ "id": 1, "symbol": "A", "type": "real", "min": 2, "max": 1 })"),
     "d.json: at parameters[0] (A): min is above max"},
    {"zero_step", withParameters(R"({ "id": 1, "symbol": "A", "type": "real", "step": 0 })"),
     "d.json: at parameters[0] (A).step: the step must be above 0"},
    {"custom_without_gui", withParameters(R"({ "id": 1, "symbol": "A", "type": "custom" })"),
     "d.json: at parameters[0] (A): missing \"customgui\""},
    {"unknown_group", withParameters(R"({ "id": 1, "symbol": "A", "type": "bool", "group": 77 })"),
     "d.json: at element 1 (A).group: no group has id 77"},
    {"group_is_no_group",
     withParameters(
         R"({ "id": 1, "symbol": "A", "type": "bool" }, { "id": 2, "symbol": "B", "type": "bool", "group": 1 })"),
     "d.json: at element 2 (B).group: no group has id 1"},
    {"group_loop",
     withParameters(
         R"({ "id": 1, "symbol": "A", "type": "group", "group": 2 }, { "id": 2, "symbol": "B", "type": "group", "group": 1 })"),
     "d.json: at element 1 (A).group: groups contain each other in a loop through id 1"},
    {"cycle_on_real", withParameters(R"({ "id": 1, "symbol": "A", "type": "real", "cycle": [] })"),
     "d.json: at parameters[0] (A).cycle: only long parameters have a cycle, not real"},
    {"cycle_empty", withParameters(R"({ "id": 1, "symbol": "A", "type": "long", "cycle": [] })"),
     "d.json: at parameters[0] (A).cycle: expected a non-empty array of named values"},
    {"cycle_duplicate_value",
     withParameters(
         R"({ "id": 1, "symbol": "A", "type": "long", "cycle": [ { "value": 5, "symbol": "A_X" }, { "value": 5, "symbol": "A_Y" } ] })"),
     "d.json: at parameters[0] (A).cycle[1].value: value 5 appears twice"},
    {"cycle_value_missing",
     withParameters(R"({ "id": 1, "symbol": "A", "type": "long", "cycle": [ { "symbol": "A_X" } ] })"),
     "d.json: at parameters[0] (A).cycle[0]: missing \"value\""},
    {"deep_nesting", "{ \"description\": " + std::string(40, '[') + std::string(40, ']') + " }",
     "d.json: at description[0][0][0][0][0][0][0][0][0][0][0][0][0][0]: nested deeper than 16 levels"},
    {"number_overflow", withParameters(R"({ "id": 1, "symbol": "A", "type": "real", "max": 1e400 })"),
     "d.json: number overflow parsing '1e400'"},
    {"invalid_utf8", "{ \"description\": \"VP\xff\" }", "d.json:1:21: ..."},
};

// For "d.json:1:1: ..." the dots start at 12, so the first 12 characters must agree and the
// message must be longer than that: a place without any explanation fails.
void expectMessage(const std::string& actual, const std::string& expected)
{
    const std::string::size_type dots = expected.rfind("...");
    // Dots count as a wildcard only at the very end; anywhere else in the text they are compared
    // literally.
    if (dots != std::string::npos && dots + 3 == expected.size()) {
        // An actual message shorter than the prefix is no problem for substr starting at 0: it
        // yields the whole message and the comparison fails.
        EXPECT_EQ(actual.substr(0, dots), expected.substr(0, dots)) << actual;
        EXPECT_GT(actual.size(), dots) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

// Holds no state. A separate type for each table lets gtest attach one list of values to this test
// and the other to BrokenStrings.
class BrokenDescription : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenDescription, IsRefusedWithTheFileAndThePlace)
{
    try {
        host::parseDescription(GetParam().text, "d.json");
        // Reached when the parser returns normally. An exception of another type passes the catch
        // below and is left to gtest, which reports it as a failure.
        FAIL() << "accepted";
    } catch (const host::ResourceError& e) {
        expectMessage(e.what(), GetParam().message);
    }
}

// The entry's name ends the test name, as in
// Inputs/BrokenDescription.IsRefusedWithTheFileAndThePlace/id_zero, so a single entry can be
// picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Inputs, BrokenDescription, ::testing::ValuesIn(brokenDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

// The keys are ids written as text, so they can clash in two ways. "10" twice is a duplicate JSON
// key, while "10" and "010" are different keys that both mean id 10; the message then names "10",
// although "010" comes later in the text. The truncated entry has 23 characters and is reported at
// column 24, one past its end.
const Broken brokenStrings[] = {
    {"no_strings", "{}", "s.json: missing \"strings\""},
    {"strings_not_object", R"({ "strings": [] })", "s.json: at strings: expected an object, found array"},
    {"non_numeric_id", R"({ "strings": { "ten": "x" } })",
     "s.json: at strings.\"ten\": string ids are 32-bit decimal integers"},
    {"partly_numeric_id", R"({ "strings": { "10a": "x" } })",
     "s.json: at strings.\"10a\": string ids are 32-bit decimal integers"},
    {"empty_id", R"({ "strings": { "": "x" } })", "s.json: at strings.\"\": string ids are 32-bit decimal integers"},
    {"id_too_big", R"({ "strings": { "99999999999": "x" } })",
     "s.json: at strings.\"99999999999\": string ids are 32-bit decimal integers"},
    {"same_id_twice", R"({ "strings": { "10": "x", "010": "y" } })", "s.json: at strings.\"10\": id 10 appears twice"},
    {"duplicate_key", R"({ "strings": { "10": "x", "10": "y" } })", "s.json: at strings: duplicate key \"10\""},
    {"value_not_string", R"({ "strings": { "10": 5 } })", "s.json: at strings.\"10\": expected a string, found number"},
    {"truncated", "{ \"strings\": { \"10\": \"x", "s.json:1:24: ..."},
};

class BrokenStrings : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenStrings, IsRefusedWithTheFileAndThePlace)
{
    try {
        host::parseStrings(GetParam().text, "s.json");
        FAIL() << "accepted";
    } catch (const host::ResourceError& e) {
        expectMessage(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BrokenStrings, ::testing::ValuesIn(brokenStrings),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever is cut off, the parser answers with a ResourceError or a
// description, never with another failure.
TEST(DescriptionParser, EveryTruncationIsRefusedCleanly)
{
    const std::string good = kGood;
    // Starts with no text at all and stops one byte short of the whole, so each prefix lacks at
    // least the closing brace and none may be accepted.
    for (size_t n = 0; n < good.size(); ++n) {
        try {
            host::parseDescription(good.substr(0, n), "d.json");
            // Records the failure and goes on, so one run lists each accepted length; FAIL would
            // end the test at the first.
            ADD_FAILURE() << "accepted the first " << n << " bytes";
        } catch (const host::ResourceError& e) {
            // With 0 as its start position rfind can match only at the front, so a result of 0
            // means that the message begins with the file name.
            EXPECT_EQ(std::string(e.what()).rfind("d.json:", 0), 0u) << e.what();
        }
    }
}

TEST(StringsParser, ReadsIdsAsNumbers)
{
    const auto strings = host::parseStrings(R"({ "strings": { "10000": "Glare", "-5": "", "7": "Seven" } })", "s.json");
    // String ids may be negative, unlike element ids, which must be positive. The keys are numbers
    // by now, so the map sorts them as -5, 7, 10000 and not as text.
    EXPECT_EQ(strings, (std::map<int32_t, std::string>{{-5, ""}, {7, "Seven"}, {10000, "Glare"}}));
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // An ofstream does not create missing folders; without this step the write would fail silently
    // and the tests would see no file.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given on every platform. The unnamed stream is destroyed at
    // the end of the statement, so the file is flushed and closed before a test loads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ResourceServices, LoadFromTheResFolderAndAnswerStrings)
{
    TempDir temp;
    writeFile(temp.path() / "res" / "strings.json", R"({ "strings": { "10000": "Glare" } })");
    writeFile(temp.path() / "res" / "description" / "VPtest.json", kGood);
    // Must be passed over because of its extension. If it were parsed as a description, its text
    // would make the whole load fail.
    writeFile(temp.path() / "res" / "description" / "notes.txt", "not a description");

    const HxHostServices* services = host::serviceTable();
    // Names the folder that contains res, not res itself.
    HxFilename dir{temp.path().string()};
    HxResource* res = services->resourceInit(&dir);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->descriptions.size(), 1u);
    EXPECT_EQ(res->descriptions.count("VPtest"), 1u);

    // 10001 has no entry in strings.json. The answer is still a string object with empty text, not
    // null, and the caller has to release it like a found one.
    for (auto [id, text] : {std::pair<int32_t, const char*>{10000, "Glare"}, {10001, ""}}) {
        HxString* s = services->resourceString(res, id);
        EXPECT_EQ(s->text, text);
        services->stringRelease(&s);
    }
    // A null resource is answered like an unknown id, so a caller whose load failed can still ask
    // for texts.
    HxString* none = services->resourceString(nullptr, 10000);
    EXPECT_EQ(none->text, "");
    services->stringRelease(&none);

    // Takes the address of the pointer in order to set it to null. The second release below
    // therefore passes a null resource, which has to be accepted.
    services->resourceRelease(&res);
    EXPECT_EQ(res, nullptr);
    services->resourceRelease(&res);
}

TEST(ResourceServices, MissingFolderGivesNullAndABrokenFileAnError)
{
    TempDir temp;
    const HxHostServices* services = host::serviceTable();
    HxFilename dir{temp.path().string()};
    // Drops an error that an earlier test may have left, so the check below sees only what this
    // resourceInit stores.
    host::takeResourceError();
    EXPECT_EQ(services->resourceInit(&dir), nullptr);
    // A missing res folder is not an error. Both failures in this test return null, and only the
    // stored message tells them apart.
    EXPECT_FALSE(host::takeResourceError());

    writeFile(temp.path() / "res" / "strings.json", R"({ "strings": { "1": "a" } })");
    writeFile(temp.path() / "res" / "description" / "a.json", R"({ "description": "VPa" })");
    // The file name differs from a.json but the description inside is VPa again. The name in the
    // text is what must be unique, and the error points at the second file.
    writeFile(temp.path() / "res" / "description" / "b.json", R"({ "description": "VPa" })");
    EXPECT_EQ(services->resourceInit(&dir), nullptr);
    const auto error = host::takeResourceError();
    // Has to stop the test when there is no error, because the next line dereferences it.
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("b.json: description VPa is already defined in another file"), std::string::npos) << *error;
    // Fetching the error also clears it, so a second call finds none.
    EXPECT_FALSE(host::takeResourceError());
}

} // namespace
