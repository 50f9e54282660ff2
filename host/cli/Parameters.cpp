#include "host/cli/Parameters.h"

#include "host/cli/Failure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace host::cli {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A leading '+' is allowed, as people write it; from_chars takes only '-'.
const char* skipPlus(const char* begin, const char* end)
{
    return end - begin >= 2 && begin[0] == '+' && begin[1] != '-' ? begin + 1 : begin;
}

std::optional<int64_t> parseInteger(const std::string& text)
{
    const char* end = text.data() + text.size();
    const char* begin = skipPlus(text.data(), end);
    int64_t value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(const std::string& text)
{
    const char* end = text.data() + text.size();
    const char* begin = skipPlus(text.data(), end);
    double value = 0.0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// JSON scalars go through the same text parsing as --set, so a file and the
// command line accept exactly the same values; an array of numbers reads as
// a colour's R,G,B.
std::optional<std::string> scalarText(const nlohmann::ordered_json& value)
{
    if (value.is_array()) {
        std::string text;
        for (const auto& item : value) {
            if (!item.is_number())
                return std::nullopt;
            text += (text.empty() ? "" : ",") + formatReal(item.get<double>());
        }
        return text;
    }
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.dump();
    if (value.is_number_float())
        return formatReal(value.get<double>());
    return std::nullopt;
}

} // namespace

std::string commonPrefix(const std::vector<std::string>& symbols)
{
    if (symbols.empty())
        return {};
    std::string shared = symbols.front();
    std::size_t shortest = shared.size();
    for (const auto& symbol : symbols) {
        std::size_t length = 0;
        while (length < shared.size() && length < symbol.size() && shared[length] == symbol[length])
            ++length;
        shared.resize(length);
        shortest = std::min(shortest, symbol.size());
    }
    if (shortest == 0)
        return {};
    shared.resize(std::min(shared.size(), shortest - 1));
    const std::size_t cut = shared.rfind('_');
    return cut == std::string::npos ? std::string() : shared.substr(0, cut + 1);
}

std::string shortNameOf(const std::string& symbol, const std::string& prefix)
{
    std::string name = symbol.compare(0, prefix.size(), prefix) == 0 ? symbol.substr(prefix.size()) : symbol;
    std::replace(name.begin(), name.end(), '_', '.');
    return lower(name);
}

std::string formatReal(double value)
{
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string result(text, error == std::errc() ? end : text);
    if (result.find_first_of(".en") == std::string::npos)
        result += ".0";
    return result;
}

std::vector<ParamSpec> paramsOf(const Description& description)
{
    std::vector<std::string> symbols;
    for (const auto& element : description.elements)
        if (!element.symbol.empty())
            symbols.push_back(element.symbol);
    const std::string prefix = commonPrefix(symbols);
    std::vector<ParamSpec> params;
    for (const auto& element : description.elements) {
        if (element.symbol.empty())
            continue;
        ParamSpec param;
        param.id = element.id;
        param.symbol = element.symbol;
        param.shortName = shortNameOf(element.symbol, prefix);
        param.type = element.type;
        param.min = element.min;
        param.max = element.max;
        std::vector<std::string> cycleSymbols;
        for (const auto& entry : element.cycle)
            cycleSymbols.push_back(entry.symbol);
        const std::string cyclePrefix = commonPrefix(cycleSymbols);
        for (const auto& entry : element.cycle)
            param.cycle.push_back({entry.value, entry.symbol, shortNameOf(entry.symbol, cyclePrefix)});
        params.push_back(std::move(param));
    }
    return params;
}

ParameterSet::ParameterSet(std::vector<ParamSpec> params) : params(std::move(params)) {}

const ParamSpec* ParameterSet::find(const std::string& name) const
{
    std::string key = lower(name);
    auto id = parseInteger(name);
    for (const auto& param : params)
        if (key == param.shortName || key == lower(param.symbol) || (id && *id == param.id))
            return &param;
    return nullptr;
}

std::string ParameterSet::suggestion(const std::string& name) const
{
    std::string key = lower(name);
    const ParamSpec* best = nullptr;
    std::size_t bestDistance = 3; // farther than this is no longer a typo
    for (const auto& param : params) {
        if (!param.settable())
            continue;
        std::size_t distance = editDistance(key, param.shortName);
        if (distance < bestDistance) {
            best = &param;
            bestDistance = distance;
        }
    }
    return best ? "; did you mean " + best->shortName + "?" : "; 'halvix-host params' lists them";
}

Assignment ParameterSet::parse(const std::string& name, const std::string& value) const
{
    const ParamSpec* param = find(name);
    if (!param)
        usageError(name, "no such parameter" + suggestion(name));
    return parseIn(*param, value, name);
}

Assignment ParameterSet::parseIn(const ParamSpec& param, const std::string& value, const std::string& subject) const
{
    if (!param.settable())
        usageError(subject, std::string("is a ") + elementTypeName(param.type) + " of the panel, not a setting");
    Assignment result;
    result.param = &param;
    std::string text = lower(value);
    const std::string quoted = "\"" + value + "\"";

    auto checkRange = [&](double number, const std::string& shown) {
        if ((param.min && number < *param.min) || (param.max && number > *param.max))
            usageError(subject, shown + " is outside " + formatReal(param.min.value_or(-INFINITY)) + " to " +
                                    formatReal(param.max.value_or(INFINITY)));
    };

    switch (param.type) {
    case ElementType::boolean:
        if (text == "on" || text == "true" || text == "1")
            result.integer = 1;
        else if (text == "off" || text == "false" || text == "0")
            result.integer = 0;
        else
            usageError(subject, quoted + " is not on, off, true, false, 1 or 0");
        return result;
    case ElementType::integer:
        if (!param.cycle.empty()) {
            auto number = parseInteger(value);
            for (const auto& item : param.cycle) {
                if (text == item.shortName || text == lower(item.symbol) || (number && *number == item.value)) {
                    result.integer = item.value;
                    return result;
                }
            }
            std::string names;
            for (const auto& item : param.cycle)
                names += (names.empty() ? "" : ", ") + item.shortName;
            usageError(subject, quoted + " is not one of " + names);
        } else {
            auto number = parseInteger(value);
            if (!number)
                usageError(subject, quoted + " is not an integer");
            if (*number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
                usageError(subject, value + " does not fit a 32-bit integer");
            checkRange(static_cast<double>(*number), value);
            result.integer = static_cast<int32_t>(*number);
        }
        return result;
    case ElementType::real: {
        auto number = parseReal(value);
        if (!number)
            usageError(subject, quoted + " is not a finite number");
        checkRange(*number, value);
        result.isReal = true;
        result.real = *number;
        return result;
    }
    case ElementType::colour: {
        std::vector<std::string> parts;
        for (std::size_t begin = 0;;) {
            const std::size_t comma = value.find(',', begin);
            parts.push_back(value.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
            if (comma == std::string::npos)
                break;
            begin = comma + 1;
        }
        if (parts.size() != result.colour.size())
            usageError(subject, quoted + " is not a colour R,G,B of three numbers");
        for (std::size_t c = 0; c < parts.size(); ++c) {
            auto number = parseReal(parts[c]);
            if (!number)
                usageError(subject, "\"" + parts[c] + "\" in " + quoted + " is not a finite number");
            checkRange(*number, parts[c]);
            result.colour[c] = *number;
        }
        result.isReal = true;
        return result;
    }
    case ElementType::group:
    case ElementType::custom:
        break;
    }
    usageError(subject, "is not a setting");
}

Assignment ParameterSet::parseSetArgument(const std::string& argument) const
{
    std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0)
        usageError("--set " + argument, "expected NAME=VALUE");
    return parse(argument.substr(0, equals), argument.substr(equals + 1));
}

std::vector<Assignment> ParameterSet::parseSettingsFile(const std::string& path) const
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        workError(path, "cannot read the settings file");
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(file);
    } catch (const nlohmann::json::exception& error) {
        usageError(path, std::string("not valid JSON: ") + error.what());
    }
    if (!json.is_object())
        usageError(path, "expected a JSON object of names and values");
    std::vector<Assignment> result;
    for (const auto& [name, value] : json.items()) {
        const std::string subject = path + ": " + name;
        const ParamSpec* param = find(name);
        if (!param)
            usageError(subject, "no such parameter" + suggestion(name));
        auto text = scalarText(value);
        if (!text)
            usageError(subject, "expected a number, a boolean, a name or a colour [R, G, B], not " + value.dump());
        result.push_back(parseIn(*param, *text, subject));
    }
    return result;
}

std::string ParameterSet::format(const ParamSpec& param, int32_t integer, double real) const
{
    switch (param.type) {
    case ElementType::boolean:
        return integer ? "on" : "off";
    case ElementType::integer:
        for (const auto& item : param.cycle)
            if (item.value == integer)
                return item.shortName;
        return std::to_string(integer);
    case ElementType::real:
        return formatReal(real);
    case ElementType::colour:
    case ElementType::group:
    case ElementType::custom:
        break;
    }
    return "-";
}

std::string ParameterSet::formatColour(const std::array<double, 3>& colour)
{
    return formatReal(colour[0]) + "," + formatReal(colour[1]) + "," + formatReal(colour[2]);
}

} // namespace host::cli
