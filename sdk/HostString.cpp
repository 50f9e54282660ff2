/*
 * Gives each object one host string handle, which moves pass on and release gives back, and builds
 * temporary host strings for printing plain text.
 */
#include "sdk/HostString.h"

#include "sdk/Services.h"

namespace sdk {

HostString::HostString() : string(services()->stringMake()) {}

// setText fills an existing host string, so the default constructor has to make one first.
HostString::HostString(const char* text) : HostString() { setText(text); }

HostString HostString::adopt(HxString* owned) { return HostString(Adopt{}, owned); }

HostString::~HostString() { release(); }

HostString& HostString::operator=(HostString&& other) noexcept
{
    if (this != &other) {
        release();
        string = other.string;
        other.string = nullptr;
    }
    return *this;
}

void HostString::setText(const char* text) { services()->stringSetText(string, text, -1, 0); }

// A moved-from or released string has no handle and counts as empty.
int32_t HostString::length() const { return string ? services()->stringLength(string) : 0; }

// Appending "cd" to "ab" arrives here as position 2 with start and end -1, and gives "abcd".
void HostString::insert(int32_t position, const HostString& other, int32_t start, int32_t end)
{
    services()->stringInsert(string, position, other.string, start, end);
}

void HostString::release()
{
    if (string)
        services()->stringRelease(&string);
    string = nullptr;
}

void consolePrint(const HostString& line) { services()->consolePrint(line.handle()); }

void consolePrint(const char* text) { consolePrint(HostString(text)); }

} // namespace sdk
