/*
 * Passes container and value access on to the host by handle; the two owning types, ContainerCopy
 * and Value, give their handle back in their destructors.
 */
#include "sdk/Container.h"

#include "sdk/Services.h"

namespace sdk {

void Container::setBool(int32_t id, bool value) { services()->containerSetBool(container, id, value ? 1 : 0); }

void Container::setInt(int32_t id, int32_t value) { services()->containerSetInt(container, id, value); }

void Container::setReal(int32_t id, double value) { services()->containerSetReal(container, id, value); }

int32_t Container::getInt(int32_t id, int32_t fallback) const
{
    return services()->containerGetInt(container, id, fallback);
}

double Container::getReal(int32_t id, double fallback) const
{
    return services()->containerGetReal(container, id, fallback);
}

ContainerCopy::~ContainerCopy()
{
    // A copy that was moved from holds null, and its handle now belongs to the new object.
    if (container)
        services()->containerRelease(&container);
}

int32_t ValueRef::getInt() const { return services()->valueGetInt(value); }

double ValueRef::getReal() const { return services()->valueGetReal(value); }

Value::Value() : value(services()->valueMake()) {}

Value::~Value()
{
    // Null here means that the host made no holder, so there is nothing to release.
    if (value)
        services()->valueRelease(&value);
}

int32_t DescId::firstLevel() const { return services()->descIdFirstLevel(&raw); }

} // namespace sdk
