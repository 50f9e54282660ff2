// The node's parameter table held against its description resource, so that
// the two cannot drift apart: the same elements with the same ids, symbols
// and types, and defaults the description's ranges and choices allow.
#include "source/GlareParameters.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Spells a row's type the way the description's "type" strings do, so the two can be compared as
// text: integer becomes "long" and colour becomes "color".
const char* typeName(ParameterType type)
{
    switch (type) {
    case ParameterType::flag:
        return "bool";
    case ParameterType::integer:
        return "long";
    case ParameterType::real:
        return "real";
    case ParameterType::colour:
        return "color";
    case ParameterType::group:
        return "group";
    case ParameterType::custom:
        return "custom";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can still warn about an enumerator that was left out.
    return "?";
}

class ParameterTable : public ::testing::Test {
protected:
    // Parses the resource afresh for each test. A file that cannot be opened fails fatally here,
    // and GoogleTest then skips the test body. Malformed JSON or a missing "parameters" key
    // throws, which also fails the test.
    void SetUp() override
    {
        std::ifstream file(HALVIX_DESCRIPTION_FILE);
        ASSERT_TRUE(file) << HALVIX_DESCRIPTION_FILE;
        const json description = json::parse(file);
        for (const json& element : description.at("parameters"))
            elements[element.at("id").get<int32_t>()] = element;
    }

    // Description elements keyed by id. Filling goes through assignment, so if an id came twice
    // the later element would replace the earlier.
    std::map<int32_t, json> elements;
};

TEST_F(ParameterTable, DescribesTheSameElementsAsTheResource)
{
    std::set<int32_t> rows;
    for (const GlareParameter& row : glareParameters()) {
        SCOPED_TRACE(row.symbol);
        // insert() answers false in second when the id is already in the set, which is how a
        // repeated row shows up.
        EXPECT_TRUE(rows.insert(row.id).second) << "id " << row.id << " has two rows";
        const auto found = elements.find(row.id);
        // Fatal, because the next lines dereference found, which must not be end().
        ASSERT_NE(found, elements.end()) << "id " << row.id << " is not in the description";
        EXPECT_EQ(found->second.at("symbol").get<std::string>(), row.symbol);
        EXPECT_EQ(found->second.at("type").get<std::string>(), typeName(row.type));
        // Compares addresses, so the lookup has to hand back this very row and not a copy or
        // another row.
        EXPECT_EQ(findParameter(row.id), &row);
    }
    // The loop above catches rows the description lacks. This one goes the other way and catches
    // elements that have no row.
    for (const auto& [id, element] : elements)
        EXPECT_EQ(rows.count(id), 1u) << element.at("symbol").get<std::string>() << " has no row in the table";
}

TEST_F(ParameterTable, DefaultsLieWithinTheDescribedRanges)
{
    for (const GlareParameter& row : glareParameters()) {
        if (!row.hasValue())
            continue;
        SCOPED_TRACE(row.symbol);
        const json& element = elements.at(row.id);
        // A bound the element does not give is replaced by an infinity, so that side of the check
        // passes for a finite default.
        const double unbounded = std::numeric_limits<double>::infinity();
        EXPECT_GE(row.initial, element.value("min", -unbounded));
        EXPECT_LE(row.initial, element.value("max", unbounded));
        EXPECT_TRUE(row.type != ParameterType::flag || row.initial == 0.0 || row.initial == 1.0);
        // Types other than real must default to a whole number: 0.5 on an integer row fails, since
        // trunc(0.5) is 0.
        EXPECT_TRUE(row.type == ParameterType::real || row.initial == std::trunc(row.initial));
        if (element.contains("cycle")) {
            // For an element with a choice list, lying between min and max is not enough: the
            // default must equal one of the listed values.
            std::set<double> choices;
            for (const json& choice : element.at("cycle"))
                choices.insert(choice.at("value").get<double>());
            EXPECT_EQ(choices.count(row.initial), 1u) << "default " << row.initial << " is not a choice";
        }
    }
}

TEST_F(ParameterTable, PreviewModeChoicesAreTheNodesModeValues)
{
    // The maps are compared whole, so a choice that is missing, added, renamed or renumbered fails
    // the test.
    const std::map<std::string, int32_t> modes = {
        {"VP_GLARE_PREVIEW_MODE_ORIGINAL", VP_GLARE_PREVIEW_MODE_ORIGINAL},
        {"VP_GLARE_PREVIEW_MODE_RESULT", VP_GLARE_PREVIEW_MODE_RESULT},
        {"VP_GLARE_PREVIEW_MODE_LIGHTS", VP_GLARE_PREVIEW_MODE_LIGHTS},
        {"VP_GLARE_PREVIEW_MODE_SHADOWS", VP_GLARE_PREVIEW_MODE_SHADOWS},
    };
    std::map<std::string, int32_t> described;
    for (const json& choice : elements.at(VP_GLARE_PREVIEW_MODE).at("cycle"))
        described[choice.at("symbol").get<std::string>()] = choice.at("value").get<int32_t>();
    EXPECT_EQ(described, modes);
}

// Two rows filling one cache field, or a value with no field, would lose a
// setting without any other test noticing at once.
TEST_F(ParameterTable, EveryValueFillsAFieldOfItsOwnAfterItsType)
{
    // Member pointers compare for equality only.
    std::vector<int32_t ParameterCache::*> integers;
    std::vector<float ParameterCache::*> reals;
    std::vector<CacheField::Colour ParameterCache::*> colours;
    for (const GlareParameter& row : glareParameters()) {
        SCOPED_TRACE(row.symbol);
        const CacheField& field = row.field;
        if (!row.hasValue()) {
            // A row without a value must name no member, neither in the cache nor for the engine.
            EXPECT_TRUE(!field.integer && !field.real && !field.colour && !field.engineInteger && !field.engineReal &&
                        !field.engineColour);
            continue;
        }
        if (row.type == ParameterType::colour) {
            ASSERT_NE(field.colour, nullptr);
            EXPECT_TRUE(!field.integer && !field.real);
            EXPECT_EQ(std::count(colours.begin(), colours.end(), field.colour), 0);
            colours.push_back(field.colour);
        } else if (row.type == ParameterType::real) {
            ASSERT_NE(field.real, nullptr);
            EXPECT_EQ(field.integer, nullptr);
            EXPECT_EQ(std::count(reals.begin(), reals.end(), field.real), 0);
            reals.push_back(field.real);
        } else {
            // Flags share this branch with integers, so their fields land in one list and a flag
            // cannot share a field with an integer row unnoticed.
            ASSERT_NE(field.integer, nullptr);
            EXPECT_EQ(field.real, nullptr);
            EXPECT_EQ(std::count(integers.begin(), integers.end(), field.integer), 0);
            integers.push_back(field.integer);
        }
    }
}

} // namespace
