/*
 * Keeps two independent records of handles: atomic counts per kind, moved by countHandle, and sets
 * of live addresses per kind behind one shared mutex. Entering and leaving lock it exclusively,
 * while lookups share it, so checks on several threads do not hold each other up.
 */
#include "host/services/Handles.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace host {

namespace {

std::atomic<int64_t> handleCounts[handleKindCount];
std::atomic<int64_t> refusals{0};

struct Registry {
    std::shared_mutex mutex;
    std::unordered_set<std::uintptr_t> live[handleKindCount];
};

// Never destroyed: handles of static objects leave it during static
// destruction.
Registry& handles()
{
    static Registry* const instance = new Registry;
    return *instance;
}

} // namespace

void countHandle(HandleKind kind, int delta) { handleCounts[static_cast<int>(kind)] += delta; }

int64_t liveHandles(HandleKind kind) { return handleCounts[static_cast<int>(kind)].load(); }

int64_t liveHandles()
{
    // The counters are read one after another, so the sum is no snapshot while other threads
    // change them.
    int64_t total = 0;
    for (const auto& count : handleCounts)
        total += count.load();
    return total;
}

void enterHandle(HandleKind kind, std::uintptr_t address)
{
    Registry& registry = handles();
    std::unique_lock<std::shared_mutex> lock(registry.mutex);
    // Filed under its kind, so an address entered as a buffer is not found as a bitmap.
    registry.live[static_cast<int>(kind)].insert(address);
}

void leaveHandle(HandleKind kind, std::uintptr_t address)
{
    Registry& registry = handles();
    std::unique_lock<std::shared_mutex> lock(registry.mutex);
    registry.live[static_cast<int>(kind)].erase(address);
}

bool isRegistered(HandleKind kind, std::uintptr_t address)
{
    Registry& registry = handles();
    {
        std::shared_lock<std::shared_mutex> lock(registry.mutex);
        if (registry.live[static_cast<int>(kind)].count(address) != 0)
            return true;
    }
    // Atomic, so it can be raised after the lock is gone.
    ++refusals;
    return false;
}

int64_t refusedHandles() { return refusals.load(); }

} // namespace host
