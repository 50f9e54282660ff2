// Any text as a resource file: a description or a strings table parses or
// is refused with a ResourceError. The first byte picks the kind.
#include "host/services/Resources.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] & 1)
            host::parseStrings(text, "strings.json");
        else
            host::parseDescription(text, "VPglare.json");
    } catch (const host::ResourceError&) {
    }
    return 0;
}
