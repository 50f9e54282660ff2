// The host's definitions of the plain data handles of the boundary: strings,
// file names, value holders and settings containers. Everything else in the
// host builds on these.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>
#include <map>
#include <string>

struct HxString {
    std::string text; // UTF-8
};

struct HxFilename {
    std::string path; // UTF-8, as given
};

// A value holder: empty, a host boolean, a 32-bit integer or a real.
struct HxValue {
    enum class Kind { empty, boolean, integer, real };
    Kind kind = Kind::empty;
    int32_t integer = 0; // boolean and integer
    double real = 0.0;   // real

    static HxValue ofBool(bool on) { return {Kind::boolean, on ? 1 : 0, 0.0}; }
    static HxValue ofInt(int32_t v) { return {Kind::integer, v, 0.0}; }
    static HxValue ofReal(double v) { return {Kind::real, 0, v}; }

    // Reads as the host does: booleans and integers as they are; a real
    // truncated toward zero and saturated, NaN as 0; empty as 0.
    int32_t asInt() const;
    // Integers and booleans widened; empty as 0.
    double asReal() const;
};

struct HxContainer {
    std::map<int32_t, HxValue> entries;

    const HxValue* find(int32_t id) const;
};
