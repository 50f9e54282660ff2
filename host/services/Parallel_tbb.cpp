// The host's parallel-for on oneTBB: one task arena of the thread count,
// made again when the count changes, runs every loop of the host.
#include "host/services/ParallelBackEnd.h"

#include <memory>
#include <mutex>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace host::parallel {

namespace {

struct Arena {
    explicit Arena(int count)
        : threads(count),
          // oneTBB keeps no more workers than the machine's threads unless it
          // is told otherwise; a larger count asks for it.
          limit(count > oneapi::tbb::info::default_concurrency()
                    ? std::make_unique<oneapi::tbb::global_control>(
                          oneapi::tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(count))
                    : nullptr),
          arena(count)
    {
        // Made here, where a failure still lets the caller run the loop.
        arena.initialize();
    }

    const int threads;
    const std::unique_ptr<oneapi::tbb::global_control> limit;
    oneapi::tbb::task_arena arena;
};

// The arena loops start in. A loop holds its own reference, so that a change
// of the count while it runs replaces the arena only for the loops after it.
std::mutex arenaMutex;
std::shared_ptr<Arena> current;

std::shared_ptr<Arena> arenaFor(int threads)
{
    std::lock_guard<std::mutex> lock(arenaMutex);
    if (!current || current->threads != threads)
        current = std::make_shared<Arena>(threads);
    return current;
}

// oneTBB can fail inside a loop only when it runs out of memory for its own
// tasks; a loop run in part can neither be finished nor undone, so that ends
// the process.
void runIn(Arena& arena, int32_t begin, int32_t end, HxParallelBody body, void* context) noexcept
{
    // 64-bit indices: the size of a range of 32-bit ones can exceed the
    // 32-bit range. Grain 1: the plug-in cuts its ranges into pieces before
    // they reach the host, so every index is already a piece, and oneTBB
    // splits between them as its threads steal the work.
    arena.arena.execute([&] {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<int64_t>(begin, end, 1), [&](const oneapi::tbb::blocked_range<int64_t>& range) {
                body(context, static_cast<int32_t>(range.begin()), static_cast<int32_t>(range.end()));
            });
    });
}

} // namespace

// A nested loop calls this from a thread of the arena, where oneTBB runs it
// straight away among the arena's tasks; a loop of another thread joins the
// arena, or waits for a free place in it.
void run(int threads, int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    const std::shared_ptr<Arena> arena = arenaFor(threads);
    runIn(*arena, begin, end, body, context);
}

void resize(int threads)
{
    std::lock_guard<std::mutex> lock(arenaMutex);
    if (current && current->threads != threads)
        current.reset();
}

} // namespace host::parallel
