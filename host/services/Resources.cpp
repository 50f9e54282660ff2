/*
 * Turns a plug-in's res folder into an HxResource handle and serves strings from it. resourceInit
 * calls loadResources, which reads each file and passes its text to parseStrings or
 * parseDescription; both build a JSON tree with parseJson and then test its content through a
 * Checker. Any problem on the way is thrown as a ResourceError, so a half-read folder never
 * becomes a handle. At the service boundary the exception becomes a null answer plus a message in
 * lastError, which takeResourceError hands over later. The mutex guards that message alone, not
 * the resources.
 */
#include "host/services/Resources.h"

#include "host/services/DataTypes.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace host {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Deeper than any resource needs; keeps hostile input from growing stacks.
constexpr int kMaxDepth = 16;

// 1-based line and column of byte offset `offset` of `text`.
std::pair<size_t, size_t> lineAndColumn(const std::string& text, size_t offset)
{
    offset = std::min(offset, text.size());
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // Columns count bytes, so a character of several UTF-8 bytes advances the column by more than
    // one.
    return {line, offset - lineStart + 1};
}

// The parser's message without its "[json.exception...] parse error at ...:"
// and "syntax error while parsing value - " lead-ins.
std::string parseReason(const std::string& what)
{
    std::string reason = what;
    const std::string::size_type bracket = reason.find("] ");
    if (bracket != std::string::npos)
        reason = reason.substr(bracket + 2);
    if (reason.rfind("parse error", 0) == 0) {
        const std::string::size_type colon = reason.find(": ");
        reason = colon == std::string::npos ? reason : reason.substr(colon + 2);
    }
    if (reason.rfind("syntax error while parsing ", 0) == 0) {
        const std::string::size_type dash = reason.find(" - ");
        reason = dash == std::string::npos ? reason : reason.substr(dash + 3);
    }
    return reason;
}

// Parses JSON text, refusing duplicate keys and excessive nesting, which
// the plain parser would accept silently.
json parseJson(const std::string& text, const std::string& fileName)
{
    // One frame per object or array still open, innermost last. An object uses keys and key, an
    // array uses index, which stays -1 until its first element begins.
    struct Frame {
        bool object = false;
        std::set<std::string> keys;
        std::string key;
        int index = -1;
    };
    std::vector<Frame> frames;
    // Joins the open frames into a place for messages: an object at key "parameters" holding an
    // array at index 2 gives "parameters[2]". Objects without a current key and arrays without an
    // element add nothing.
    auto path = [&frames]() {
        std::string p;
        for (const Frame& f : frames) {
            if (f.object) {
                if (!f.key.empty())
                    p += (p.empty() ? "" : ".") + f.key;
            } else if (f.index >= 0) {
                p += "[" + std::to_string(f.index) + "]";
            }
        }
        return p;
    };
    // Moves an array on to its next element. Values inside an object are named by their key, so
    // they leave the indexes alone.
    auto countElement = [&frames]() {
        if (!frames.empty() && !frames.back().object) {
            ++frames.back().index;
        }
    };
    json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // The parser passes depth 0 for the outermost container, so 16 nested levels are
            // accepted and the 17th is refused before a frame is pushed for it.
            if (depth >= kMaxDepth) {
                throw ResourceError(fileName + ": at " + (path().empty() ? "top" : path()) + ": nested deeper than " +
                                    std::to_string(kMaxDepth) + " levels");
            }
            // A nested container is itself an element of its parent, so it must be counted while
            // the parent is still the last frame. After the push, the count would go to the new
            // frame.
            countElement();
            frames.push_back(Frame{event == json::parse_event_t::object_start, {}, {}, -1});
            break;
        case json::parse_event_t::key: {
            const std::string key = parsed.get<std::string>();
            // The set belongs to one object, so the same key may appear again in a sibling or
            // nested object.
            if (!frames.back().keys.insert(key).second) {
                // Clearing the current key makes the path end at the object that holds the
                // duplicate, not at the member read before it.
                frames.back().key.clear();
                const std::string where = path();
                throw ResourceError(fileName + ": " + (where.empty() ? "" : "at " + where + ": ") + "duplicate key \"" +
                                    key + "\"");
            }
            frames.back().key = key;
            break;
        }
        case json::parse_event_t::value:
            countElement();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            frames.pop_back();
            break;
        }
        // True tells the parser to keep the value; false would silently drop it from the tree.
        return true;
    };
    try {
        // A ResourceError thrown by the callback is not a json::exception, so it passes both
        // handlers below with its message intact. The parse_error handler has to come first
        // because that type derives from json::exception.
        return json::parse(text, callback);
    } catch (const json::parse_error& e) {
        // The byte count is 1-based: the offending character is at byte - 1.
        const auto [line, column] = lineAndColumn(text, e.byte == 0 ? 0 : e.byte - 1);
        throw ResourceError(fileName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                            parseReason(e.what()));
    } catch (const json::exception& e) {
        // Numbers beyond double range: the parser reports no position for them.
        throw ResourceError(fileName + ": " + parseReason(e.what()));
    }
}

// Validation of parsed content; errors carry the path of the offending value.
class Checker {
public:
    // Holds just the file name for messages, so one const Checker serves a whole file and is
    // passed down by reference.
    explicit Checker(std::string fileName) : fileName(std::move(fileName)) {}

    // Being noreturn, it lets the callers use the value straight after a failed test, and lets
    // integer() end without a return. An empty `where` stands for the root and leaves out the "at"
    // part.
    [[noreturn]] void fail(const std::string& where, const std::string& problem) const
    {
        throw ResourceError(fileName + ": " + (where.empty() ? "" : "at " + where + ": ") + problem);
    }

    // Refuses keys outside the list, so a misspelt optional key such as "lable" is reported
    // instead of being ignored.
    void onlyKeys(const json& object, const std::string& where, std::initializer_list<const char*> allowed) const
    {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return it.key() == k; }))
                fail(where, "unknown key \"" + it.key() + "\"");
    }

    // Answers its own argument, so a caller can check and bind in one expression. The reference
    // lives as long as the parsed tree.
    const json& object(const json& value, const std::string& where) const
    {
        if (!value.is_object())
            fail(where, std::string("expected an object, found ") + value.type_name());
        return value;
    }

    // Null means that the key is absent. A key written with the JSON value null is present, and
    // then fails the type check of whoever reads it.
    const json* member(const json& object, const char* key) const
    {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    const json& required(const json& object, const std::string& where, const char* key) const
    {
        const json* value = member(object, key);
        if (value == nullptr)
            fail(where, std::string("missing \"") + key + "\"");
        return *value;
    }

    int32_t integer(const json& value, const std::string& where) const
    {
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // kind is compared in its own type. 2147483648 arrives unsigned, exceeds the int32_t
        // maximum and is refused without a narrowing cast. A literal such as 1.0 is a
        // floating-point number and counts as a non-integer here.
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                const auto v = value.get<uint64_t>();
                if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                    return static_cast<int32_t>(v);
            } else {
                const auto v = value.get<int64_t>();
                if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                    return static_cast<int32_t>(v);
            }
            fail(where, "integer out of the 32-bit range");
        }
        fail(where, std::string("expected an integer, found ") +
                        (value.is_number() ? "a non-integer number" : value.type_name()));
    }

    double number(const json& value, const std::string& where) const
    {
        // Integers are accepted too and converted, so "min": 0 and "min": 0.0 give the same value.
        if (!value.is_number())
            fail(where, std::string("expected a number, found ") + value.type_name());
        return value.get<double>();
    }

    std::string string(const json& value, const std::string& where) const
    {
        if (!value.is_string())
            fail(where, std::string("expected a string, found ") + value.type_name());
        return value.get<std::string>();
    }

    std::string symbol(const json& value, const std::string& where) const
    {
        const std::string s = string(value, where);
        // The empty test comes first because s[0] is read next, and because all_of answers true
        // for an empty range. The explicit ranges do not depend on the locale and turn down
        // non-ASCII bytes.
        const bool valid = !s.empty() && !(s[0] >= '0' && s[0] <= '9') && std::all_of(s.begin(), s.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (!valid)
            fail(where, "\"" + s + "\" is not a symbol (letters, digits and _, not starting with a digit)");
        return s;
    }

private:
    std::string fileName;
};

// The inverse of elementTypeName: a new type needs its name in both. The comparison is exact, so
// "Bool" gives nullopt.
std::optional<ElementType> typeFromName(const std::string& name)
{
    static const std::pair<const char*, ElementType> types[] = {
        {"bool", ElementType::boolean}, {"long", ElementType::integer}, {"real", ElementType::real},
        {"color", ElementType::colour}, {"group", ElementType::group},  {"custom", ElementType::custom},
    };
    for (const auto& [n, t] : types)
        if (name == n)
            return t;
    return std::nullopt;
}

// Builds a place such as "parameters[2] (GAIN)"; the part in brackets is left out while no symbol
// is known.
std::string elementPlace(const char* list, size_t index, const std::string& symbol)
{
    return std::string(list) + "[" + std::to_string(index) + "]" + (symbol.empty() ? "" : " (" + symbol + ")");
}

void readCycle(const Checker& check, const json& list, const std::string& where, DescriptionElement& element)
{
    if (!list.is_array() || list.empty())
        check.fail(where, "expected a non-empty array of named values");
    // Values and symbols must be unique within one cycle, while labels may repeat. The sets live
    // for one call, so two parameters may use the same entries.
    std::set<int32_t> values;
    std::set<std::string> symbols;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const json& item = check.object(list[i], at);
        check.onlyKeys(item, at, {"value", "symbol", "label"});
        CycleEntry entry;
        entry.value = check.integer(check.required(item, at, "value"), at + ".value");
        entry.symbol = check.symbol(check.required(item, at, "symbol"), at + ".symbol");
        if (const json* label = check.member(item, "label"))
            entry.label = check.string(*label, at + ".label");
        if (!values.insert(entry.value).second)
            check.fail(at + ".value", "value " + std::to_string(entry.value) + " appears twice");
        if (!symbols.insert(entry.symbol).second)
            check.fail(at + ".symbol", "symbol " + entry.symbol + " appears twice");
        // Entries are appended in file order, after both uniqueness checks have passed.
        element.cycle.push_back(std::move(entry));
    }
}

// Reads and checks one parameter on its own. Uniqueness of its id and symbol, and whether its
// group exists, need the other elements, so parseDescription tests those later.
DescriptionElement readParameter(const Checker& check, const json& item, const std::string& at)
{
    check.object(item, at);
    check.onlyKeys(item, at,
                   {"id", "symbol", "type", "label", "group", "min", "max", "step", "unit", "customgui", "cycle"});
    DescriptionElement e;
    e.id = check.integer(check.required(item, at, "id"), at + ".id");
    e.symbol = check.symbol(check.required(item, at, "symbol"), at + ".symbol");
    // From here on the messages also name the symbol, which is why it is read before the remaining
    // members.
    const std::string where = at + " (" + e.symbol + ")";
    const std::string typeName = check.string(check.required(item, where, "type"), where + ".type");
    const std::optional<ElementType> type = typeFromName(typeName);
    if (!type)
        check.fail(where + ".type", "unknown type \"" + typeName + "\" (bool, long, real, color, group or custom)");
    e.type = *type;
    if (const json* label = check.member(item, "label"))
        e.label = check.string(*label, where + ".label");
    if (const json* group = check.member(item, "group"))
        e.group = check.integer(*group, where + ".group");
    // A colour counts as numeric because its components are reals, so it may carry limits, a step
    // and a unit.
    const bool numeric = e.type == ElementType::integer || e.type == ElementType::real || e.type == ElementType::colour;
    for (const char* key : {"min", "max", "step", "unit"})
        if (!numeric && check.member(item, key) != nullptr)
            check.fail(where + "." + key, std::string("only numbers have ") + key + ", not " + typeName);
    if (const json* v = check.member(item, "min"))
        e.min = check.number(*v, where + ".min");
    if (const json* v = check.member(item, "max"))
        e.max = check.number(*v, where + ".max");
    if (const json* v = check.member(item, "step")) {
        e.step = check.number(*v, where + ".step");
        // A step of 0 is refused along with negative ones; leaving the key out is the way to have
        // no step.
        if (!(*e.step > 0.0))
            check.fail(where + ".step", "the step must be above 0");
    }
    // Compared only when both limits are given. Equal limits pass, which allows a single value.
    if (e.min && e.max && *e.min > *e.max)
        check.fail(where, "min is above max");
    if (const json* v = check.member(item, "unit"))
        e.unit = check.string(*v, where + ".unit");
    // The key is mandatory for a custom element and an error on the others, so customGui is
    // non-empty exactly when the type is custom.
    if (e.type == ElementType::custom)
        e.customGui = check.symbol(check.required(item, where, "customgui"), where + ".customgui");
    else if (check.member(item, "customgui") != nullptr)
        check.fail(where + ".customgui", "only custom elements have a customgui");
    if (const json* cycle = check.member(item, "cycle")) {
        if (e.type != ElementType::integer)
            check.fail(where + ".cycle", "only long parameters have a cycle, not " + typeName);
        readCycle(check, *cycle, where + ".cycle", e);
    }
    return e;
}

// Every group reference names a group, and no group contains itself.
void checkGroups(const Checker& check, const Description& d)
{
    // Needs the complete element list, since a group may refer to one that appears later in the
    // file.
    for (const DescriptionElement& e : d.elements) {
        if (e.group == 0)
            continue;
        const std::string where = "element " + std::to_string(e.id) + (e.symbol.empty() ? "" : " (" + e.symbol + ")");
        // Starting with the element's own id catches a group that names itself: group 5 inside
        // group 5 fails on the first step. With 5 inside 6 and 6 inside 5, the walk from 5 adds 6
        // and then meets 5 again.
        std::set<int32_t> seen{e.id};
        // Climbs from parent to parent until the top. Each round either adds a new id to `seen` or
        // fails, so the walk ends even for looping groups.
        for (int32_t g = e.group; g != 0;) {
            // A parameter of type group is accepted as a parent just like an entry of the "groups"
            // list, because only the type is tested.
            const DescriptionElement* parent = d.find(g);
            if (parent == nullptr || parent->type != ElementType::group)
                check.fail(where + ".group", "no group has id " + std::to_string(g));
            if (!seen.insert(g).second)
                check.fail(where + ".group", "groups contain each other in a loop through id " + std::to_string(g));
            g = parent->group;
        }
    }
}

std::string readFile(const fs::path& path)
{
    // Binary mode keeps line endings as they are, so the parser's byte offsets match the file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ResourceError(path.u8string() + ": cannot be opened");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ResourceError(path.u8string() + ": cannot be read");
    return text;
}

// Guards lastError, which resourceInit writes and takeResourceError empties. A new failure
// replaces a message that nobody has taken yet.
std::mutex errorMutex;
std::optional<std::string> lastError;

// Null has two meanings: without a res folder it comes with a warning on stderr and no stored
// error, while a failed load stores its message for takeResourceError. Plug-ins may run without
// resources, so the first case is no failure.
HxResource* resourceInit(const HxFilename* pluginDirectory)
{
    try {
        // A handle that is not live becomes an empty directory, which loadResources answers with
        // null.
        const std::string dir = live(pluginDirectory) ? pluginDirectory->path : std::string();
        std::unique_ptr<HxResource> resources = loadResources(dir);
        if (!resources) {
            std::fprintf(stderr, "halvix-host: warning: %s: no res folder; the plug-in goes on without resources\n",
                         (fs::path(dir) / "res").u8string().c_str());
            return nullptr;
        }
        return adoptResources(std::move(resources));
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(errorMutex);
        lastError = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        lastError = "resources: unexpected failure";
    }
    return nullptr;
}

HxString* resourceString(const HxResource* resource, int32_t id)
{
    // A dead handle and an unknown id take the same path: both get a new string without text, so
    // the plug-in cannot tell them apart by the result.
    if (live(resource)) {
        const auto it = resource->strings.find(id);
        if (it != resource->strings.end())
            return newString(it->second);
    }
    return newString();
}

// Takes the pointer by reference to null the caller's variable after the delete. This matches the
// signature that release<> is given in fillResourceServices.
void deleteResources(HxResource*& resource)
{
    delete resource;
    resource = nullptr;
}

} // namespace

const char* elementTypeName(ElementType type)
{
    switch (type) {
    case ElementType::boolean:
        return "bool";
    case ElementType::integer:
        return "long";
    case ElementType::real:
        return "real";
    case ElementType::colour:
        return "color";
    case ElementType::group:
        return "group";
    case ElementType::custom:
        return "custom";
    }
    // Reached just for a value outside the enumeration, as every enumerator returns above.
    return "";
}

int32_t idsOf(ElementType type) { return type == ElementType::colour ? 3 : 1; }

const DescriptionElement* Description::find(int32_t id) const
{
    // Matches an element's first id alone: with a colour at 10, asking for 11 or 12 answers null.
    // The pointer goes into the vector, so adding elements can invalidate it.
    const auto it = std::find_if(elements.begin(), elements.end(), [id](const auto& e) { return e.id == id; });
    return it == elements.end() ? nullptr : &*it;
}

const DescriptionElement* Description::findSymbol(const std::string& symbol) const
{
    // Entries of the "groups" list have empty symbols, so without this test an empty search would
    // answer the first of them.
    if (symbol.empty())
        return nullptr;
    const auto it = std::find_if(elements.begin(), elements.end(), [&](const auto& e) { return e.symbol == symbol; });
    return it == elements.end() ? nullptr : &*it;
}

Description parseDescription(const std::string& text, const std::string& fileName)
{
    const json root = parseJson(text, fileName);
    const Checker check(fileName);
    check.object(root, "");
    check.onlyKeys(root, "", {"description", "groups", "parameters"});
    Description d;
    d.name = check.symbol(check.required(root, "", "description"), "description");

    // Shared by groups and parameters, so an id or symbol is unique across the whole description
    // and not just within its list.
    std::set<int32_t> ids;
    std::set<std::string> symbols;
    auto add = [&](DescriptionElement e, const std::string& at) {
        // 0 is excluded because a group reference of 0 means the top level.
        if (e.id <= 0)
            check.fail(at + ".id", "ids are positive, not " + std::to_string(e.id));
        // A colour's green and blue take the two ids after its own.
        const int64_t last = static_cast<int64_t>(e.id) + idsOf(e.type) - 1;
        // Summed in 64 bits, so a colour at 2147483646 gives 2147483648 and is refused here
        // instead of overflowing.
        if (last > std::numeric_limits<int32_t>::max())
            check.fail(at + ".id", "a color takes three ids, and " + std::to_string(last) + " is not one");
        // Reserves the whole range: a colour at 10 takes 10, 11 and 12, so a later element at 12
        // fails. The 64-bit counter can step past 2147483647 and end the loop.
        for (int64_t id = e.id; id <= last; ++id)
            if (!ids.insert(static_cast<int32_t>(id)).second)
                check.fail(at + ".id", "id " + std::to_string(id) + " appears twice" +
                                           (id == e.id ? "" : " (a color takes three ids)"));
        if (!e.symbol.empty() && !symbols.insert(e.symbol).second)
            check.fail(at + ".symbol", "symbol " + e.symbol + " appears twice");
        d.elements.push_back(std::move(e));
    };

    if (const json* groups = check.member(root, "groups")) {
        if (!groups->is_array())
            check.fail("groups", std::string("expected an array, found ") + groups->type_name());
        for (size_t i = 0; i < groups->size(); ++i) {
            const std::string at = elementPlace("groups", i, "");
            const json& item = check.object((*groups)[i], at);
            check.onlyKeys(item, at, {"id", "label", "group"});
            DescriptionElement e;
            e.type = ElementType::group;
            e.id = check.integer(check.required(item, at, "id"), at + ".id");
            if (const json* label = check.member(item, "label"))
                e.label = check.string(*label, at + ".label");
            if (const json* group = check.member(item, "group"))
                e.group = check.integer(*group, at + ".group");
            add(std::move(e), at);
        }
    }
    if (const json* parameters = check.member(root, "parameters")) {
        if (!parameters->is_array())
            check.fail("parameters", std::string("expected an array, found ") + parameters->type_name());
        for (size_t i = 0; i < parameters->size(); ++i) {
            DescriptionElement e = readParameter(check, (*parameters)[i], elementPlace("parameters", i, ""));
            // Built before the move on the next line, which may leave e.symbol empty.
            const std::string at = elementPlace("parameters", i, e.symbol);
            add(std::move(e), at);
        }
    }
    // Runs after both lists are read, when every possible parent is in d.elements.
    checkGroups(check, d);
    return d;
}

std::map<int32_t, std::string> parseStrings(const std::string& text, const std::string& fileName)
{
    const json root = parseJson(text, fileName);
    const Checker check(fileName);
    check.object(root, "");
    check.onlyKeys(root, "", {"strings"});
    const json& strings = check.object(check.required(root, "", "strings"), "strings");
    std::map<int32_t, std::string> table;
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        const std::string& key = it.key();
        const std::string at = "strings.\"" + key + "\"";
        int32_t id = 0;
        const char* end = key.data() + key.size();
        // from_chars skips no spaces and takes no plus sign, but does accept a minus. "12a" stops
        // at the "a", so ptr differs from end and the key is refused; a number too large sets ec.
        const auto [ptr, ec] = std::from_chars(key.data(), end, id);
        if (key.empty() || ec != std::errc() || ptr != end)
            check.fail(at, "string ids are 32-bit decimal integers");
        // Different keys can mean the same number: "7" and "07" both pass the parser's duplicate
        // check and collide here.
        if (!table.emplace(id, check.string(it.value(), at)).second)
            check.fail(at, "id " + std::to_string(id) + " appears twice");
    }
    return table;
}

std::unique_ptr<HxResource> loadResources(const std::string& pluginDirectory)
{
    // Without a directory there is nowhere to look (never the working folder).
    if (pluginDirectory.empty())
        return nullptr;
    // Paths are passed around as UTF-8 strings, hence u8path here and u8string on the way back,
    // whatever the platform's own path encoding.
    const fs::path res = fs::u8path(pluginDirectory) / "res";
    std::error_code ec;
    if (!fs::exists(res, ec))
        return nullptr;
    // A missing res is acceptable, but a plain file of that name is an error.
    if (!fs::is_directory(res, ec))
        throw ResourceError(res.u8string() + ": not a folder");
    auto resources = std::make_unique<HxResource>();
    resources->directory = res.u8string();

    const fs::path stringsFile = res / "strings.json";
    // strings.json is mandatory once res exists, whereas the description folder below is optional.
    if (!fs::is_regular_file(stringsFile, ec))
        throw ResourceError(stringsFile.u8string() + ": missing");
    resources->strings = parseStrings(readFile(stringsFile), stringsFile.u8string());

    const fs::path descriptions = res / "description";
    if (fs::is_directory(descriptions, ec)) {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(descriptions, ec))
            if (entry.path().extension() == ".json" && entry.is_regular_file(ec))
                files.push_back(entry.path());
        if (ec)
            throw ResourceError(descriptions.u8string() + ": cannot be listed (" + ec.message() + ")");
        // Directory order is unspecified; sorting makes the load order, and which of two clashing
        // files is blamed, the same on each run.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            Description d = parseDescription(readFile(file), file.u8string());
            // Copied first because d is moved into the map in the next statement, and the message
            // still needs the name.
            const std::string name = d.name;
            if (!resources->descriptions.emplace(name, std::move(d)).second)
                throw ResourceError(file.u8string() + ": description " + name + " is already defined in another file");
        }
    }
    return resources;
}

// Ownership leaves the unique_ptr here; from now on the object lives until deleteResources runs
// through the resourceRelease service.
HxResource* adoptResources(std::unique_ptr<HxResource> resources) { return resources.release(); }

std::optional<std::string> takeResourceError()
{
    std::lock_guard<std::mutex> lock(errorMutex);
    std::optional<std::string> error = std::move(lastError);
    // Moving from an optional leaves it holding a moved-from string, so without the reset the next
    // call would report an error again.
    lastError.reset();
    return error;
}

void fillResourceServices(HxHostServices& table)
{
    table.resourceInit = guarded<resourceInit>;
    table.resourceString = guarded<resourceString>;
    table.resourceRelease = guarded<release<HxResource, deleteResources>>;
}

} // namespace host
