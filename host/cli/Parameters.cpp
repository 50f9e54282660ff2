/*
 * Turns a plug-in's description into named parameters, and text into values checked against them.
 * paramsOf() builds the specs that a ParameterSet then owns. --set arguments and settings files
 * take different ways in but meet in parseIn(), which does the type and range checks; for that,
 * SettingsReader first turns each JSON value back into text. Bad input leaves through usageError()
 * or workError() and not through a return value. The resulting assignments point into the set's
 * own vector, so the set must outlive them.
 */
#include "host/cli/Parameters.h"

#include "host/cli/Failure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>
#include <utility>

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
    // "+5" loses its plus. "+-5" and a lone "+" keep theirs, and from_chars then refuses them.
    return end - begin >= 2 && begin[0] == '+' && begin[1] != '-' ? begin + 1 : begin;
}

std::optional<int64_t> parseInteger(const std::string& text)
{
    const char* end = text.data() + text.size();
    const char* begin = skipPlus(text.data(), end);
    int64_t value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    // The whole text must be used up, so "12x", "1.5" and "" all fail. A number too large for 64
    // bits comes back as an error and not as a wrapped value.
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
    // from_chars also reads "inf" and "nan". A NaN would pass any range check, since its
    // comparisons are all false, so it has to be stopped here.
    if (begin == end || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Levenshtein distance kept in a single row: before pass i, row[j] is the distance from the first
// i - 1 characters of `a` to the first j of `b`. Two swapped letters count as two edits.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value is saved before it is overwritten, because the next column needs it as
            // its diagonal.
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A settings file is one flat JSON object of names and scalar values, read
// in one pass of the parser's events: nesting is refused where it starts and
// a name given twice where it comes again, so the cost stays linear in the
// file. The scalars become the texts --set takes, so a file and the command
// line accept exactly the same values; an integral number such as 12.0 reads
// as the integer it is. A flat array of numbers, a colour [R, G, B], becomes
// the text "R,G,B".
class SettingsReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit SettingsReader(const std::string& path) : path(path) {}

    struct Entry {
        std::string name;
        std::string text;
        bool array; // the components of an array, joined by ','
    };
    // Name and value text, in the file's order.
    std::vector<Entry> entries;

    bool null() override { return refuse("null"); }
    bool boolean(bool v) override
    {
        return inArray ? refuse("an array of more than numbers") : value(v ? "true" : "false");
    }
    bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
    bool number_float(number_float_t v, const string_t&) override
    {
        // Below 2^53 the cast to int64_t is always in range. So 12.0 becomes "12", which
        // parseInteger() accepts, while 0.5 and 1e20 go through formatReal().
        const bool integral = std::trunc(v) == v && std::fabs(v) < 9007199254740992.0;
        return value(integral ? std::to_string(static_cast<int64_t>(v)) : formatReal(v));
    }
    bool string(string_t& v) override { return inArray ? refuse("an array of more than numbers") : value(v); }
    bool binary(binary_t&) override { return refuse("binary data"); }
    // Only the outermost object finds depth at 0; one nested in it or in an array is refused.
    bool start_object(std::size_t) override { return depth++ == 0 || refuse("an object"); }
    bool end_object() override
    {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        // Depth 0 means the file itself is an array, which refuse() reports as not being an
        // object; inArray catches an array within an array.
        if (depth != 1 || inArray)
            return refuse("an array");
        inArray = true;
        components.clear();
        return true;
    }
    bool end_array() override
    {
        // Cleared before value() is called, or the joined text would be appended to the components
        // instead of becoming an entry. An empty array gives an empty text, which parseIn()
        // refuses for a colour because it has one part and not three.
        inArray = false;
        arrayDone = true;
        return value(components);
    }
    bool key(string_t& name) override
    {
        if (!names.insert(name).second)
            usageError(path + ": " + shownValue(name), "is given twice");
        // Kept for the value event that follows, which does not carry the name itself.
        current = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        // usageError() does not return, so no result is needed here.
        usageError(path, std::string("not valid JSON: ") + error.what());
    }

private:
    // Every accepted value passes through here. Inside an array it extends the components, so [1,
    // 0.8, 0.6] grows into "1,0.8,0.6"; otherwise it becomes an entry under the current name.
    // Depth 0 means the file is a bare value such as 12.
    bool value(std::string text)
    {
        if (depth == 0)
            notAnObject();
        if (inArray)
            components += (components.empty() ? "" : ",") + text;
        else
            entries.push_back({current, std::move(text), arrayDone});
        arrayDone = false;
        return true;
    }
    // Declared bool although it never returns, so that handlers can use it in their return
    // expressions.
    [[noreturn]] bool refuse(const char* what)
    {
        if (depth == 0)
            notAnObject();
        usageError(path + ": " + shownValue(current),
                   std::string("expected a number, a boolean or a name, not ") + what);
    }
    [[noreturn]] void notAnObject() { usageError(path, "expected a JSON object of names and values"); }

    std::string path;
    int depth = 0;
    std::string current;
    std::unordered_set<std::string> names;
    bool inArray = false;
    bool arrayDone = false; // the value now handed on is an array's
    std::string components;
};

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
    // An empty symbol leaves nothing to share, and shortest - 1 below would wrap around.
    if (shortest == 0)
        return {};
    // Leaves the shortest symbol at least one character. With "VP_GLARE_LIGHTS" alone, all 15
    // characters are shared; 14 are kept, and the cut after the last '_' gives "VP_GLARE_".
    // Cutting there also keeps words whole: "VP_LIGHTS" and "VP_LEVEL" share "VP_L" but yield
    // "VP_".
    shared.resize(std::min(shared.size(), shortest - 1));
    const std::size_t cut = shared.rfind('_');
    return cut == std::string::npos ? std::string() : shared.substr(0, cut + 1);
}

std::string shortNameOf(const std::string& symbol, const std::string& prefix)
{
    // A symbol that does not start with the prefix keeps its full length.
    std::string name = symbol.compare(0, prefix.size(), prefix) == 0 ? symbol.substr(prefix.size()) : symbol;
    std::replace(name.begin(), name.end(), '_', '.');
    return lower(name);
}

std::string formatReal(double value)
{
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string result(text, error == std::errc() ? end : text);
    // Marks whole numbers as reals, 12 becoming "12.0". The 'n' in the search leaves "inf" and
    // "nan" alone, and the 'e' leaves "1e+20".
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
    // The prefix depends on all the symbols together, hence the separate pass before any name is
    // made. Adding an element to a description can therefore change the short names of the others.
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
        // Each cycle has a prefix of its own, so its value names do not depend on other
        // parameters.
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
    // Parsed once before the loop; a name that is not a number leaves `id` empty and can match
    // only by text. The first match in the description's order wins.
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
        // Groups and custom elements are passed over, since parseIn() would refuse them as
        // settings anyway.
        if (!param.settable())
            continue;
        std::size_t distance = editDistance(key, param.shortName);
        // Strictly less, so at most two edits count and the earliest of equally close names wins:
        // "lights.raduis" is 2 away from "lights.radius" and is suggested.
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
        usageError(shownValue(name), "no such parameter" + suggestion(name));
    return parseIn(*param, value, shownValue(name));
}

// `subject` is how messages name the setting: the bare name from the command line, the path and
// name from a settings file.
Assignment ParameterSet::parseIn(const ParamSpec& param, const std::string& value, const std::string& subject) const
{
    if (!param.settable())
        usageError(subject, std::string("is a ") + elementTypeName(param.type) + " of the panel, not a setting");
    Assignment result;
    result.param = &param;
    std::string text = lower(value);
    const std::string quoted = "\"" + shownValue(value) + "\"";

    // Both bounds are inclusive, and a missing one is not checked. With a minimum of 0 and no
    // maximum, -1 is reported as outside 0.0 to inf.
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
            // A cycle takes a short name, a symbol or a number, but only a listed one; min and max
            // are not consulted.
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
            // Must come before the cast below: 4294967297 would otherwise be narrowed to 1 and
            // pass as a valid value.
            if (*number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
                usageError(subject, shownValue(value) + " does not fit a 32-bit integer");
            checkRange(static_cast<double>(*number), shownValue(value));
            result.integer = static_cast<int32_t>(*number);
        }
        return result;
    case ElementType::real: {
        auto number = parseReal(value);
        if (!number)
            usageError(subject, quoted + " is not a finite number");
        checkRange(*number, shownValue(value));
        result.isReal = true;
        result.real = *number;
        return result;
    }
    case ElementType::colour: {
        std::vector<std::string> parts;
        // Splits at every comma and keeps empty pieces, so "1,2," has three parts and fails on the
        // empty last one when it is parsed.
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
    // settable() has already turned these types away at the top; this call keeps the function from
    // running off its end without a value.
    usageError(subject, "is not a setting");
}

Assignment ParameterSet::parseSetArgument(const std::string& argument) const
{
    // Splits at the first '=', so the value may contain more of them. An empty name is refused
    // here, an empty value is left to parseIn().
    std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0)
        usageError("--set " + shownValue(argument), "expected NAME=VALUE");
    return parse(argument.substr(0, equals), argument.substr(equals + 1));
}

std::vector<Assignment> ParameterSet::parseSettingsFile(const std::string& path) const
{
    std::error_code error;
    // Opening a folder as a stream succeeds on some platforms and fails only on reading, which
    // would then be reported as bad JSON. A missing path gives false here and is caught by the
    // open below.
    if (std::filesystem::is_directory(path, error))
        workError(path, "is a folder, not a settings file");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        workError(path, "cannot read the settings file");
    SettingsReader reader(path);
    // The result can be ignored: the reader's handlers either return true or leave through
    // usageError().
    nlohmann::json::sax_parse(file, &reader);
    std::vector<Assignment> result;
    for (const auto& entry : reader.entries) {
        const std::string subject = path + ": " + shownValue(entry.name);
        const ParamSpec* param = find(entry.name);
        if (!param)
            usageError(subject, "no such parameter" + suggestion(entry.name));
        // Checked here because parseIn() sees only the text and could not tell an array from a
        // string. A colour may come as either, [1, 0.8, 0.6] or "1,0.8,0.6".
        if (entry.array && param->type != ElementType::colour)
            usageError(subject, "expected a number, a boolean or a name, not an array");
        result.push_back(parseIn(*param, entry.text, subject));
    }
    return result;
}

std::string ParameterSet::format(const ParamSpec& param, int32_t integer, double real) const
{
    switch (param.type) {
    case ElementType::boolean:
        return integer ? "on" : "off";
    case ElementType::integer:
        // An integer that matches no cycle value, or a parameter without a cycle, falls through to
        // the plain number.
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
    // Colours end up here too, as their three components do not fit this signature; formatColour()
    // is for them.
    return "-";
}

std::string ParameterSet::formatColour(const std::array<double, 3>& colour)
{
    return formatReal(colour[0]) + "," + formatReal(colour[1]) + "," + formatReal(colour[2]);
}

} // namespace host::cli
