// A host render buffer: rows of 32-bit float pixels. A RenderBuffer* is the
// host's HxBuffer handle; the class has no data of its own.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

class RenderBuffer final {
public:
    RenderBuffer() = delete;

    static RenderBuffer* fromHandle(HxBuffer* handle) { return reinterpret_cast<RenderBuffer*>(handle); }
    HxBuffer* handle() { return reinterpret_cast<HxBuffer*>(this); }
    const HxBuffer* handle() const { return reinterpret_cast<const HxBuffer*>(this); }

    int32_t channelCount(int32_t selector) const;
    bool getLine(int32_t x, int32_t y, int32_t count, float* data, int32_t bitDepth, int32_t dithering);
    bool setLine(int32_t x, int32_t y, int32_t count, const float* data, int32_t bitDepth, int32_t dithering);
};

} // namespace sdk
