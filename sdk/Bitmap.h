// A host bitmap. A Bitmap* is the host's HxBitmap handle.
#pragma once

#include "sdk/RenderBuffer.h"
#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

class FileName;

class Bitmap final {
public:
    Bitmap() = delete;

    static Bitmap* fromHandle(HxBitmap* handle) { return reinterpret_cast<Bitmap*>(handle); }
    HxBitmap* handle() { return reinterpret_cast<HxBitmap*>(this); }

    static Bitmap* alloc();
    // Frees the bitmap and clears the holder.
    static void free(Bitmap*& bitmap);
    int32_t load(const FileName& file, int32_t frame);
    // The picture's size (0 x 0 while it holds none); false when the host
    // cannot tell.
    bool size(int32_t& width, int32_t& height);
    // The size of the picture in an image file, from its header: 0 x 0 when
    // the header cannot be read; false when the host cannot tell.
    static bool fileSize(const FileName& file, int32_t& width, int32_t& height);

    // A buffer view of the bitmap for the row operations; give it back with
    // releaseLineWrapper.
    static RenderBuffer* lineWrapper(Bitmap* bitmap);
    static void releaseLineWrapper(RenderBuffer*& wrapper);
};

} // namespace sdk
