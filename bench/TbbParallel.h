// oneTBB as the parallel-for service, for comparing the host's own pool with
// a work-stealing scheduler in the same benchmark.
#pragma once

#include "sdk/hx_api.h"

namespace bench {

// The host's service table with its parallel-for served by oneTBB on
// `threads` threads (0: the scheduler's default). Valid until the next call.
const HxHostServices* tbbServiceTable(int threads);

} // namespace bench
