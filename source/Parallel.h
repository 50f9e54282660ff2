// Parallel loops of the plug-in. The plug-in creates no threads: it lends its
// loops to the host's parallel-for service and runs them serially on the
// calling thread when the host offers none. Bodies must give the same bits
// however the range is split, since the split depends on the host.
#pragma once

#include <cstdint>

namespace hostif {

// Body of a loop: handles the indices [begin, end).
using RangeBody = void (*)(void* context, int32_t begin, int32_t end);

// Runs body over [begin, end) in pieces of at least `grain` indices (the last
// one may be shorter), in parallel when the host can; a range no longer than
// one grain runs on the calling thread. Returns when every piece is done.
void parallelFor(int32_t begin, int32_t end, int32_t grain, RangeBody body, void* context);

// The same for any callable `fn(begin, end)`; it must not throw.
template <typename Fn> void parallelFor(int32_t begin, int32_t end, int32_t grain, Fn& fn)
{
    parallelFor(
        begin, end, grain,
        [](void* context, int32_t first, int32_t last) { (*static_cast<Fn*>(context))(first, last); }, &fn);
}

} // namespace hostif
