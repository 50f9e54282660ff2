/*
 * Keeps a host file name under single ownership: the factories adopt a new handle, moves pass it
 * on and release gives it back, with null standing for an empty name.
 */
#include "sdk/FileName.h"

#include "sdk/HostString.h"
#include "sdk/Services.h"

namespace sdk {

FileName::~FileName() { release(); }

FileName& FileName::operator=(FileName&& other) noexcept
{
    // Without this check a self-move would release the name and end up empty.
    if (this != &other) {
        release();
        file = other.file;
        other.file = nullptr;
    }
    return *this;
}

void FileName::release()
{
    if (file)
        services()->filenameRelease(&file);
    // Makes a later release, such as the destructor's, do nothing.
    file = nullptr;
}

FileName FileName::fromText(const HostString& text) { return FileName(services()->filenameFromText(text.handle())); }

FileName FileName::copyOf(const HxFilename* other)
{
    return FileName(other ? services()->filenameCopy(other) : nullptr);
}

HostString FileName::toText() const
{
    return file ? HostString::adopt(services()->filenameToText(file)) : HostString();
}

FileName FileName::directory() const { return FileName(file ? services()->filenameDirectory(file) : nullptr); }

} // namespace sdk
