/*
 * Passes the engine's row access, bitmap wrapping and loops on to the SDK, with one fixed bit
 * depth and dithering for reads and writes alike. parallelFor cuts the caller's range into pieces
 * of one grain, the SDK shares out piece numbers, and runPieces turns those numbers back into
 * indices for the body.
 */
#include "source/HostInterface.h"

#include "sdk/ParallelFor.h"

#include <algorithm>

namespace hostif {

namespace {

constexpr int32_t floatBitDepth = 32;
constexpr int32_t dithering = 1;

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
    // The last piece may be short, so the end is clamped: 0 to 10 with grain 4 makes three pieces,
    // and the third covers 8 to 10, not 8 to 12.
    const int64_t end = std::min(pieces.end, pieces.begin + last * pieces.grain);
    pieces.body(pieces.context, static_cast<int32_t>(begin), static_cast<int32_t>(end));
}

} // namespace

int32_t channelCount(sdk::RenderBuffer* buffer) { return buffer->channelCount(HX_CHANNEL_SELECTOR_PIXEL); }

void readLine(sdk::RenderBuffer* buffer, int32_t row, int32_t count, float* line)
{
    buffer->getLine(0, row, count, line, floatBitDepth, dithering);
}

void writeLine(sdk::RenderBuffer* buffer, int32_t row, int32_t count, const float* line)
{
    buffer->setLine(0, row, count, line, floatBitDepth, dithering);
}

sdk::RenderBuffer* wrapBitmap(sdk::Bitmap* bitmap) { return sdk::Bitmap::lineWrapper(bitmap); }

void releaseWrapper(sdk::RenderBuffer*& wrapper) { sdk::Bitmap::releaseLineWrapper(wrapper); }

void parallelFor(int32_t begin, int32_t end, int32_t grain, RangeBody body, void* context)
{
    if (end <= begin)
        return;
    const int64_t count = static_cast<int64_t>(end) - begin;
    // A grain of zero or less counts as 1, which also keeps the division below valid.
    const int64_t pieceSize = std::max<int64_t>(grain, 1);
    const int64_t pieceCount = (count + pieceSize - 1) / pieceSize;
    if (pieceCount <= 1) {
        body(context, begin, end);
        return;
    }
    Pieces pieces{begin, end, pieceSize, body, context};
    sdk::parallelFor(0, static_cast<int32_t>(pieceCount), &runPieces, &pieces);
}

} // namespace hostif
