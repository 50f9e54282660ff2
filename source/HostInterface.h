// The plug-in's one summary of the host operations it relies on. Plug-in code
// reaches the host through these functions and the SDK layer's types only.
#pragma once

#include "sdk/Bitmap.h"
#include "sdk/Memory.h"
#include "sdk/RenderBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace hostif {

using sdk::Bitmap;
using sdk::RenderBuffer;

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

// ---- render buffers: one row at a time, 32-bit floats ----------------------

// Channels per pixel (selector 3).
int32_t channelCount(RenderBuffer* buffer);
// Reads `count` pixels of `row` from x 0, bit depth 32, dithering 1.
void readLine(RenderBuffer* buffer, int32_t row, int32_t count, float* line);
// Writes `count` pixels of `row` from x 0, bit depth 32, dithering 1.
void writeLine(RenderBuffer* buffer, int32_t row, int32_t count, const float* line);

// ---- bitmaps as buffers ------------------------------------------------------

// A buffer view of the bitmap, or null; give it back with releaseWrapper.
RenderBuffer* wrapBitmap(Bitmap* bitmap);
void releaseWrapper(RenderBuffer*& wrapper);

} // namespace hostif
