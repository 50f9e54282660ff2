// Host bitmaps: 32-bit float RGBA pictures loaded from image files, which a
// plug-in reads and writes through line wrappers and user areas draw.
#pragma once

#include "host/image/ImageIO.h"
#include "host/services/Handles.h"
#include "sdk/hx_api.h"

#include <string>
#include <vector>

struct HxBitmap : host::Registered<host::HandleKind::bitmap> {
    host::image::Image image;        // 4 channels (RGBA); 0 x 0 while empty
    std::string error;               // why the last load failed; empty after a good one
    std::vector<HxBuffer*> wrappers; // live line wrappers viewing this bitmap
};

namespace host {

// An empty (0 x 0) bitmap, counted as a live handle until deleteBitmap.
HxBitmap* newBitmap();
// A zero-filled (transparent black) bitmap of the given size.
HxBitmap* newBitmap(int32_t width, int32_t height);
// Frees the bitmap and clears the holder; line wrappers still viewing it
// then serve nothing (their buffer operations fail) until released.
void deleteBitmap(HxBitmap*& bitmap);

// Loads the first picture of an image file into the bitmap as RGBA: grey
// fills R, G and B; a missing alpha is 1; channels beyond four are dropped.
// On failure the bitmap is left empty, `error` holds the one-line reason,
// and the answer is false.
bool loadBitmap(HxBitmap& bitmap, const std::string& path);

// The same conversion on pixels in memory.
image::Image toRgba(const image::Image& source);

} // namespace host
