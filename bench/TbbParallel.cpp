/*
 * Swaps a oneTBB loop in behind the host's parallel-for entry. The arena and the table are shared
 * by the whole process, and the arena must exist before a loop is sent through the returned table.
 */
#include "bench/TbbParallel.h"

#include "host/services/ServiceTable.h"

#include <memory>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace bench {

namespace {

std::unique_ptr<oneapi::tbb::task_arena> arena;
HxHostServices table{};

void tbbParallelFor(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    if (!body || end <= begin)
        return;
    arena->execute([&] {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<int32_t>(begin, end),
            [&](const oneapi::tbb::blocked_range<int32_t>& r) { body(context, r.begin(), r.end()); });
    });
}

} // namespace

const HxHostServices* tbbServiceTable(int threads)
{
    arena =
        threads > 0 ? std::make_unique<oneapi::tbb::task_arena>(threads) : std::make_unique<oneapi::tbb::task_arena>();
    // Otherwise the arena would be set up lazily, inside the first loop that uses it.
    arena->initialize();
    table = *host::serviceTable();
    table.parallelFor = &tbbParallelFor;
    return &table;
}

} // namespace bench
