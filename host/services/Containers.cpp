#include "host/services/Containers.h"

#include "host/services/ServiceTable.h"

namespace host {

int32_t containerInt(const HxContainer* c, int32_t id, int32_t fallback)
{
    const HxValue* value = c ? c->find(id) : nullptr;
    return value && value->kind != HxValue::Kind::empty ? value->asInt() : fallback;
}

double containerReal(const HxContainer* c, int32_t id, double fallback)
{
    const HxValue* value = c ? c->find(id) : nullptr;
    return value && value->kind != HxValue::Kind::empty ? value->asReal() : fallback;
}

namespace {

void containerSetBool(HxContainer* c, int32_t id, int32_t value)
{
    if (c)
        c->entries[id] = HxValue::ofBool(value != 0);
}

void containerSetInt(HxContainer* c, int32_t id, int32_t value)
{
    if (c)
        c->entries[id] = HxValue::ofInt(value);
}

void containerSetReal(HxContainer* c, int32_t id, double value)
{
    if (c)
        c->entries[id] = HxValue::ofReal(value);
}

// Only copies the host handed out are freed; a node's own container stays.
void containerRelease(HxContainer** c)
{
    if (c)
        deleteContainer(*c);
}

} // namespace

void fillContainerServices(HxHostServices& table)
{
    table.containerSetBool = containerSetBool;
    table.containerSetInt = containerSetInt;
    table.containerSetReal = containerSetReal;
    table.containerGetInt = containerInt;
    table.containerGetReal = containerReal;
    table.containerRelease = containerRelease;
}

} // namespace host
