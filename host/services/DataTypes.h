// The host's definitions of the plain data handles of the boundary: strings,
// file names, value holders and settings containers. Everything else in the
// host builds on these.
#pragma once

#include "host/services/Handles.h"
#include "sdk/hx_api.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

struct HxString : host::Registered<host::HandleKind::string> {
    HxString() = default;
    explicit HxString(std::string utf8) : text(std::move(utf8)) {}
    std::string text; // UTF-8
};

struct HxFilename : host::Registered<host::HandleKind::filename> {
    HxFilename() = default;
    explicit HxFilename(std::string utf8) : path(std::move(utf8)) {}
    std::string path; // UTF-8, as given
};

// A value holder: empty, a host boolean, a 32-bit integer or a real.
struct HxValue : host::Registered<host::HandleKind::value> {
    enum class Kind { empty, boolean, integer, real };
    Kind kind = Kind::empty;
    int32_t integer = 0; // boolean and integer
    double real = 0.0;   // real

    static HxValue ofBool(bool on) { return {{}, Kind::boolean, on ? 1 : 0, 0.0}; }
    static HxValue ofInt(int32_t v) { return {{}, Kind::integer, v, 0.0}; }
    static HxValue ofReal(double v) { return {{}, Kind::real, 0, v}; }

    // Reads as the host does: booleans and integers as they are; a real
    // truncated toward zero and saturated, NaN as 0; empty as 0.
    int32_t asInt() const;
    // Integers and booleans widened; empty as 0.
    double asReal() const;
};

struct HxContainer : host::Registered<host::HandleKind::container> {
    std::map<int32_t, HxValue> entries;
    // Set on the copies the host hands to a plug-in (host::copyContainer),
    // which give them back with containerRelease; any other container (a
    // node's own) outlives such a call untouched.
    bool handedOut = false;

    const HxValue* find(int32_t id) const;
};

namespace host {

// Makers for handles that a plug-in releases through the services: every
// service that gives a plug-in a new string, file name, value or container
// copy creates it with these, so that the counts stay right.
HxString* newString(std::string text = {});
HxFilename* newFilename(std::string path = {});
HxValue* newValue(const HxValue& value = {});
HxContainer* copyContainer(const HxContainer& from); // the copy is handedOut

// The matching releases; each clears the holder, null does nothing.
void deleteString(HxString*& s);
void deleteFilename(HxFilename*& file);
void deleteValue(HxValue*& value);
// Frees a handed-out copy; any other container is left alone (answers false).
bool deleteContainer(HxContainer*& container);

} // namespace host
