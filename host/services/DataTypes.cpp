#include "host/services/DataTypes.h"

#include <cmath>
#include <limits>
#include <utility>

int32_t HxValue::asInt() const
{
    switch (kind) {
    case Kind::empty:
        return 0;
    case Kind::boolean:
    case Kind::integer:
        return integer;
    case Kind::real:
        if (std::isnan(real))
            return 0;
        if (real >= static_cast<double>(std::numeric_limits<int32_t>::max()))
            return std::numeric_limits<int32_t>::max();
        if (real <= static_cast<double>(std::numeric_limits<int32_t>::min()))
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(real);
    }
    return 0;
}

double HxValue::asReal() const
{
    switch (kind) {
    case Kind::empty:
        return 0.0;
    case Kind::boolean:
    case Kind::integer:
        return static_cast<double>(integer);
    case Kind::real:
        return real;
    }
    return 0.0;
}

const HxValue* HxContainer::find(int32_t id) const
{
    const auto found = entries.find(id);
    return found == entries.end() ? nullptr : &found->second;
}

namespace host {

HxString* newString(std::string text)
{
    auto* s = new HxString{std::move(text)};
    countHandle(HandleKind::string, 1);
    return s;
}

HxFilename* newFilename(std::string path)
{
    auto* file = new HxFilename{std::move(path)};
    countHandle(HandleKind::filename, 1);
    return file;
}

HxValue* newValue(const HxValue& value)
{
    auto* v = new HxValue(value);
    countHandle(HandleKind::value, 1);
    return v;
}

HxContainer* copyContainer(const HxContainer& from)
{
    auto* c = new HxContainer{{}, from.entries, true};
    countHandle(HandleKind::container, 1);
    return c;
}

void deleteString(HxString*& s)
{
    if (!s)
        return;
    delete s;
    s = nullptr;
    countHandle(HandleKind::string, -1);
}

void deleteFilename(HxFilename*& file)
{
    if (!file)
        return;
    delete file;
    file = nullptr;
    countHandle(HandleKind::filename, -1);
}

void deleteValue(HxValue*& value)
{
    if (!value)
        return;
    delete value;
    value = nullptr;
    countHandle(HandleKind::value, -1);
}

bool deleteContainer(HxContainer*& container)
{
    if (!container || !container->handedOut)
        return false;
    delete container;
    container = nullptr;
    countHandle(HandleKind::container, -1);
    return true;
}

} // namespace host
