/*
 * Forwards a loop to the host's service, or calls body directly, even for an empty range.
 */
#include "sdk/ParallelFor.h"

#include "sdk/Services.h"

namespace sdk {

void parallelFor(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    const HxHostServices* table = services();
    if (SDK_HAS_SERVICE(table, parallelFor))
        table->parallelFor(begin, end, body, context);
    else
        body(context, begin, end);
}

} // namespace sdk
