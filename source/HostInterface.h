// The glare engine's door to the host: exactly the host operations the
// engine uses (tagged allocation, rows of render buffers and bitmaps, the
// parallel loop) and nothing else, so that the engine sees none of the node,
// dialog or custom GUI interfaces.
#pragma once

#include "sdk/Bitmap.h"
#include "sdk/Memory.h"
#include "sdk/RenderBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace hostif {

// ---- memory: zero-filled, tagged with the requesting source file ----------

inline void* allocate(std::size_t bytes, int32_t line, const char* tag) { return sdk::memAlloc(bytes, line, tag); }

// An array of `count` zero-filled T; null when the host cannot serve it or
// when the byte count would overflow.
template <typename T> T* allocateArray(std::size_t count, int32_t line, const char* tag)
{
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    return static_cast<T*>(sdk::memAlloc(count * sizeof(T), line, tag));
}

// Gives the block back and clears the holder; a null holder is left alone.
template <typename T> void release(T*& block)
{
    if (block)
        sdk::memFree(block);
}

// ---- rows: 32-bit floats, from x 0 ------------------------------------------

// Channels per pixel (selector 3).
int32_t channelCount(sdk::RenderBuffer* buffer);
// Reads `count` pixels of `row`, bit depth 32, dithering 1.
void readLine(sdk::RenderBuffer* buffer, int32_t row, int32_t count, float* line);
// Writes `count` pixels of `row`, bit depth 32, dithering 1.
void writeLine(sdk::RenderBuffer* buffer, int32_t row, int32_t count, const float* line);

// A buffer view of the bitmap, or null; give it back with releaseWrapper.
sdk::RenderBuffer* wrapBitmap(sdk::Bitmap* bitmap);
void releaseWrapper(sdk::RenderBuffer*& wrapper);

// ---- the parallel loop -------------------------------------------------------
// The plug-in creates no threads: it lends its loops to the host's workers
// and runs them on the calling thread when the host offers none. Bodies must
// give the same bits however the range is split, since the split is the
// host's.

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
