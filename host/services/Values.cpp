/*
 * Lets plug-ins make, read and release values through handles, with a fallback result for a handle
 * that is not live.
 */
#include "host/services/Values.h"

#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

namespace host {

void storeValue(HxValue* holder, const HxValue& value)
{
    // A holder that is not live is skipped, so the value is dropped silently.
    if (live(holder))
        *holder = value;
}

namespace {

HxValue* valueMake() { return newValue(); }

int32_t valueGetInt(const HxValue* v) { return live(v) ? v->asInt() : 0; }

double valueGetReal(const HxValue* v) { return live(v) ? v->asReal() : 0.0; }

} // namespace

void fillValueServices(HxHostServices& table)
{
    table.valueMake = guarded<valueMake>;
    table.valueGetInt = guarded<valueGetInt>;
    table.valueGetReal = guarded<valueGetReal>;
    table.valueRelease = guarded<release<HxValue, deleteValue>>;
}

} // namespace host
