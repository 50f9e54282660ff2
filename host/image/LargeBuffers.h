// Large pixel buffers in large pages. A frame's buffers run to tens of
// megabytes and are first touched by many threads at once; backed by the
// system's large pages (Linux's transparent huge pages, which it gives where
// they are asked for), such a buffer takes a few dozen page faults instead
// of thousands, without the threads queueing on the page tables, and is
// given back as quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace host::image {

// Asks for large pages under the part of [data, data + bytes) that whole
// large pages cover. Only pages not yet touched follow; a no-op where the
// system has no large pages to give.
inline void adviseLargePages(void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t largePage = std::uintptr_t(2) << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + largePage - 1) & ~(largePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(largePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// `count` value-initialised elements in a new block advised as above.
template <typename T> std::vector<T> largeBuffer(std::size_t count)
{
    std::vector<T> values;
    values.reserve(count);
    adviseLargePages(values.data(), count * sizeof(T));
    values.resize(count);
    return values;
}

} // namespace host::image
