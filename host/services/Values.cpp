#include "host/services/Values.h"

#include "host/services/ServiceTable.h"

namespace host {

void storeValue(HxValue* holder, const HxValue& value)
{
    if (holder)
        *holder = value;
}

namespace {

HxValue* valueMake() { return newValue(); }

int32_t valueGetInt(const HxValue* v) { return v ? v->asInt() : 0; }

double valueGetReal(const HxValue* v) { return v ? v->asReal() : 0.0; }

void valueRelease(HxValue** v)
{
    if (v)
        deleteValue(*v);
}

} // namespace

void fillValueServices(HxHostServices& table)
{
    table.valueMake = valueMake;
    table.valueGetInt = valueGetInt;
    table.valueGetReal = valueGetReal;
    table.valueRelease = valueRelease;
}

} // namespace host
