// The threads behind the host's parallel-for, one back-end per build: oneTBB
// where it exists (Parallel_tbb.cpp), the host's own pool for the rest
// (Parallel_portable.cpp). Parallel.cpp sizes them and runs the cases that
// need no threads.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace host::parallel {

// Runs body over [begin, end), at least two indices, in contiguous pieces on
// `threads` threads (at least 2), the calling thread among them, and returns
// when every piece is done. May throw only before the first piece runs, so
// that the caller can still run the loop itself.
void run(int threads, int32_t begin, int32_t end, HxParallelBody body, void* context);

// The thread count is now `threads`: threads kept for another count may go.
void resize(int threads);

} // namespace host::parallel
