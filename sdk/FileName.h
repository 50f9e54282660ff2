// A file name the plug-in owns; released with the host when it goes.
#pragma once

#include "sdk/hx_api.h"

namespace sdk {

class HostString;

class FileName final {
public:
    FileName() = default;
    explicit FileName(HxFilename* owned) : file(owned) {}
    ~FileName();
    FileName(const FileName&) = delete;
    FileName& operator=(const FileName&) = delete;
    FileName(FileName&& other) noexcept : file(other.file) { other.file = nullptr; }
    FileName& operator=(FileName&& other) noexcept;

    // A new file name from its text; empty when the host cannot make one.
    static FileName fromText(const HostString& text);
    // A copy of a file name the host owns; empty for null.
    static FileName copyOf(const HxFilename* other);
    // The file name as text (empty text for an empty file name).
    HostString toText() const;
    // The folder that holds the file; empty for an empty file name.
    FileName directory() const;

    const HxFilename* handle() const { return file; }
    bool empty() const { return file == nullptr; }
    void release();

private:
    HxFilename* file = nullptr;
};

} // namespace sdk
