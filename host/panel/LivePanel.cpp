/*
 * Keeps one node and its settings panel in step and describes both as a Snapshot: JSON state plus
 * the preview's bytes. A JSON request enters through change, which finds the parameter, turns the
 * value into text for the parameter parser and passes the assignment to apply. apply sets it on
 * the node, raises the version, refreshes the panel and takes the snapshot under one hold of the
 * mutex, so no other caller sees a half-made change. That mutex is not recursive: code already
 * holding it must use snapshotLocked, not snapshot. Requests that cannot be met end in
 * RequestError.
 */
#include "host/panel/LivePanel.h"

#include "host/cli/Failure.h"
#include "host/cli/Session.h"

#include <algorithm>
#include <limits>

namespace host::panel {

namespace {

// Lets the constructor run setUp within its initializer list, so the node is set up before the
// settings panel is built on it. An empty setUp would throw here.
HxNode& makeNode(Document& document, int32_t typeId, const std::function<void(HxNode&)>& setUp)
{
    HxNode& node = document.addVideoPost(typeId);
    setUp(node);
    return node;
}

nlohmann::json valueOf(HxNode& node, const DescriptionElement& element)
{
    switch (element.type) {
    case ElementType::boolean:
        return parameterValue(node, element.id).asInt() != 0;
    case ElementType::integer:
        return parameterValue(node, element.id).asInt();
    case ElementType::real:
        return parameterValue(node, element.id).asReal();
    // A colour takes several consecutive ids starting at the element's own, one real for each
    // component.
    case ElementType::colour: {
        nlohmann::json colour = nlohmann::json::array();
        for (int32_t id = element.id; id < element.id + idsOf(element.type); ++id)
            colour.push_back(parameterValue(node, id).asReal());
        return colour;
    }
    case ElementType::group:
    case ElementType::custom:
        break;
    }
    // Groups and customs hold no value and show up as null.
    return nullptr;
}

nlohmann::json describe(const DescriptionElement& element, const cli::ParameterSet& params)
{
    // Elements without a symbol, or whose symbol no parameter has, still appear in the state, with
    // an empty name.
    const cli::ParamSpec* param = element.symbol.empty() ? nullptr : params.find(element.symbol);
    nlohmann::json item{{"id", element.id},
                        {"symbol", element.symbol},
                        {"name", param != nullptr ? param->shortName : ""},
                        {"type", elementTypeName(element.type)},
                        {"label", element.label},
                        {"group", element.group},
                        {"unit", element.unit}};
    // A limit that is not set leaves its key out altogether, so a client must test for the key.
    if (element.min)
        item["min"] = *element.min;
    if (element.max)
        item["max"] = *element.max;
    if (element.step)
        item["step"] = *element.step;
    if (!element.cycle.empty()) {
        nlohmann::json cycle = nlohmann::json::array();
        for (const auto& entry : element.cycle)
            cycle.push_back({{"value", entry.value}, {"label", entry.label}});
        item["cycle"] = cycle;
    }
    return item;
}

// The request's value as the text rules of --set read it, once its JSON
// type is the element's: a switch takes true or false, a long an integer,
// a real any number, a colour an array of three numbers.
std::string valueText(const cli::ParamSpec& param, const nlohmann::json& value)
{
    switch (param.type) {
    case ElementType::boolean:
        if (value.is_boolean())
            return value.get<bool>() ? "true" : "false";
        break;
    // The JSON type decides, not the value: 3 is accepted, 3.0 is a float and refused.
    case ElementType::integer:
        if (value.is_number_integer())
            return value.dump();
        break;
    case ElementType::real:
        // Integers keep their own digits by being dumped directly; only floats go through
        // formatReal.
        if (value.is_number_integer())
            return value.dump();
        if (value.is_number_float())
            return cli::formatReal(value.get<double>());
        break;
    case ElementType::colour:
        if (value.is_array() && value.size() == 3 &&
            std::all_of(value.begin(), value.end(), [](const nlohmann::json& c) { return c.is_number(); })) {
            std::string text;
            for (const nlohmann::json& c : value)
                text += (text.empty() ? "" : ",") + cli::formatReal(c.get<double>());
            return text;
        }
        break;
    case ElementType::group:
    case ElementType::custom:
        throw RequestError(param.shortName + " is a " + elementTypeName(param.type) + " of the panel, not a setting");
    }
    // Reached when the JSON type did not match, by the break of each case above.
    const char* wanted = param.type == ElementType::boolean   ? "true or false"
                         : param.type == ElementType::integer ? "an integer"
                         : param.type == ElementType::colour  ? "a colour [R, G, B]"
                                                              : "a number";
    throw RequestError(param.shortName + ": expected " + wanted + ", not " + value.dump());
}

} // namespace

std::vector<uint8_t> toBytes(const std::vector<float>& pixels)
{
    std::vector<uint8_t> bytes(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const float v = pixels[i];
        // NaN fails the first comparison and becomes 0. 0.5 gives 127.5 + 0.5 = 128, and values of
        // 1 or more stop at 255 before the cast could overflow.
        bytes[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
    return bytes;
}

// The node is made in panelDocument and the panel on the node. Members are initialized in the
// order of their declaration, so that order must not change in the class.
LivePanel::LivePanel(int32_t typeId, const cli::ParameterSet& params, const std::function<void(HxNode&)>& setUp)
    : params(params), node(makeNode(panelDocument, typeId, setUp)), settingsPanel(node)
{
    for (const auto& control : settingsPanel.controls()) {
        // The first control with a canvas becomes the preview; if none has one, previewId keeps
        // its initial value.
        if (settingsPanel.canvas(control.elementId) != nullptr) {
            previewId = control.elementId;
            break;
        }
    }
}

Snapshot LivePanel::snapshot()
{
    std::lock_guard<std::mutex> lock(mutex);
    return snapshotLocked();
}

// The caller must hold the mutex: this reads the node and the panel and also updates the cached
// preview bytes.
Snapshot LivePanel::snapshotLocked()
{
    Snapshot snapshot;
    nlohmann::json elements = nlohmann::json::array();
    for (const PanelElement& entry : settingsPanel.elements()) {
        nlohmann::json item = describe(*entry.element, params);
        item["enabled"] = entry.enabled;
        item["value"] = valueOf(node, *entry.element);
        elements.push_back(std::move(item));
    }
    // Without a canvas the preview has only its element key, and the snapshot's width, height and
    // rgba stay as constructed.
    nlohmann::json preview{{"element", previewId}};
    if (const Canvas* canvas = settingsPanel.canvas(previewId)) {
        const HxUserArea* area = settingsPanel.userArea(previewId);
        snapshot.width = canvas->width;
        snapshot.height = canvas->height;
        // The conversion to bytes is repeated only when the draw count has moved since the last
        // one; otherwise the cached bytes serve again.
        if (area->drawCount != bytesOfDraw) {
            bytes = toBytes(canvas->pixels);
            bytesOfDraw = area->drawCount;
        }
        snapshot.rgba = bytes;
        preview["width"] = canvas->width;
        preview["height"] = canvas->height;
        preview["draws"] = area->drawCount;
        preview["drawMode"] = area->draws.empty() ? nlohmann::json(nullptr) : nlohmann::json(area->draws.back().mode);
    }
    snapshot.state = {{"version", changes}, {"elements", elements}, {"preview", preview}};
    return snapshot;
}

// Takes no lock itself, because apply does and a second lock by the same thread would not be
// allowed.
Snapshot LivePanel::change(const nlohmann::json& request)
{
    // Both keys must be known to exist, as operator[] on a const JSON object is undefined for a
    // missing one.
    if (!request.is_object() || !request.contains("id") || !request.contains("value"))
        throw RequestError("expected {\"id\": <element id>, \"value\": <value>}");
    const nlohmann::json& id = request["id"];
    // Tested in 64 bits, so an id such as 2147483648 is refused instead of wrapping to a negative
    // one.
    if (!id.is_number_integer() || id.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        id.get<int64_t>() > std::numeric_limits<int32_t>::max())
        throw RequestError("the id must be an element's id, not " + id.dump());
    const cli::ParamSpec* param = nullptr;
    for (const auto& candidate : params.all()) {
        if (candidate.id == id.get<int64_t>())
            param = &candidate;
    }
    if (param == nullptr)
        throw RequestError("no parameter has the id " + id.dump());
    const std::string text = valueText(*param, request["value"]);
    cli::Assignment assignment;
    try {
        assignment = params.parse(param->shortName, text);
    } catch (const cli::Failure& failure) {
        // The parser's failure is passed on as a RequestError with its subject in front, the same
        // form apply uses.
        throw RequestError(failure.subject() + ": " + failure.what());
    }
    return apply({assignment});
}

Snapshot LivePanel::apply(const std::vector<cli::Assignment>& assignments)
{
    std::lock_guard<std::mutex> lock(mutex);
    try {
        cli::apply(node, assignments);
    } catch (const cli::Failure& failure) {
        throw RequestError(failure.subject() + ": " + failure.what());
    }
    // Reached only when the assignments were accepted, so a refused request does not raise the
    // version. The refresh has to come before the snapshot, which reads the panel's elements and
    // canvas.
    ++changes;
    settingsPanel.refresh();
    return snapshotLocked();
}

// The settings by short name, in the order of params.all(), which an ordered object keeps.
nlohmann::ordered_json LivePanel::settingsJson()
{
    std::lock_guard<std::mutex> lock(mutex);
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& param : params.all()) {
        const HxValue value = parameterValue(node, param.id);
        switch (param.type) {
        case ElementType::boolean:
            settings[param.shortName] = value.asInt() != 0;
            break;
        case ElementType::integer:
            // An integer with a cycle is given as params.format renders it, not as its bare
            // number.
            if (param.cycle.empty())
                settings[param.shortName] = value.asInt();
            else
                settings[param.shortName] = params.format(param, value.asInt(), 0.0);
            break;
        case ElementType::real:
            settings[param.shortName] = value.asReal();
            break;
        case ElementType::colour: {
            nlohmann::ordered_json colour = nlohmann::ordered_json::array();
            for (int32_t id = param.id; id < param.id + idsOf(param.type); ++id)
                colour.push_back(parameterValue(node, id).asReal());
            settings[param.shortName] = colour;
            break;
        }
        // Groups and customs are not settings and get no key.
        case ElementType::group:
        case ElementType::custom:
            break;
        }
    }
    return settings;
}

HxContainer LivePanel::settingsCopy()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Only the entries are carried over, copied under the lock so that no change comes in between.
    HxContainer settings;
    settings.entries = node.settings.entries;
    return settings;
}

// The node supplies just its type; the settings come from the caller, for instance from an earlier
// settingsCopy, so changes made to the node since then do not enter.
HxNode& LivePanel::addCopy(Document& document, const HxContainer& settings)
{
    std::lock_guard<std::mutex> lock(mutex);
    HxNode& copy = document.addVideoPost(node.type->id, settings);
    // Whichever document took the copy, the panel's own is the one activated last.
    panelDocument.activate();
    return copy;
}

// Counts the accepted apply calls. Compared with the version in a snapshot's state, it tells
// whether that snapshot is out of date.
uint64_t LivePanel::version()
{
    std::lock_guard<std::mutex> lock(mutex);
    return changes;
}

} // namespace host::panel
