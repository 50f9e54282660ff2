#include "host/panel/LivePanel.h"

#include "host/cli/Failure.h"
#include "host/cli/Session.h"

#include <limits>

namespace host::panel {

namespace {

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
    case ElementType::group:
    case ElementType::custom:
        break;
    }
    return nullptr;
}

nlohmann::json describe(const DescriptionElement& element, const cli::ParameterSet& params)
{
    const cli::ParamSpec* param = element.symbol.empty() ? nullptr : params.find(element.symbol);
    nlohmann::json item{{"id", element.id},
                        {"symbol", element.symbol},
                        {"name", param != nullptr ? param->shortName : ""},
                        {"type", elementTypeName(element.type)},
                        {"label", element.label},
                        {"group", element.group},
                        {"unit", element.unit}};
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
// a real any number.
std::string valueText(const cli::ParamSpec& param, const nlohmann::json& value)
{
    switch (param.type) {
    case ElementType::boolean:
        if (value.is_boolean())
            return value.get<bool>() ? "true" : "false";
        break;
    case ElementType::integer:
        if (value.is_number_integer())
            return value.dump();
        break;
    case ElementType::real:
        if (value.is_number_integer())
            return value.dump();
        if (value.is_number_float())
            return cli::formatReal(value.get<double>());
        break;
    case ElementType::group:
    case ElementType::custom:
        throw RequestError(param.shortName + " is a " + elementTypeName(param.type) + " of the panel, not a setting");
    }
    const char* wanted = param.type == ElementType::boolean   ? "true or false"
                         : param.type == ElementType::integer ? "an integer"
                                                              : "a number";
    throw RequestError(param.shortName + ": expected " + wanted + ", not " + value.dump());
}

} // namespace

std::vector<uint8_t> toBytes(const std::vector<float>& pixels)
{
    std::vector<uint8_t> bytes(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const float v = pixels[i];
        bytes[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
    return bytes;
}

LivePanel::LivePanel(int32_t typeId, const cli::ParameterSet& params, const std::function<void(HxNode&)>& setUp)
    : params_(params), node_(makeNode(document_, typeId, setUp)), panel_(node_)
{
    for (const auto& control : panel_.controls()) {
        if (panel_.canvas(control.elementId) != nullptr) {
            previewId_ = control.elementId;
            break;
        }
    }
}

Snapshot LivePanel::snapshot()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshotLocked();
}

Snapshot LivePanel::snapshotLocked()
{
    Snapshot snapshot;
    nlohmann::json elements = nlohmann::json::array();
    for (const PanelElement& entry : panel_.elements()) {
        nlohmann::json item = describe(*entry.element, params_);
        item["enabled"] = entry.enabled;
        item["value"] = valueOf(node_, *entry.element);
        elements.push_back(std::move(item));
    }
    nlohmann::json preview{{"element", previewId_}};
    if (const Canvas* canvas = panel_.canvas(previewId_)) {
        const HxUserArea* area = panel_.userArea(previewId_);
        snapshot.width = canvas->width;
        snapshot.height = canvas->height;
        if (area->drawCount != bytesOfDraw_) {
            bytes_ = toBytes(canvas->pixels);
            bytesOfDraw_ = area->drawCount;
        }
        snapshot.rgba = bytes_;
        preview["width"] = canvas->width;
        preview["height"] = canvas->height;
        preview["draws"] = area->drawCount;
        preview["drawMode"] = area->draws.empty() ? nlohmann::json(nullptr) : nlohmann::json(area->draws.back().mode);
    }
    snapshot.state = {{"version", version_}, {"elements", elements}, {"preview", preview}};
    return snapshot;
}

Snapshot LivePanel::change(const nlohmann::json& request)
{
    if (!request.is_object() || !request.contains("id") || !request.contains("value"))
        throw RequestError("expected {\"id\": <element id>, \"value\": <value>}");
    const nlohmann::json& id = request["id"];
    if (!id.is_number_integer() || id.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        id.get<int64_t>() > std::numeric_limits<int32_t>::max())
        throw RequestError("the id must be an element's id, not " + id.dump());
    const cli::ParamSpec* param = nullptr;
    for (const auto& candidate : params_.all()) {
        if (candidate.id == id.get<int64_t>())
            param = &candidate;
    }
    if (param == nullptr)
        throw RequestError("no parameter has the id " + id.dump());
    const std::string text = valueText(*param, request["value"]);
    cli::Assignment assignment;
    try {
        assignment = params_.parse(param->shortName, text);
    } catch (const cli::Failure& failure) {
        throw RequestError(failure.subject() + ": " + failure.what());
    }
    return apply({assignment});
}

Snapshot LivePanel::apply(const std::vector<cli::Assignment>& assignments)
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        cli::apply(node_, assignments);
    } catch (const cli::Failure& failure) {
        throw RequestError(failure.subject() + ": " + failure.what());
    }
    ++version_;
    panel_.refresh();
    return snapshotLocked();
}

nlohmann::ordered_json LivePanel::settingsJson()
{
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& param : params_.all()) {
        const HxValue value = parameterValue(node_, param.id);
        switch (param.type) {
        case ElementType::boolean:
            settings[param.shortName] = value.asInt() != 0;
            break;
        case ElementType::integer:
            if (param.cycle.empty())
                settings[param.shortName] = value.asInt();
            else
                settings[param.shortName] = params_.format(param, value.asInt(), 0.0);
            break;
        case ElementType::real:
            settings[param.shortName] = value.asReal();
            break;
        case ElementType::group:
        case ElementType::custom:
            break;
        }
    }
    return settings;
}

HxContainer LivePanel::settingsCopy()
{
    std::lock_guard<std::mutex> lock(mutex_);
    HxContainer settings;
    settings.entries = node_.settings.entries;
    return settings;
}

HxNode& LivePanel::addCopy(Document& document, const HxContainer& settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    HxNode& copy = document.addVideoPost(node_.type->id, settings);
    document_.activate();
    return copy;
}

uint64_t LivePanel::version()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

} // namespace host::panel
