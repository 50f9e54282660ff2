/*
 * Each method turns the object's address back into the host's handle and forwards to the service
 * table, so setServices must have run first.
 */
#include "sdk/RenderBuffer.h"

#include "sdk/Services.h"

namespace sdk {

int32_t RenderBuffer::channelCount(int32_t selector) const
{
    return services()->bufferChannelCount(handle(), selector);
}

// Any non-zero answer from the host counts as true.
bool RenderBuffer::getLine(int32_t x, int32_t y, int32_t count, float* data, int32_t bitDepth, int32_t dithering)
{
    return services()->bufferGetLine(handle(), x, y, count, data, bitDepth, dithering) != 0;
}

bool RenderBuffer::setLine(int32_t x, int32_t y, int32_t count, const float* data, int32_t bitDepth, int32_t dithering)
{
    return services()->bufferSetLine(handle(), x, y, count, data, bitDepth, dithering) != 0;
}

} // namespace sdk
