#include "HostInterface.h"

namespace hostif {

namespace {
constexpr int32_t pixelSelector = HX_CHANNEL_SELECTOR_PIXEL;
constexpr int32_t floatBitDepth = 32;
constexpr int32_t dithering = 1;
} // namespace

int32_t channelCount(RenderBuffer* buffer) { return buffer->channelCount(pixelSelector); }

void readLine(RenderBuffer* buffer, int32_t row, int32_t count, float* line)
{
    buffer->getLine(0, row, count, line, floatBitDepth, dithering);
}

void writeLine(RenderBuffer* buffer, int32_t row, int32_t count, const float* line)
{
    buffer->setLine(0, row, count, line, floatBitDepth, dithering);
}

RenderBuffer* wrapBitmap(Bitmap* bitmap) { return Bitmap::lineWrapper(bitmap); }

void releaseWrapper(RenderBuffer*& wrapper) { Bitmap::releaseLineWrapper(wrapper); }

} // namespace hostif
