// Frame input: one sweep over the source's rows that copies the frame and
// sorts every pixel into the bright and the dark pass.
#include "HostInterface.h"
#include "tests/support/oracle/OracleGlareMachine.h"

#include <cmath>
#include <cstddef>

namespace oracle {

namespace {
// Loads a frame and prepares the state that the later passes build on. Each pixel's luminance
// decides separately whether its colour enters brightPlane and, with shadows active, darkPlane;
// otherwise it gets 0 or 1 there, values the scatter passes skip. The same sweep gathers the
// bright box that bounds lightsPass and the peak that screen works against. Since the passes
// accumulate into their planes, this has to run before them for every frame.
constexpr const char* tag = "OracleGlareMachine_setData";
}

void GlareMachine::setData(sdk::RenderBuffer* source)
{
    if (!source)
        return;
    const bool hasPixels = width > 0 && height > 0;
    // An empty frame gets past this check: it has no pixels to read, but the box and the peak are
    // still reset.
    if (hasPixels && !sourcePlane)
        return;

    const int32_t ch = hostif::channelCount(source);
    // Rows narrower than RGB cannot be read as pixels.
    if (ch < 3)
        return;
    const std::size_t stride = static_cast<std::size_t>(ch);

    // The row buffer is obtained before any state changes, so that a failed
    // allocation leaves the engine as it was.
    float* line = nullptr;
    if (hasPixels) {
        line = hostif::allocateArray<float>(static_cast<std::size_t>(width) * stride, __LINE__, tag);
        if (!line)
            return;
    }

    const bool shadows = shadowsActive();
    resetBrightBox();
    peak = 1.0f;

    for (int32_t y = 0; hasPixels && y < height; ++y) {
        hostif::readLine(source, y, width, line);
        for (int32_t x = 0; x < width; ++x) {
            const float* pixel = line + static_cast<std::size_t>(x) * stride;
            const float r = pixel[0];
            const float g = pixel[1];
            const float b = pixel[2];
            const int32_t i = planeIndex(x, y);

            lightsPlane[i] = 0.0f;
            lightsPlane[i + 1] = 0.0f;
            lightsPlane[i + 2] = 0.0f;
            maskPlane[i] = 0.0f;
            maskPlane[i + 1] = 0.0f;
            maskPlane[i + 2] = 0.0f;
            if (shadowsPlane) {
                // Shadows start at 1 because scatterShadows subtracts from this plane, while
                // lights start at 0 and are added to.
                shadowsPlane[i] = 1.0f;
                shadowsPlane[i + 1] = 1.0f;
                shadowsPlane[i + 2] = 1.0f;
            }
            sourcePlane[i] = r;
            sourcePlane[i + 1] = g;
            sourcePlane[i + 2] = b;

            const float lum = luminance(r, g, b);

            // A luminance equal to the threshold counts as bright, and so does NaN, since the
            // comparison is then false.
            if (params.lightsThreshold > lum) {
                brightPlane[i] = 0.0f;
                brightPlane[i + 1] = 0.0f;
                brightPlane[i + 2] = 0.0f;
            } else {
                brightPlane[i] = r;
                brightPlane[i + 1] = g;
                brightPlane[i + 2] = b;
                updateBrightBox(x, y);
                // Only finite channels raise the peak.
                if (std::isfinite(r) && r > peak)
                    peak = r;
                if (std::isfinite(g) && g > peak)
                    peak = g;
                if (std::isfinite(b) && b > peak)
                    peak = b;
            }

            if (shadows) {
                if (lum > params.shadowsThreshold) {
                    darkPlane[i] = 1.0f;
                    darkPlane[i + 1] = 1.0f;
                    darkPlane[i + 2] = 1.0f;
                } else {
                    darkPlane[i] = r;
                    darkPlane[i + 1] = g;
                    darkPlane[i + 2] = b;
                }
            }
        }
    }

    float s = params.lightsStrength;
    if (1.0f > s)
        s = 1.0f;
    // combine multiplies the lights by the strength, so the peak grows with it, but a strength
    // below 1 does not lower it. A peak of 4 becomes 6 at strength 1.5 and stays 4 at 0.5.
    peak = s * peak;
    inversePeak = 1.0f / peak;

    hostif::release(line);
}

void GlareMachine::setData(sdk::Bitmap* bitmap)
{
    sdk::RenderBuffer* wrapper = hostif::wrapBitmap(bitmap);
    if (!wrapper)
        return;
    setData(wrapper);
    hostif::releaseWrapper(wrapper);
}

void GlareMachine::resetBrightBox()
{
    // The minimum starts past the maximum, so lightsPass loops over nothing if no pixel is bright.
    brightBox.minX = width;
    brightBox.maxX = 0;
    brightBox.minY = height;
    brightBox.maxY = 0;
}

void GlareMachine::updateBrightBox(int32_t x, int32_t y)
{
    // Minimum and maximum are tested independently because the first pixel has to set both: (5, 3)
    // turns the reset box into 5 to 5 by 3 to 3, bounds included.
    if (x < brightBox.minX)
        brightBox.minX = x;
    if (x > brightBox.maxX)
        brightBox.maxX = x;
    if (y < brightBox.minY)
        brightBox.minY = y;
    if (y > brightBox.maxY)
        brightBox.maxY = y;
}

} // namespace oracle
