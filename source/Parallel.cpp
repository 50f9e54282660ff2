/*
 * Runs a loop body over an index range through the host's parallel service, or in a single call on
 * the calling thread when that service is missing or one piece is enough. The host sees piece
 * numbers only; runPieces converts them to indices.
 */
#include "Parallel.h"

#include "sdk/Services.h"

#include <algorithm>

namespace hostif {

namespace {

// The host splits a range of pieces; each piece maps back to a stretch of
// the caller's indices.
struct Pieces {
    int64_t begin;
    int64_t end;
    int64_t grain;
    RangeBody body;
    void* context;
};

void runPieces(void* context, int32_t first, int32_t last)
{
    const Pieces& pieces = *static_cast<const Pieces*>(context);
    const int64_t begin = pieces.begin + first * pieces.grain;
    const int64_t end = std::min(pieces.end, pieces.begin + last * pieces.grain);
    pieces.body(pieces.context, static_cast<int32_t>(begin), static_cast<int32_t>(end));
}

} // namespace

void parallelFor(int32_t begin, int32_t end, int32_t grain, RangeBody body, void* context)
{
    if (end <= begin)
        return;
    // Widened before subtracting, because a range from a negative begin to a large end can exceed
    // 32 bits.
    const int64_t count = static_cast<int64_t>(end) - begin;
    const int64_t pieceSize = std::max<int64_t>(grain, 1);
    const int64_t pieceCount = (count + pieceSize - 1) / pieceSize;
    const HxHostServices* table = sdk::services();
    if (pieceCount <= 1 || !SDK_HAS_SERVICE(table, parallelFor)) {
        body(context, begin, end);
        return;
    }
    Pieces pieces{begin, end, pieceSize, body, context};
    table->parallelFor(0, static_cast<int32_t>(pieceCount), &runPieces, &pieces);
}

} // namespace hostif
