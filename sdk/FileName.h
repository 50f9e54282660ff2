// A file name the plug-in owns; released with the host when it goes.
#pragma once

#include "hx_api.h"

namespace sdk {

class FileName final {
public:
    FileName() = default;
    explicit FileName(HxFilename* owned) : file(owned) {}
    ~FileName();
    FileName(const FileName&) = delete;
    FileName& operator=(const FileName&) = delete;
    FileName(FileName&& other) noexcept : file(other.file) { other.file = nullptr; }
    FileName& operator=(FileName&& other) noexcept;

    const HxFilename* handle() const { return file; }
    bool empty() const { return file == nullptr; }
    void release();

private:
    HxFilename* file = nullptr;
};

} // namespace sdk
