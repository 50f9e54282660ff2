// The host's memory service: zero-filled blocks with a ledger per source tag,
// so that tests can prove a render, a preview or an unload leaves nothing
// behind, and can make chosen allocations fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

struct TagStats {
    int64_t liveBlocks = 0;  // allocated and not yet freed
    int64_t liveBytes = 0;   // bytes of the live blocks
    int64_t peakBytes = 0;   // largest liveBytes seen since the tag's first block
    int64_t totalBlocks = 0; // every block ever served under the tag
};

// One live block, as listed for a leak report.
struct LiveBlock {
    const void* address = nullptr;
    std::size_t bytes = 0;
    int32_t line = 0;
};

// An allocation the ledger answered with null.
struct Refusal {
    std::string tag;
    int32_t line = 0;
    std::size_t bytes = 0;
};

// Thread-safe: every member may be called from any thread.
class Ledger {
public:
    using FailurePredicate = std::function<bool(const std::string& tag, int32_t line, std::size_t bytes)>;

    // A zero-filled block of `bytes` (0 gives a distinct block of its own),
    // or null when the request is larger than the block limit, cannot be
    // served, or the failure predicate picks it. A null tag counts as "".
    void* allocate(std::size_t bytes, int32_t line, const char* tag);

    // Frees a block served by allocate. A pointer the ledger never served
    // (or already freed) is left alone, reported on stderr and counted in
    // unknownReleases(); null does nothing. Answers whether a block was freed.
    bool release(void* block);

    TagStats stats(const std::string& tag) const;
    int64_t liveBlocks() const; // all tags together
    int64_t liveBytes() const;  // all tags together
    // Tags that ever had a block, sorted.
    std::vector<std::string> tags() const;
    // The live blocks of a tag in the order they were served.
    std::vector<LiveBlock> live(const std::string& tag) const;
    // Releases of pointers the ledger did not serve.
    int64_t unknownReleases() const;
    // The last allocation answered with null, so that a failure for want of
    // memory can say what was wanted.
    std::optional<Refusal> lastRefusal() const;

    // From now on an allocation for which `predicate` answers true returns
    // null. The predicate runs outside the ledger's lock, so it may call
    // the ledger itself.
    void failWhen(FailurePredicate predicate);
    void clearFailure();

    // Requests above this many bytes return null (default: the machine's
    // physical memory), so that an absurd size fails cleanly.
    void setBlockLimit(std::size_t bytes);
    std::size_t blockLimit() const;

private:
    struct Record {
        std::size_t bytes;
        int32_t line;
        uint64_t serial;
        TagStats* tag;
        const std::string* tagName;
    };

    mutable std::mutex mutex;
    std::unordered_map<std::string, TagStats> tagStats;
    std::unordered_map<const void*, Record> served;
    FailurePredicate failurePredicate;
    std::size_t maxBlockBytes = defaultBlockLimit();
    uint64_t nextSerial = 0;
    std::optional<Refusal> refused;
    int64_t strayReleases = 0;

    static std::size_t defaultBlockLimit();
};

// The one ledger of the process, behind the memory services.
Ledger& ledger();

} // namespace host
