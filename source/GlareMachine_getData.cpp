// Compositing and output: the screen blend against the frame's peak, and the
// planes written back into the host's rows.
#include "source/GlareMachine.h"
#include "source/GlareMachine_internal.h"
#include "source/HostInterface.h"

#include <cstddef>

namespace {
constexpr const char* tag = "GlareMachine_getData";
}

namespace {

// The screen blend against `peak`: both inputs scaled by inversePeak in single
// precision, the blend in double, the result scaled back in single.
inline float screenBlend(float l, float b, float inversePeak, float peak)
{
    const float ls = l * inversePeak;
    const float bs = b * inversePeak;
    const float v = static_cast<float>(1.0 - (1.0 - static_cast<double>(ls)) * (1.0 - static_cast<double>(bs)));
    return v * peak;
}

// combine on a stretch of n plane elements. Every element is independent of
// the others, so the planes are treated as flat arrays.
inline __attribute__((always_inline)) void combineRun(float* result, const float* source, const float* lights,
                                                      const float* shadows, int32_t n, bool lightsOn, bool scaleLights,
                                                      float strength, float inversePeak, float peak)
{
    if (shadows)
        for (int32_t k = 0; k < n; ++k)
            result[k] = GlareMachine::multiply(shadows[k], source[k]);
    if (!lightsOn)
        return;
    const float* base = shadows ? result : source;
    if (scaleLights)
        for (int32_t k = 0; k < n; ++k)
            result[k] = screenBlend(lights[k] * strength, base[k], inversePeak, peak);
    else
        for (int32_t k = 0; k < n; ++k)
            result[k] = screenBlend(lights[k], base[k], inversePeak, peak);
}

// combine with a tint: the glow, scaled as above, times the tint of its
// channel. The stretch starts at plane element `first`, whose channel is
// first % 3.
inline __attribute__((always_inline)) void combineTintedRun(float* result, const float* source, const float* lights,
                                                            const float* shadows, int32_t first, int32_t n,
                                                            bool scaleLights, float strength, const float* tint,
                                                            float inversePeak, float peak)
{
    if (shadows)
        for (int32_t k = 0; k < n; ++k)
            result[k] = GlareMachine::multiply(shadows[k], source[k]);
    const float* base = shadows ? result : source;
    for (int32_t k = 0, c = first % 3; k < n; ++k, c = c == 2 ? 0 : c + 1) {
        const float glow = scaleLights ? lights[k] * strength : lights[k];
        result[k] = screenBlend(glow * tint[c], base[k], inversePeak, peak);
    }
}

} // namespace

const float* GlareMachine::activeTint() const
{
    const float* tint = params.lightsTint;
    return tint[0] == 1.0f && tint[1] == 1.0f && tint[2] == 1.0f ? nullptr : tint;
}

float GlareMachine::screen(float l, float b) const { return screenBlend(l, b, inversePeak, peak); }

void GlareMachine::combine()
{
    if (!hasFrame())
        return;

    const bool lights = params.lightsEnabled != 0;
    const float* shadows = shadowsActive() ? shadowsPlane : nullptr;
    if (!lights && !shadows)
        return;
    // A NaN strength is different from 1 as well.
    const bool scaleLights = params.lightsStrength != 1.0f;
    const float strength = params.lightsStrength;
    const float ip = inversePeak;
    const float pk = peak;

    const float* tint = lights ? activeTint() : nullptr;

    auto stretch = [&](int32_t b, int32_t e) {
        glare::onVectorPath([&]() __attribute__((always_inline)) {
            if (tint) {
                combineTintedRun(resultPlane + b, sourcePlane + b, lightsPlane + b, shadows ? shadows + b : nullptr, b,
                                 e - b, scaleLights, strength, tint, ip, pk);
                return;
            }
            combineRun(resultPlane + b, sourcePlane + b, lightsPlane + b, shadows ? shadows + b : nullptr, e - b,
                       lights, scaleLights, strength, ip, pk);
        });
    };
    hostif::parallelFor(0, planeIndex(width, 0), 16384, stretch);
}

void GlareMachine::writePlane(sdk::RenderBuffer* sink, const float* plane, bool scaled, float scale, const float* tint)
{
    if (!sink || !hasFrame() || !plane)
        return;
    const int32_t ch = hostif::channelCount(sink);
    // Rows narrower than RGB cannot take the three channels.
    if (ch < 3)
        return;
    const std::size_t stride = static_cast<std::size_t>(ch);

    // Up to glare::blockRows rows are read, filled from the planes by pieces
    // of columns in parallel, and written back. Every row is still read
    // before it is written, so the channels beyond RGB survive; a sink of
    // three channels has none, and its rows are not read.
    const int32_t blockRows = height < glare::blockRows ? height : glare::blockRows;
    const std::size_t rowFloats = static_cast<std::size_t>(width) * stride;
    float* block = hostif::allocateArray<float>(rowFloats * static_cast<std::size_t>(blockRows), __LINE__, tag);
    if (!block) {
        allocationShort = true;
        return;
    }

    const int32_t grain = glare::columnGrain(width, blockRows);
    for (int32_t y0 = 0; y0 < height; y0 += blockRows) {
        const int32_t rows = height - y0 < blockRows ? height - y0 : blockRows;
        auto read = [&](int32_t b, int32_t e) {
            for (int32_t j = b; j < e; ++j)
                hostif::readLine(sink, y0 + j, width, block + static_cast<std::size_t>(j) * rowFloats);
        };
        if (ch > 3)
            hostif::parallelFor(0, rows, glare::rowGrain, read);

        // Row by row within the piece: each column's run in the plane is read
        // front to back across the rows, and each block row written in order.
        auto gather = [&, scaled, scale, rows, y0](int32_t b, int32_t e) {
            for (int32_t j = 0; j < rows; ++j) {
                const float* p = plane + planeIndex(b, y0 + j);
                float* pixel = block + static_cast<std::size_t>(j) * rowFloats + static_cast<std::size_t>(b) * stride;
                const std::ptrdiff_t column = 3 * static_cast<std::ptrdiff_t>(height);
                if (tint) {
                    for (int32_t x = b; x < e; ++x, p += column, pixel += stride)
                        for (int32_t c = 0; c < 3; ++c)
                            pixel[c] = (scaled ? p[c] * scale : p[c]) * tint[c];
                } else if (scaled) {
                    for (int32_t x = b; x < e; ++x, p += column, pixel += stride)
                        for (int32_t c = 0; c < 3; ++c)
                            pixel[c] = p[c] * scale;
                } else {
                    for (int32_t x = b; x < e; ++x, p += column, pixel += stride)
                        for (int32_t c = 0; c < 3; ++c)
                            pixel[c] = p[c];
                }
            }
        };
        hostif::parallelFor(0, width, grain, gather);

        auto write = [&](int32_t b, int32_t e) {
            for (int32_t j = b; j < e; ++j)
                hostif::writeLine(sink, y0 + j, width, block + static_cast<std::size_t>(j) * rowFloats);
        };
        hostif::parallelFor(0, rows, glare::rowGrain, write);
    }

    hostif::release(block);
}

void GlareMachine::getLights(sdk::RenderBuffer* sink)
{
    writePlane(sink, lightsPlane, true, params.lightsStrength, activeTint());
}

void GlareMachine::getShadows(sdk::RenderBuffer* sink) { writePlane(sink, shadowsPlane, false, 1.0f); }

void GlareMachine::getResult(sdk::RenderBuffer* sink) { writePlane(sink, resultPlane, false, 1.0f); }

namespace {
// Runs an output on a buffer view of the bitmap.
template <typename Output> void throughWrapper(sdk::Bitmap* bitmap, Output output)
{
    sdk::RenderBuffer* wrapper = hostif::wrapBitmap(bitmap);
    if (!wrapper)
        return;
    output(wrapper);
    hostif::releaseWrapper(wrapper);
}
} // namespace

void GlareMachine::getLights(sdk::Bitmap* bitmap)
{
    throughWrapper(bitmap, [this](sdk::RenderBuffer* sink) { getLights(sink); });
}

void GlareMachine::getShadows(sdk::Bitmap* bitmap)
{
    throughWrapper(bitmap, [this](sdk::RenderBuffer* sink) { getShadows(sink); });
}

void GlareMachine::getResult(sdk::Bitmap* bitmap)
{
    throughWrapper(bitmap, [this](sdk::RenderBuffer* sink) { getResult(sink); });
}
