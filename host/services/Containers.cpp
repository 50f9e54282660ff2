/*
 * Reads and writes settings by id in a container's map and puts these accessors into the service
 * table. The reads double as host functions and fall back to the caller's value, while writes to a
 * container that is not live do nothing.
 */
#include "host/services/Containers.h"

#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

namespace host {

int32_t containerInt(const HxContainer* c, int32_t id, int32_t fallback)
{
    const HxValue* value = live(c) ? c->find(id) : nullptr;
    // An entry that exists but is empty counts as absent; without this check asInt would answer 0
    // instead of the fallback.
    return value && value->kind != HxValue::Kind::empty ? value->asInt() : fallback;
}

double containerReal(const HxContainer* c, int32_t id, double fallback)
{
    const HxValue* value = live(c) ? c->find(id) : nullptr;
    return value && value->kind != HxValue::Kind::empty ? value->asReal() : fallback;
}

namespace {

// Takes the same parameters as the getters, so it can stand in for a failed read and answer its
// last argument.
template <typename Number> Number fallbackOf(const HxContainer*, int32_t, Number fallback) { return fallback; }

void containerSetBool(HxContainer* c, int32_t id, int32_t value)
{
    if (live(c))
        c->entries[id] = HxValue::ofBool(value != 0);
}

void containerSetInt(HxContainer* c, int32_t id, int32_t value)
{
    // Replaces the whole entry, kind included: an id that held a real becomes an integer.
    if (live(c))
        c->entries[id] = HxValue::ofInt(value);
}

void containerSetReal(HxContainer* c, int32_t id, double value)
{
    if (live(c))
        c->entries[id] = HxValue::ofReal(value);
}

} // namespace

void fillContainerServices(HxHostServices& table)
{
    // A read that fails answers the caller's fallback, as a missing id does.
    table.containerSetBool = guarded<containerSetBool>;
    table.containerSetInt = guarded<containerSetInt>;
    table.containerSetReal = guarded<containerSetReal>;
    table.containerGetInt = guarded<containerInt, fallbackOf<int32_t>>;
    table.containerGetReal = guarded<containerReal, fallbackOf<double>>;
    // Only copies the host handed out are freed; a node's own container stays.
    table.containerRelease = guarded<release<HxContainer, deleteContainer>>;
}

} // namespace host
