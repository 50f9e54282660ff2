#include "host/services/Buffers.h"

#include "host/image/LargeBuffers.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace host {

namespace {

void checkShape(int32_t width, int32_t height, int32_t channels)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("a render buffer needs a width and height of at least 0");
    if (channels != 3 && channels != 4)
        throw std::invalid_argument("a render buffer has 3 or 4 channels");
}

} // namespace

ImageBuffer::ImageBuffer(int32_t width, int32_t height, int32_t channels)
{
    checkShape(width, height, channels);
    picture = std::make_unique<image::Image>();
    picture->width = width;
    picture->height = height;
    picture->channels = channels;
    picture->pixels = image::largeBuffer<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                                static_cast<std::size_t>(channels));
    view = std::make_unique<HxBuffer>();
    view->image = picture.get();
}

ImageBuffer::ImageBuffer(image::Image pixels)
{
    checkShape(pixels.width, pixels.height, pixels.channels);
    if (pixels.pixels.size() != static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) *
                                    static_cast<std::size_t>(pixels.channels))
        throw std::invalid_argument("a render buffer's pixels must match its size");
    picture = std::make_unique<image::Image>(std::move(pixels));
    view = std::make_unique<HxBuffer>();
    view->image = picture.get();
}

namespace {

// Where the run of `count` pixels from (x, y) starts and how many floats it
// holds, or false when the request is not one this buffer can serve: a
// missing buffer or data, a bit depth other than 32, or a run that leaves
// the image.
bool rowRun(const HxBuffer* buffer, int32_t x, int32_t y, int32_t count, const void* data, int32_t bitDepth,
            std::size_t& start, std::size_t& floats)
{
    if (!live(buffer) || !buffer->image || !data || bitDepth != 32)
        return false;
    const image::Image& image = *buffer->image;
    if (y < 0 || y >= image.height || x < 0 || count < 0 ||
        static_cast<int64_t>(x) + static_cast<int64_t>(count) > static_cast<int64_t>(image.width))
        return false;
    const auto channels = static_cast<std::size_t>(image.channels);
    start =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * channels;
    floats = static_cast<std::size_t>(count) * channels;
    return true;
}

int32_t bufferChannelCount(const HxBuffer* buffer, int32_t selector)
{
    if (!live(buffer) || !buffer->image || selector != HX_CHANNEL_SELECTOR_PIXEL)
        return 0;
    return buffer->image->channels;
}

// One row between the buffer and the plug-in's floats, in the direction
// `Data` gives: into the plug-in's row for a read, out of it for a write.
// Rows are float already, so dithering has nothing to do.
template <typename Data>
int32_t moveRow(HxBuffer* buffer, int32_t x, int32_t y, int32_t count, Data* data, int32_t bitDepth,
                int32_t /*dithering*/)
{
    std::size_t start = 0;
    std::size_t floats = 0;
    if (!rowRun(buffer, x, y, count, data, bitDepth, start, floats))
        return 0;
    float* pixels = buffer->image->pixels.data() + start;
    if (floats == 0)
        return 1;
    if constexpr (std::is_const_v<Data>)
        std::memcpy(pixels, data, floats * sizeof(float));
    else
        std::memcpy(data, pixels, floats * sizeof(float));
    return 1;
}

} // namespace

void fillBufferServices(HxHostServices& table)
{
    table.bufferChannelCount = guarded<bufferChannelCount>;
    table.bufferGetLine = guarded<moveRow<float>>;
    table.bufferSetLine = guarded<moveRow<const float>>;
}

} // namespace host
