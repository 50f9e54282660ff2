// The one registry of the handles that cross the boundary. Every object of a
// handle type registers itself for as long as it lives, whether the host
// hands it to a plug-in or lends it for one call (a value holder on the
// stack, a node's own container), so every service checks every kind of
// handle the same way: a null handle, one already freed, one of another kind
// or one the host never made is refused, and the call answers its failure
// value. Beside it, the counts of the handles a plug-in has to give back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

enum class HandleKind {
    string,
    filename,
    value,
    container,
    bitmap,
    lineWrapper, // counted only: a line wrapper lives as a buffer
    buffer,
    node,
    render,
    resource,
    dialog,
    userArea,
    customGui,
};
constexpr int handleKindCount = 13;

// Handles handed to plug-ins and not yet given back, counted so that tests
// can prove that every one of them is released.
void countHandle(HandleKind kind, int delta);
int64_t liveHandles(HandleKind kind);
int64_t liveHandles(); // all kinds together

// Membership of the registry by address; the objects below keep it up to
// date.
void enterHandle(HandleKind kind, std::uintptr_t address);
void leaveHandle(HandleKind kind, std::uintptr_t address);
bool isRegistered(HandleKind kind, std::uintptr_t address); // counts a refusal when not
// Non-null handles refused since start.
int64_t refusedHandles();

// The base of every handle type: registered from construction (a copy is a
// handle of its own) to destruction.
template <HandleKind kind> struct Registered {
    static constexpr HandleKind handleKind = kind;
    Registered() { enterHandle(kind, address(this)); }
    Registered(const Registered&) { enterHandle(kind, address(this)); }
    Registered& operator=(const Registered&) { return *this; }
    ~Registered() { leaveHandle(kind, address(this)); }

    static std::uintptr_t address(const Registered* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
};

// Whether a plug-in's handle may be used: non-null and alive as its kind.
template <typename T> bool live(const T* handle)
{
    if (!handle)
        return false;
    const Registered<T::handleKind>* base = handle;
    return isRegistered(T::handleKind, Registered<T::handleKind>::address(base));
}

// The release services: a live handle is freed by `free`, which clears the
// holder; a null holder, a null handle and a refused one change nothing.
template <typename T, auto free> void release(T** holder)
{
    if (holder && live(*holder))
        free(*holder);
}

} // namespace host
