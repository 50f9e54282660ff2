// The host's parallel-for: a pool of worker threads owned by the host and
// lent to plug-ins through the `parallelFor` service.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace host {

// Number of threads a parallel loop runs on, the calling thread included.
// 0 or less selects every core; 1 runs every loop serially on the calling
// thread. Takes effect at the next loop (the pool is rebuilt lazily).
void setThreadCount(int count);

// The count loops currently run on (at least 1).
int threadCount();

// Runs body over [begin, end) in chunks on the workers and the calling
// thread, and returns when every chunk is done. A range of one index, a
// thread count of 1, a loop started from inside a loop body and a loop
// started while another thread's loop is running all run on the calling
// thread. The body must not throw: it is a C function.
void parallelFor(int32_t begin, int32_t end, HxParallelBody body, void* context);

} // namespace host
