// Host memory: zero-filled blocks tagged with the requesting source file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdk {

void* memAlloc(std::size_t bytes, int32_t line, const char* file);
// Frees the block and clears the holder.
void memFree(void*& block);

template <typename T> void memFree(T*& block)
{
    void* raw = const_cast<void*>(static_cast<const void*>(block));
    memFree(raw);
    block = nullptr;
}

} // namespace sdk
