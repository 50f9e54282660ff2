#include "FileName.h"

#include "Services.h"

namespace sdk {

FileName::~FileName() { release(); }

FileName& FileName::operator=(FileName&& other) noexcept
{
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
    file = nullptr;
}

} // namespace sdk
