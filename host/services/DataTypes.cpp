/*
 * Converts stored values, looks up container entries, and makes and frees the data handles given
 * to plug-ins. Makers go through handOut and releases through giveBack, which keeps allocation and
 * handle count in step.
 */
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
        // NaN fails both comparisons below and would reach the cast, which is undefined for it.
        if (std::isnan(real))
            return 0;
        // The limits are tested before the cast because converting an out-of-range double is
        // undefined. 3e9 answers 2147483647, and -2.7 passes both tests and becomes -2.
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

namespace {

// Counts a handle the plug-in now holds.
template <typename T> T* handOut(T* made)
{
    countHandle(T::handleKind, 1);
    return made;
}

// Frees a handle the plug-in gave back and clears its holder.
template <typename T> void giveBack(T*& handle)
{
    delete handle;
    handle = nullptr;
    // The kind comes from the type, since the object is already gone.
    countHandle(T::handleKind, -1);
}

} // namespace

HxString* newString(std::string text) { return handOut(new HxString{std::move(text)}); }

HxFilename* newFilename(std::string path) { return handOut(new HxFilename{std::move(path)}); }

HxValue* newValue(const HxValue& value) { return handOut(new HxValue(value)); }

HxContainer* copyContainer(const HxContainer& from) { return handOut(new HxContainer{{}, from.entries, true}); }

void deleteString(HxString*& s)
{
    if (s)
        giveBack(s);
}

void deleteFilename(HxFilename*& file)
{
    if (file)
        giveBack(file);
}

void deleteValue(HxValue*& value)
{
    if (value)
        giveBack(value);
}

bool deleteContainer(HxContainer*& container)
{
    // Deleting a node's own container here would free memory that its owner still uses.
    if (!container || !container->handedOut)
        return false;
    giveBack(container);
    return true;
}

} // namespace host
