// The host's parallel-for, as the SDK layer offers it.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

// Runs body over [begin, end) on the host's workers and returns when every
// piece is done; on the calling thread, as one piece, when the host offers
// no parallel-for.
void parallelFor(int32_t begin, int32_t end, HxParallelBody body, void* context);

} // namespace sdk
