// Render buffers: interleaved 32-bit float images that the plug-in reads and
// writes one row at a time.
#pragma once

#include "host/image/ImageIO.h"
#include "host/services/Handles.h"
#include "sdk/hx_api.h"

#include <cstdint>
#include <memory>

// What an HxBuffer handle points at: a view of an interleaved float image.
// A render buffer's image belongs to its host::ImageBuffer; a line wrapper
// views a bitmap's image and belongs to the plug-in until lineWrapperRelease.
struct HxBuffer : host::Registered<host::HandleKind::buffer> {
    host::image::Image* image = nullptr; // pixels served; null once a wrapped bitmap is gone
    HxBitmap* bitmap = nullptr;          // the bitmap a line wrapper views
    bool lineWrapper = false;
};

namespace host {

// A render buffer the host owns (the RGBA image, a multipass layer).
// Movable; the handle stays valid across moves.
class ImageBuffer {
public:
    // Zero-filled. Throws std::invalid_argument unless width and height are
    // at least 0 and channels is 3 or 4.
    ImageBuffer(int32_t width, int32_t height, int32_t channels);
    // Takes the pixels of an image with 3 or 4 channels (else throws
    // std::invalid_argument).
    explicit ImageBuffer(image::Image pixels);

    int32_t width() const { return picture->width; }
    int32_t height() const { return picture->height; }
    int32_t channels() const { return picture->channels; }

    // The channels of pixel (x, y); no bounds check.
    float* pixel(int32_t x, int32_t y) { return picture->pixels.data() + offset(x, y); }
    const float* pixel(int32_t x, int32_t y) const { return picture->pixels.data() + offset(x, y); }

    image::Image& image() { return *picture; }
    const image::Image& image() const { return *picture; }

    // The handle handed to plug-ins; valid as long as this object.
    HxBuffer* handle() { return view.get(); }

private:
    std::size_t offset(int32_t x, int32_t y) const
    {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture->width) + static_cast<std::size_t>(x)) *
               static_cast<std::size_t>(picture->channels);
    }

    std::unique_ptr<image::Image> picture;
    std::unique_ptr<HxBuffer> view;
};

} // namespace host
