// Compositing and output: the screen blend against the frame's peak, and the
// planes written back into the host's rows.
#include "HostInterface.h"
#include "tests/support/oracle/OracleGlareMachine.h"

#include <cstddef>

namespace oracle {

namespace {
// Blends the scattered lights and shadows with the source frame into resultPlane, and copies
// finished planes out to the host. combine depends on the peak and inversePeak that setData
// computes, and on the sums the scatter passes leave in lightsPlane and shadowsPlane, so it comes
// after both. The bitmap getters wrap their bitmap and run the buffer getters, which all end in
// writePlane.
constexpr const char* tag = "OracleGlareMachine_getData";
}

float GlareMachine::screen(float l, float b) const
{
    // Both inputs are brought to fractions of the peak, blended and scaled back, which amounts to
    // l + b - l * b / peak. With peak 2, l = 1 and b = 1 become 0.5 each, v is 0.75 and the result
    // is 1.5.
    const float ls = l * inversePeak;
    const float bs = b * inversePeak;
    const float v = static_cast<float>(1.0 - (1.0 - static_cast<double>(ls)) * (1.0 - static_cast<double>(bs)));
    return v * peak;
}

void GlareMachine::combine()
{
    if (!hasFrame())
        return;

    const bool lights = params.lightsEnabled != 0;
    const bool shadows = shadowsActive();
    // A NaN strength is different from 1 as well.
    const bool scaleLights = params.lightsStrength != 1.0f;

    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = planeIndex(x, y);
            if (shadows) {
                for (int32_t c = 0; c < 3; ++c)
                    resultPlane[i + c] = multiply(shadowsPlane[i + c], sourcePlane[i + c]);
            }
            if (lights) {
                for (int32_t c = 0; c < 3; ++c) {
                    float l = lightsPlane[i + c];
                    if (scaleLights)
                        l = l * params.lightsStrength;
                    // Lights go over the already shadowed pixel, so the shadow step has to come
                    // first within each pixel.
                    const float b = shadows ? resultPlane[i + c] : sourcePlane[i + c];
                    resultPlane[i + c] = screen(l, b);
                }
            }
        }
    }
}

void GlareMachine::writePlane(sdk::RenderBuffer* sink, const float* plane, bool scaled, float scale) const
{
    if (!sink || !hasFrame() || !plane)
        return;
    const int32_t ch = hostif::channelCount(sink);
    // Rows narrower than RGB cannot take the three channels.
    if (ch < 3)
        return;
    const std::size_t stride = static_cast<std::size_t>(ch);
    float* line = hostif::allocateArray<float>(static_cast<std::size_t>(width) * stride, __LINE__, tag);
    if (!line)
        return;

    for (int32_t y = 0; y < height; ++y) {
        // The row is read before it is changed because only the first three channels are replaced;
        // with four channels, the fourth goes back as the host had it.
        hostif::readLine(sink, y, width, line);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = planeIndex(x, y);
            float* pixel = line + static_cast<std::size_t>(x) * stride;
            for (int32_t c = 0; c < 3; ++c)
                pixel[c] = scaled ? plane[i + c] * scale : plane[i + c];
        }
        hostif::writeLine(sink, y, width, line);
    }

    hostif::release(line);
}

// lightsPlane holds sums without the strength, so it is applied on the way out, just as combine
// applies it before blending.
void GlareMachine::getLights(sdk::RenderBuffer* sink) { writePlane(sink, lightsPlane, true, params.lightsStrength); }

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

} // namespace oracle
