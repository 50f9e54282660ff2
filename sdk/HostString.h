// A host string the plug-in owns: released with the host when it goes.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

class HostString final {
public:
    // A new empty string.
    HostString();
    // A new string set from zero-terminated 8-bit text (length -1, encoding 0).
    explicit HostString(const char* text);
    // Takes over a string the host handed out.
    static HostString adopt(HxString* owned);
    ~HostString();
    HostString(const HostString&) = delete;
    HostString& operator=(const HostString&) = delete;
    HostString(HostString&& other) noexcept : string(other.string) { other.string = nullptr; }
    HostString& operator=(HostString&& other) noexcept;

    void setText(const char* text);
    int32_t length() const;
    bool empty() const { return length() == 0; }
    // Inserts the characters start..end of `other` (-1: all) at `position`.
    void insert(int32_t position, const HostString& other, int32_t start, int32_t end);
    // Appends all of `tail` at the end (an insert at the length).
    void append(const HostString& tail) { insert(length(), tail, -1, -1); }
    void release();

    const HxString* handle() const { return string; }
    HxString* handle() { return string; }

private:
    struct Adopt {};
    HostString(Adopt, HxString* owned) : string(owned) {}

    HxString* string = nullptr;
};

// Prints one console line.
void consolePrint(const HostString& line);
// Prints one console line of text: a host string made empty, set from the
// text, printed and released.
void consolePrint(const char* text);

} // namespace sdk
