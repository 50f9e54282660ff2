/*
 * Paints the RGBA float picture that the benchmarks run on, and measures how much of a picture is
 * bright or dark. The layers go on in order, ground, dark patches, then highlights, each
 * overwriting what lies below. One generator feeds them all, so the same size and mix give the
 * same frame, and adding or moving a single draw changes everything painted after it.
 */
#include "Frames.h"

#include "host/services/Bitmaps.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    uint64_t state;
};

// The weights sum to 1, so a grey pixel's luminance is its own value.
double luminanceOf(const float* p) { return 0.3 * p[0] + 0.6 * p[1] + 0.1 * p[2]; }

} // namespace

host::image::Image syntheticFrame(int32_t width, int32_t height, FrameMix mix)
{
    host::image::Image frame;
    frame.width = width;
    frame.height = height;
    frame.channels = 4;
    frame.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    // Width and height weigh differently, so 1920 x 1080 and 1080 x 1920 get different seeds. The
    // mix is left out: frames of one size share their ground.
    Random random(0x5EEDull + static_cast<uint64_t>(width) * 7919u + static_cast<uint64_t>(height));
    auto at = [&](int32_t x, int32_t y) { return frame.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; };

    // Mid-tone ground: slow colour gradients with a little grain.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            float* p = at(x, y);
            const double u = static_cast<double>(x) / std::max(width, 1);
            const double v = static_cast<double>(y) / std::max(height, 1);
            // Between 0.26 and 0.50, which keeps the ground below the 0.75 that counts as bright,
            // even with grain.
            const double base = 0.38 + 0.12 * std::sin(6.0 * u + 1.3) * std::cos(4.0 * v + 0.4);
            const double grain = random.between(-0.03, 0.03);
            p[0] = static_cast<float>(base * (1.05 + 0.1 * u) + grain);
            p[1] = static_cast<float>(base + grain);
            p[2] = static_cast<float>(base * (0.9 + 0.15 * v) + grain);
            p[3] = 1.0f;
        }

    const double pixels = static_cast<double>(width) * height;
    auto blobs = [&](double share, double meanRadius, auto&& paint) {
        const double area = 3.14159 * (meanRadius + 0.5) * (meanRadius + 0.5);
        // A share of 0.1 at 1920 x 1080 with mean radius 2 gives 207360 / 19.63, rounded up to
        // 10561 blobs. The share is only approximate, since blobs overlap and are cut at the
        // edges.
        const int64_t count = static_cast<int64_t>(std::ceil(share * pixels / area));
        for (int64_t i = 0; i < count; ++i) {
            const double cx = random.between(0, width), cy = random.between(0, height);
            const double radius = random.between(0.5, 2.0 * meanRadius);
            const double level = random.uniform();
            const int32_t x0 = std::max(0, static_cast<int32_t>(cx - radius));
            const int32_t x1 = std::min(width - 1, static_cast<int32_t>(cx + radius));
            const int32_t y0 = std::max(0, static_cast<int32_t>(cy - radius));
            const int32_t y1 = std::min(height - 1, static_cast<int32_t>(cy + radius));
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) {
                    // Measured from the pixel's centre: 0 in the middle, 1 at the rim. The
                    // smallest blobs can miss every centre and paint nothing.
                    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
                    if (d < 1.0)
                        paint(at(x, y), d, level);
                }
        }
    };

    // Deep shadows: broad dark patches.
    blobs(mix.shadows, 40.0, [&](float* p, double, double level) {
        const float dark = static_cast<float>(0.01 + 0.09 * level);
        p[0] = dark * 0.9f;
        p[1] = dark;
        p[2] = dark * 1.2f;
    });
    // Highlights: small hot spots, brightest in the middle, up to 4.
    blobs(mix.highlights, 2.0, [&](float* p, double d, double level) {
        // Squaring the level keeps most spots mild: level 0.5 gives 1.6 in the middle and 0.96
        // towards the rim.
        const double hot = (0.8 + 3.2 * level * level) * (1.0 - 0.4 * d * d);
        p[0] = static_cast<float>(hot);
        p[1] = static_cast<float>(hot * 0.95);
        p[2] = static_cast<float>(hot * 0.85);
    });
    return frame;
}

host::image::Image loadFrame(const std::string& path) { return host::toRgba(host::image::read(path)); }

// Needs at least three channels. The classes can overlap or differ: (1.2, 0.3, 0.2) is above one,
// yet its luminance of 0.56 is not bright.
FrameShares measureShares(const host::image::Image& frame)
{
    FrameShares shares;
    const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
    // An empty frame keeps the initial shares and avoids dividing by zero below.
    if (count == 0)
        return shares;
    const int ch = frame.channels;
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = frame.pixels.data() + i * ch;
        const double lum = luminanceOf(p);
        shares.bright += lum >= 0.75;
        shares.dark += lum <= 0.25;
        shares.aboveOne += (p[0] > 1 || p[1] > 1 || p[2] > 1);
    }
    shares.bright /= count;
    shares.dark /= count;
    shares.aboveOne /= count;
    return shares;
}

} // namespace bench
