/*
 * Serves zero-filled blocks and books each under its tag, so that a release can be checked against
 * what was served. allocate tests the limit and the failure predicate, obtains the memory, then
 * enters it in served and in the tag's totals; release finds the address there and undoes both
 * before the memory goes back. One non-recursive mutex guards the ledger's state, so a member must
 * not call another locking member while it holds the lock.
 */
#include "host/services/MemoryLedger.h"

#include "host/image/LargeBuffers.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace host {

namespace {

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Blocks this large (the engine's planes) are mapped on their own, zero as
// the system hands them out and in large pages, and unmapped on release.
// Under AddressSanitizer, which guards only what the allocator serves, every
// block comes from the allocator.
constexpr std::size_t largeBlockBytes = std::size_t(4) << 20;

void* zeroBlock(std::size_t bytes)
{
    // 4194303 bytes still come from calloc, 4194304 are mapped. calloc is asked for at least one
    // byte because its answer to a zero size may be null, which would read as a failure.
    if (bytes < largeBlockBytes)
        return std::calloc(std::max<std::size_t>(bytes, 1), 1);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    image::adviseLargePages(block, bytes);
    return block;
}

// Must be given the size the block was requested with: the size alone decides between free and
// munmap, and a mismatch would hand memory to the wrong one.
void freeBlock(void* block, std::size_t bytes)
{
    if (bytes < largeBlockBytes)
        std::free(block);
    else
        munmap(block, bytes);
}
#else
void* zeroBlock(std::size_t bytes) { return std::calloc(std::max<std::size_t>(bytes, 1), 1); }

void freeBlock(void* block, std::size_t) { std::free(block); }
#endif

} // namespace

std::size_t Ledger::defaultBlockLimit()
{
    uint64_t bytes = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status))
        bytes = status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Widened before multiplying, since long may have 32 bits: 2097152 pages of 4096 bytes make
    // 8589934592.
    if (pages > 0 && pageSize > 0)
        bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
#endif
    // An unknown size, or one that size_t cannot hold, falls back to half the size_t range.
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max() / 2;
    return static_cast<std::size_t>(bytes);
}

void* Ledger::allocate(std::size_t bytes, int32_t line, const char* tag)
{
    const std::string name = tag ? tag : "";
    // Takes the lock itself, so it may only be called while the mutex is free.
    const auto refuse = [&]() -> void* {
        std::lock_guard<std::mutex> lock(mutex);
        refused = Refusal{name, line, bytes};
        return nullptr;
    };
    FailurePredicate failure;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied under the lock and called after it, so the predicate can use the ledger without
        // deadlock and failWhen can replace it meanwhile.
        failure = failurePredicate;
    }
    // A request of exactly the limit passes. The size is tested first, so the predicate never sees
    // an oversized request.
    if (bytes > blockLimit() || (failure && failure(name, line, bytes)))
        return refuse();

    // A zero-byte request still gets a block of its own, distinct from
    // every other live block.
    void* block = zeroBlock(bytes);
    if (!block)
        return refuse();

    std::lock_guard<std::mutex> lock(mutex);
    // Tag entries are never erased and unordered_map keeps its elements in place when it rehashes,
    // so the record below can hold pointers to the totals and the name.
    auto entry = tagStats.try_emplace(name).first;
    TagStats& stats = entry->second;
    stats.liveBlocks += 1;
    stats.liveBytes += static_cast<int64_t>(bytes);
    stats.totalBlocks += 1;
    // With 100 and 50 bytes live the peak is 150; freeing the 100 and adding 30 leaves 80 live and
    // the peak at 150.
    stats.peakBytes = std::max(stats.peakBytes, stats.liveBytes);
    served.emplace(block, Record{bytes, line, nextSerial++, &stats, &entry->first});
    return block;
}

bool Ledger::release(void* block)
{
    if (!block)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = served.find(block);
        if (found == served.end()) {
            strayReleases += 1;
        } else {
            TagStats& stats = *found->second.tag;
            const std::size_t bytes = found->second.bytes;
            stats.liveBlocks -= 1;
            stats.liveBytes -= static_cast<int64_t>(bytes);
            // The record goes before the memory does: once freed, the address may be served again,
            // and emplace would not replace an old entry.
            served.erase(found);
            freeBlock(block, bytes);
            return true;
        }
    }
    // Printed after the lock is released, so slow output does not hold up other threads.
    std::fprintf(stderr, "halvix-host: memory release of a block the host never served (%p), ignored\n", block);
    return false;
}

TagStats Ledger::stats(const std::string& tag) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = tagStats.find(tag);
    // Looked up with find, because operator[] would add an entry and make tags() list a tag that
    // never had a block.
    return found == tagStats.end() ? TagStats{} : found->second;
}

int64_t Ledger::liveBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int64_t>(served.size());
}

int64_t Ledger::liveBytes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    int64_t total = 0;
    for (const auto& entry : tagStats)
        total += entry.second.liveBytes;
    return total;
}

std::vector<std::string> Ledger::tags() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> names;
    names.reserve(tagStats.size());
    for (const auto& entry : tagStats)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<LiveBlock> Ledger::live(const std::string& tag) const
{
    std::vector<std::pair<uint64_t, LiveBlock>> found;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& entry : served)
            if (*entry.second.tagName == tag)
                found.push_back({entry.second.serial, LiveBlock{entry.first, entry.second.bytes, entry.second.line}});
    }
    // The map has no useful order, so the serials taken under the lock restore the order of
    // serving.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LiveBlock> blocks;
    blocks.reserve(found.size());
    for (const auto& entry : found)
        blocks.push_back(entry.second);
    return blocks;
}

int64_t Ledger::unknownReleases() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return strayReleases;
}

std::optional<Refusal> Ledger::lastRefusal() const
{
    // Later successes do not clear the refusal, so it may be older than the latest allocation.
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
}

void Ledger::failWhen(FailurePredicate predicate)
{
    std::lock_guard<std::mutex> lock(mutex);
    failurePredicate = std::move(predicate);
}

void Ledger::clearFailure()
{
    std::lock_guard<std::mutex> lock(mutex);
    // An allocation that has already copied the predicate may still call it after this returns, so
    // what it captures must live that long.
    failurePredicate = nullptr;
}

void Ledger::setBlockLimit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    maxBlockBytes = bytes;
}

std::size_t Ledger::blockLimit() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return maxBlockBytes;
}

Ledger& ledger()
{
    // Never destroyed: plug-ins may free blocks during static destruction.
    static Ledger* const instance = new Ledger;
    return *instance;
}

namespace {

void* memAlloc(size_t bytes, int32_t line, const char* file) { return ledger().allocate(bytes, line, file); }

void memFree(void** block)
{
    if (!block || !*block)
        return;
    // The holder is cleared only when a block was freed; a second call through it then does
    // nothing, while a stray pointer stays as it was.
    if (ledger().release(*block))
        *block = nullptr;
}

} // namespace

void fillMemoryServices(HxHostServices& table)
{
    table.memAlloc = guarded<memAlloc>;
    table.memFree = guarded<memFree>;
}

} // namespace host
