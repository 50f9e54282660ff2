// Frame input: one sweep over the source's rows that copies the frame and
// sorts every pixel into the bright and the dark pass.
#include "source/GlareMachine.h"
#include "source/GlareMachine_internal.h"
#include "source/HostInterface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char* tag = "GlareMachine_setData";

// Fills count floats with `value`, past the caches where the processor can:
// the planes are far larger than the caches, and a plain store would first
// read every line it fills.
void fillStream(float* p, std::size_t count, float value)
{
#if defined(__SSE2__)
    std::size_t k = 0;
    for (; k < count && reinterpret_cast<std::uintptr_t>(p + k) % 16 != 0; ++k)
        p[k] = value;
    const __m128 v = _mm_set1_ps(value);
    for (; k + 4 <= count; k += 4)
        _mm_stream_ps(p + k, v);
    _mm_sfence();
    for (; k < count; ++k)
        p[k] = value;
#else
    std::fill(p, p + count, value);
#endif
}

// The soft threshold. Around a threshold t with knee k the hard step becomes
// the smoothstep ramp w(L) = s * s * (3 - 2 s), s = (L - lo) / (hi - lo),
// over lo = t - k |t| to hi = t + k |t|: 0 below lo, 1 above hi, continuous
// with a continuous slope of at most 1.5 / (hi - lo) in between. The bright
// pass stores w times the colour, so each pixel's glow fades in with its
// luminance instead of jumping at the threshold, and peak is taken from those
// weighted values, so the white point moves continuously as well. The dark
// pass weighs the darkness 1 - colour by 1 - w the same way. With k = 0 the
// ramp is the step itself, and that case keeps the plain loop.
struct Ramp {
    double lo;
    double hi;

    static Ramp around(float threshold, float knee)
    {
        const double t = threshold;
        const double half = static_cast<double>(knee) * (t < 0.0 ? -t : t);
        return {t - half, t + half};
    }
    bool soft() const { return hi > lo; }
    double smooth(double l) const
    {
        const double s = (l - lo) / (hi - lo);
        return s * s * (3.0 - 2.0 * s);
    }
    // Weight of a bright pixel; a NaN luminance counts as above, like the step.
    double bright(float l) const { return l < hi ? (l > lo ? smooth(l) : 0.0) : 1.0; }
    // Weight of a dark pixel; a NaN luminance counts as below, like the step.
    double dark(float l) const { return l > lo ? (l < hi ? 1.0 - smooth(l) : 0.0) : 1.0; }
};

// A bright channel weighted and, when clamp > 0, limited to clamp; a NaN
// stays NaN. Weight 1 leaves the channel as it is.
inline float shapeBright(float v, double weight, float clamp)
{
    const float shaped = weight == 1.0 ? v : static_cast<float>(weight * static_cast<double>(v));
    return clamp > 0.0f && shaped > clamp ? clamp : shaped;
}

// A dark channel between white (weight 0) and the colour (weight 1).
inline float shapeDark(float v, double weight)
{
    if (weight == 1.0)
        return v;
    return static_cast<float>(1.0 - weight * (1.0 - static_cast<double>(v)));
}

} // namespace

void GlareMachine::setData(sdk::RenderBuffer* source)
{
    if (!source)
        return;
    const bool hasPixels = width > 0 && height > 0;
    if (hasPixels && !sourcePlane)
        return;

    const int32_t ch = hostif::channelCount(source);
    // Rows narrower than RGB cannot be read as pixels.
    if (ch < 3)
        return;
    const std::size_t stride = static_cast<std::size_t>(ch);

    // The rows are read into a block of up to glare::blockRows rows and moved
    // into the column-major planes column by column, so that every plane is
    // written in runs of consecutive pixels. The block is obtained before any
    // state changes, so that a failed allocation leaves the engine as it was.
    const int32_t blockRows = height < glare::blockRows ? height : glare::blockRows;
    const std::size_t rowFloats = static_cast<std::size_t>(width) * stride;
    float* block = nullptr;
    if (hasPixels) {
        block = hostif::allocateArray<float>(rowFloats * static_cast<std::size_t>(blockRows), __LINE__, tag);
        if (!block) {
            allocationShort = true;
            return;
        }
    }

    const bool shadows = shadowsActive();
    resetBrightBox();
    peak = 1.0f;

    // Each piece of columns keeps its own box and peak; both are merged at the
    // end. Min, max and the `>` test of the peak give the same answer in any
    // order. Only finite channels raise a peak: a NaN never passes `>`, and an
    // infinite one would make inversePeak 0 and the screen blend 0 x inf,
    // turning a whole frame to NaN for one stray pixel.
    struct Part {
        BrightBox box;
        float peak;
    };
    Part parts[glare::maxPieces];
    for (Part& part : parts)
        part = Part{brightBox, peak};
    const int32_t grain = glare::columnGrain(width, blockRows);

    // The accumulation planes are cleared apart, in whole columns: the
    // columns of a piece are one contiguous stretch of each plane.
    auto clear = [&](int32_t b, int32_t e) {
        const std::ptrdiff_t first = planeIndex(b, 0);
        const std::size_t count = static_cast<std::size_t>(planeIndex(e, 0) - first);
        fillStream(lightsPlane + first, count, 0.0f);
        fillStream(maskPlane + first, count, 0.0f);
        if (shadowsPlane)
            fillStream(shadowsPlane + first, count, 1.0f);
    };
    if (hasPixels)
        hostif::parallelFor(0, width, glare::columnGrain(width, height), clear);

    for (int32_t y0 = 0; hasPixels && y0 < height; y0 += blockRows) {
        const int32_t rows = height - y0 < blockRows ? height - y0 : blockRows;
        auto read = [&](int32_t b, int32_t e) {
            for (int32_t j = b; j < e; ++j)
                hostif::readLine(source, y0 + j, width, block + static_cast<std::size_t>(j) * rowFloats);
        };
        hostif::parallelFor(0, rows, glare::rowGrain, read);

        auto classify = [&](int32_t b, int32_t e) {
            // Locals, so that the stores into the planes cannot be taken to
            // change them.
            const float lightsThreshold = params.lightsThreshold;
            const float shadowsThreshold = params.shadowsThreshold;
            const float largest = std::numeric_limits<float>::max();
            const Ramp lightsRamp = Ramp::around(lightsThreshold, params.lightsKnee);
            const Ramp darkRamp = Ramp::around(shadowsThreshold, params.shadowsKnee);
            const float clamp = params.lightsClamp;
            const bool shapeLights = lightsRamp.soft() || clamp > 0.0f;
            const bool softDark = darkRamp.soft();
            float* const src = sourcePlane;
            float* const bright = brightPlane;
            float* const dark = darkPlane;
            BrightBox box = parts[b / grain].box;
            float top = parts[b / grain].peak;
            for (int32_t x = b; x < e; ++x) {
                const std::ptrdiff_t first = planeIndex(x, y0);
                const float* pixel = block + static_cast<std::size_t>(x) * stride;
                for (int32_t j = 0; j < rows; ++j, pixel += rowFloats) {
                    const float r = pixel[0];
                    const float g = pixel[1];
                    const float bl = pixel[2];
                    const std::ptrdiff_t i = first + 3 * j;
                    src[i] = r;
                    src[i + 1] = g;
                    src[i + 2] = bl;

                    const float lum = luminance(r, g, bl);

                    if (shapeLights) {
                        const double w = lightsRamp.bright(lum);
                        if (w > 0.0) {
                            const float channels[3] = {r, g, bl};
                            for (int32_t c = 0; c < 3; ++c) {
                                const float v = shapeBright(channels[c], w, clamp);
                                bright[i + c] = v;
                                if (v > top && v <= largest)
                                    top = v;
                            }
                            glare::widen(box, x, y0 + j);
                        } else {
                            bright[i] = 0.0f;
                            bright[i + 1] = 0.0f;
                            bright[i + 2] = 0.0f;
                        }
                    } else if (lightsThreshold > lum) {
                        bright[i] = 0.0f;
                        bright[i + 1] = 0.0f;
                        bright[i + 2] = 0.0f;
                    } else {
                        bright[i] = r;
                        bright[i + 1] = g;
                        bright[i + 2] = bl;
                        glare::widen(box, x, y0 + j);
                        if (r > top && r <= largest)
                            top = r;
                        if (g > top && g <= largest)
                            top = g;
                        if (bl > top && bl <= largest)
                            top = bl;
                    }

                    if (shadows && softDark) {
                        const double d = darkRamp.dark(lum);
                        dark[i] = shapeDark(r, d);
                        dark[i + 1] = shapeDark(g, d);
                        dark[i + 2] = shapeDark(bl, d);
                    } else if (shadows) {
                        if (lum > shadowsThreshold) {
                            dark[i] = 1.0f;
                            dark[i + 1] = 1.0f;
                            dark[i + 2] = 1.0f;
                        } else {
                            dark[i] = r;
                            dark[i + 1] = g;
                            dark[i + 2] = bl;
                        }
                    }
                }
            }
            parts[b / grain] = Part{box, top};
        };
        hostif::parallelFor(0, width, grain, classify);
    }

    for (const Part& part : parts) {
        glare::merge(brightBox, part.box);
        if (part.peak > peak)
            peak = part.peak;
    }

    float s = params.lightsStrength;
    if (1.0f > s)
        s = 1.0f;
    peak = s * peak;
    inversePeak = 1.0f / peak;

    hostif::release(block);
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
    brightBox.minX = width;
    brightBox.maxX = 0;
    brightBox.minY = height;
    brightBox.maxY = 0;
}

void GlareMachine::updateBrightBox(int32_t x, int32_t y) { glare::widen(brightBox, x, y); }
