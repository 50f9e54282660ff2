/*
 * Reads and writes node parameters by asking the plug-in's hook first and falling back on the
 * node's settings. Reads from the service and from the host share one path, read; writes are
 * converted by asDescribed before the hook sees them. A hook that returns 0 ends the call with
 * false, and the handled bit it sets in flags keeps the container out of it.
 */
#include "host/services/NodeParameters.h"

#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

namespace host {

namespace {

// Looks only inside the node and does not consult the registry, so the reference must already be
// to a living node.
bool hasObject(const HxNode& node) { return node.type != nullptr && node.self != nullptr; }

// The value in the kind the node's description gives the parameter; as it
// comes for ids the description does not type.
HxValue asDescribed(const HxNode& node, int32_t id, const HxValue& value)
{
    const Description* description = node.type != nullptr ? node.type->description : nullptr;
    const DescriptionElement* element = description != nullptr ? description->find(id) : nullptr;
    if (element == nullptr)
        return value;
    switch (element->type) {
    case ElementType::boolean:
        // Any non-zero integer becomes true, so 2 is stored as true.
        return HxValue::ofBool(value.asInt() != 0);
    case ElementType::integer:
        return HxValue::ofInt(value.asInt());
    case ElementType::real:
    case ElementType::colour:
        return HxValue::ofReal(value.asReal());
    case ElementType::group:
    case ElementType::custom:
        break;
    }
    return value;
}

bool read(HxNode& node, int32_t id, HxValue& value, int32_t flags)
{
    if (!hasObject(node))
        return false;
    // The handled bit is the node's answer, never the caller's request.
    flags &= ~HX_PARAM_HANDLED;
    const HxDescId descId{id, 0, 0};
    // Without a hook the handled bit stays clear and the container answers.
    if (node.type->hooks.getDParameter != nullptr &&
        node.type->hooks.getDParameter(node.self, &node, &descId, &value, &flags) == 0)
        return false;
    if ((flags & HX_PARAM_HANDLED) == 0) {
        const HxValue* stored = node.settings.find(id);
        // Replaces whatever the hook left in value when it did not claim the read, so an absent
        // entry gives an empty value.
        value = stored != nullptr ? *stored : HxValue{};
    }
    return true;
}

// Lends the node's own settings rather than a copy, so the pointer is good only as long as the
// node.
HxContainer* nodeContainer(HxNode* node) { return isLiveNode(node) ? &node->settings : nullptr; }

int32_t parameterRead(HxNode* node, const HxDescId* id, HxValue* value, int32_t flags)
{
    // The registry check comes before anything is read through the node or value pointer.
    if (!isLiveNode(node) || id == nullptr || !live(value))
        return 0;
    return read(*node, id->id, *value, flags) ? 1 : 0;
}

int32_t descIdFirstLevel(const HxDescId* id) { return id != nullptr ? id->id : 0; }

} // namespace

// The order matters: self may be read only once live has found the address.
bool isLiveNode(const HxNode* node) { return live(node) && node->self != nullptr; }

bool writeParameter(HxNode& node, int32_t id, const HxValue& value)
{
    if (!hasObject(node))
        return false;
    const HxValue typed = asDescribed(node, id, value);
    int32_t flags = 0;
    const HxDescId descId{id, 0, 0};
    if (node.type->hooks.setDParameter != nullptr &&
        node.type->hooks.setDParameter(node.self, &node, &descId, &typed, &flags) == 0)
        return false;
    // Adds the entry or overwrites the old one; a handled write leaves the container unchanged.
    if ((flags & HX_PARAM_HANDLED) == 0)
        node.settings.entries[id] = typed;
    return true;
}

bool readParameter(HxNode& node, int32_t id, HxValue& value) { return read(node, id, value, 0); }

HxValue parameterValue(HxNode& node, int32_t id)
{
    HxValue value;
    read(node, id, value, 0);
    return value;
}

bool parameterEnabled(HxNode& node, int32_t id)
{
    if (!hasObject(node) || node.type->hooks.getDEnabling == nullptr)
        return true;
    const HxDescId descId{id, 0, 0};
    // Taken straight from the container, without getDParameter, so a value the node keeps for
    // itself is not seen here.
    const HxValue* stored = node.settings.find(id);
    const HxValue current = stored != nullptr ? *stored : HxValue{};
    return node.type->hooks.getDEnabling(node.self, &node, &descId, &current, 0, nullptr) != 0;
}

bool sendMessage(HxNode& node, int32_t type, void* data)
{
    if (!hasObject(node) || node.type->hooks.message == nullptr)
        return false;
    // The hook's answer is passed on, so false can also mean that the hook returned 0.
    return node.type->hooks.message(node.self, &node, type, data) != 0;
}

void fillParameterServices(HxHostServices& table)
{
    table.nodeContainer = guarded<nodeContainer>;
    table.parameterRead = guarded<parameterRead>;
    table.descIdFirstLevel = guarded<descIdFirstLevel>;
}

} // namespace host
