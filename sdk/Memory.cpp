/*
 * Takes blocks from the host's allocator and returns them, clearing the caller's pointer
 * afterwards.
 */
#include "sdk/Memory.h"

#include "sdk/Services.h"

namespace sdk {

void* memAlloc(std::size_t bytes, int32_t line, const char* file) { return services()->memAlloc(bytes, line, file); }

void memFree(void*& block)
{
    services()->memFree(&block);
    block = nullptr;
}

} // namespace sdk
