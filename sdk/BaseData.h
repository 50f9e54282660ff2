// The root of the plug-in's object types, and how objects that the host holds
// for the plug-in are made and ended.
//
// Convention: an object the host holds (a node, a custom GUI object, a
// control's dialog) lives in host memory. It is made with newHostObject
// (host allocation, tagged with the source file and line, then placement
// new) and ended with deleteHostObject (its virtual destructor, then host
// release of the whole block). The SDK's destroy hooks do exactly that, so an
// allocator hands the host an object made with newHostObject and nothing else.
#pragma once

#include "sdk/Memory.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace sdk {

class BaseData {
public:
    BaseData() = default;
    virtual ~BaseData() = default;
    BaseData(const BaseData&) = delete;
    BaseData& operator=(const BaseData&) = delete;
};

// A T constructed in a zero-filled host block tagged (tag, line); null when
// the host gives no memory.
template <typename T, typename... Args> T* newHostObject(int32_t line, const char* tag, Args&&... args)
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "host blocks are aligned for max_align_t only");
    void* memory = memAlloc(sizeof(T), line, tag);
    if (!memory)
        return nullptr;
    try {
        return new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
        memFree(memory);
        throw;
    }
}

// Runs the object's virtual destructor and gives its whole block back.
template <typename T> void deleteHostObject(T* object)
{
    if (!object)
        return;
    void* memory = dynamic_cast<void*>(object); // the start of the most derived object
    object->~T();
    memFree(memory);
}

} // namespace sdk
