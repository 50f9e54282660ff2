// The node's parameters as the command line names them: the short names
// derived from the description's symbols, and the parsing of NAME=VALUE
// pairs and settings files into values checked against the description.
#pragma once

#include "host/app/Host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::cli {

struct CycleValue {
    int32_t value = 0;
    std::string symbol;
    std::string shortName; // what sets it apart from the cycle's other symbols
};

struct ParamSpec {
    int32_t id = 0;
    std::string symbol;
    std::string shortName;
    ElementType type = ElementType::boolean;
    std::optional<double> min, max;
    std::vector<CycleValue> cycle; // a long with named values

    bool settable() const
    {
        return type == ElementType::boolean || type == ElementType::integer || type == ElementType::real ||
               type == ElementType::colour;
    }
};

// One value to write into a node, already checked.
struct Assignment {
    const ParamSpec* param = nullptr;
    bool isReal = false;
    int32_t integer = 0; // booleans as 0 or 1
    double real = 0.0;
    // A colour's red, green and blue, written at its id and the next two.
    std::array<double, 3> colour{};
};

// What a family of symbols shares and so names none of them: the longest
// prefix ending in '_' that leaves every symbol at least one character of its
// own ("VP_GLARE_" for "VP_GLARE_LIGHTS" and "VP_GLARE_SHADOWS_RADIUS"); ""
// when there is none.
std::string commonPrefix(const std::vector<std::string>& symbols);
// The symbol without `prefix`, lower-cased, words joined by '.':
// ("VP_GLARE_LIGHTS_RADIUS", "VP_GLARE_") -> "lights.radius".
std::string shortNameOf(const std::string& symbol, const std::string& prefix);

// The elements of a registered description that have a symbol, in order,
// named by what sets their symbols apart (the cycle values likewise within
// their cycle), so that any plug-in's description gets short names.
std::vector<ParamSpec> paramsOf(const Description& description);

class ParameterSet {
public:
    explicit ParameterSet(std::vector<ParamSpec> params);

    const std::vector<ParamSpec>& all() const { return params; }
    // By short name, symbol (either case) or decimal id; null when unknown.
    const ParamSpec* find(const std::string& name) const;

    // Each refuses an unknown name or a bad value as a usage error.
    Assignment parse(const std::string& name, const std::string& value) const;
    Assignment parseSetArgument(const std::string& argument) const; // "NAME=VALUE"
    // A JSON object of names and values, applied in the file's order.
    std::vector<Assignment> parseSettingsFile(const std::string& path) const;

    // How a value reads for people: on/off, a cycle name, or the number.
    std::string format(const ParamSpec& param, int32_t integer, double real) const;
    // A colour as --set takes it: "1.0,0.8,0.6".
    static std::string formatColour(const std::array<double, 3>& colour);

private:
    Assignment parseIn(const ParamSpec& param, const std::string& value, const std::string& subject) const;
    std::string suggestion(const std::string& name) const;

    std::vector<ParamSpec> params;
};

// Shortest text that reads back as the same double.
std::string formatReal(double value);

} // namespace host::cli
