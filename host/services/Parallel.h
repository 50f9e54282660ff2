// The host's parallel-for: threads owned by the host and lent to plug-ins
// through the `parallelFor` service. They run on oneTBB where the build has
// it, on the host's own pool elsewhere (ParallelBackEnd.h). Either shares the
// machine with other processes: idle threads sleep instead of spinning, and a
// loop is cut into more pieces than threads, which any thread may take, so a
// thread the system preempts holds up only the piece it is running.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace host {

// Cores this process may run on: the affinity mask, lowered to a CPU limit
// of the process's control group where there is one (at least 1).
int usableCores();

// The cores a control group's `cpu.max` text ("QUOTA PERIOD" or
// "max PERIOD") allows, rounded up; 0 when it sets no limit or cannot be read.
int coresAllowedBy(const char* cpuMax);

// Number of threads a parallel loop runs on, the calling thread included.
// 0 or less selects usableCores(); 1 runs every loop serially on the calling
// thread; more than the cores is allowed. Takes effect at the next loop (the
// threads are made again lazily).
void setThreadCount(int count);

// The count loops currently run on (at least 1).
int threadCount();

// Runs body over [begin, end) in contiguous pieces, each index in exactly
// one, on the workers and the calling thread, and returns when every piece is
// done. A range of one index and a thread count of 1 run on the calling
// thread, as one piece. A loop started from inside a loop body, or while
// another thread's loop is running, finishes too: oneTBB shares its threads
// among such loops, the portable pool runs them on their calling thread. The
// body must not throw: it is a C function.
void parallelFor(int32_t begin, int32_t end, HxParallelBody body, void* context);

} // namespace host
