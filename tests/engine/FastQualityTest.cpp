// The fast quality against the exact one on real-looking frames: the sample
// picture and a generated render with a sky gradient, hot lamps with soft
// falloff, dark corners and grain. The bound: every value of the result and
// of the lights layer within 1e-5 of the frame's peak, every value of the
// shadows layer within 1e-5; the disc mask identical.
//
// Beyond radius 25 the shadows bound grows as (2r + 1) / 50: the exact pass
// subtracts up to (2r + 1)^2 weighted darknesses one by one from values near
// 1, where a single-precision step is 6e-8, and its own rounding then drifts
// by that much from the sum, which the fast pass forms in a different order.
// The result carries the shadows' error times the frame, at most the peak.
#include "EngineTestSupport.h"
#include "host/services/Bitmaps.h"
#include "source/GlareMachine_internal.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace enginetest {
namespace {

host::ImageBuffer samplePicture()
{
    HxBitmap bitmap;
    const std::string path = std::string(HALVIX_SOURCE_DIR) + "/res/preview.tif";
    EXPECT_TRUE(host::loadBitmap(bitmap, path)) << bitmap.error;
    return host::ImageBuffer(bitmap.image);
}

host::ImageBuffer generatedRender(int32_t width, int32_t height)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> grain(-0.02f, 0.02f);
    struct Lamp {
        float x, y, size, level;
    };
    const Lamp lamps[] = {{0.2f, 0.3f, 0.02f, 40.0f},
                          {0.7f, 0.2f, 0.01f, 300.0f},
                          {0.5f, 0.6f, 0.05f, 3.0f},
                          {0.85f, 0.75f, 0.015f, 12.0f}};
    host::ImageBuffer frame(width, height, 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / width, v = static_cast<float>(y) / height;
            const float corner = std::fmin(1.0f, 4.0f * std::fmin(u, 1.0f - u) + 2.0f * v);
            float rgb[3] = {0.55f - 0.3f * v, 0.45f - 0.2f * v, 0.35f + 0.3f * v};
            for (const Lamp& lamp : lamps) {
                const float d2 = ((u - lamp.x) * (u - lamp.x) + (v - lamp.y) * (v - lamp.y)) / (lamp.size * lamp.size);
                const float light = lamp.level / (1.0f + d2 * d2);
                rgb[0] += light;
                rgb[1] += 0.8f * light;
                rgb[2] += 0.6f * light;
            }
            float* p = frame.pixel(x, y);
            for (int32_t c = 0; c < 3; ++c)
                p[c] = std::fmax(0.0f, rgb[c] * corner + grain(random));
            p[3] = 1.0f;
        }
    return frame;
}

struct Outcome {
    std::vector<float> lights, shadows, result, mask;
    float peak = 0.0f;
};

struct Settings {
    int32_t radius;
    int32_t discRadius; // -1: no discs
    bool shadows;
    bool tinted = false;
};

Outcome run(const host::ImageBuffer& input, const Settings& s, int32_t quality)
{
    host::ImageBuffer frame(input.image());
    const int32_t w = frame.width(), h = frame.height();
    GlareMachine engine;
    engine.init(w, h, s.shadows ? 1 : 0);
    GlareParams& p = engine.getParams();
    p.lightsEnabled = 1;
    p.lightsRadius = s.radius;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = 1.5f;
    p.discEnabled = s.discRadius >= 0;
    p.discRadius = s.discRadius;
    p.shadowsEnabled = s.shadows;
    p.shadowsRadius = s.radius;
    p.shadowsThreshold = 0.25f;
    p.quality = quality;
    if (s.tinted) {
        p.lightsTint[0] = 1.0f;
        p.lightsTint[1] = 0.8f;
        p.lightsTint[2] = 0.55f;
    }
    host::ImageBuffer lights(w, h, 3), shadows(w, h, 3);
    engine.setData(sdkBuffer(frame));
    if (p.discEnabled) {
        engine.buildDiscKernel();
        engine.discPass();
    }
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.getLights(sdkBuffer(lights));
    if (s.shadows) {
        engine.buildShadowsKernel();
        engine.shadowsPass();
        engine.getShadows(sdkBuffer(shadows));
    }
    engine.combine();
    engine.getResult(sdkBuffer(frame));
    const float* mask = engine.getMaskPlane();
    return {lights.image().pixels, shadows.image().pixels, frame.image().pixels,
            std::vector<float>(mask, mask + static_cast<std::size_t>(w) * h * 3), engine.getPeak()};
}

// The largest difference between two layers, over the allowed one.
double worst(const std::vector<float>& exact, const std::vector<float>& fast, double allowed)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        // A plain comparison, not a max reduction: aarch64 GCC 12's
        // vectoriser fails on the std::fmax form.
        const double off = std::fabs(static_cast<double>(exact[i]) - fast[i]) / allowed;
        if (off > largest)
            largest = off;
    }
    return largest;
}

class FastQuality : public ::testing::TestWithParam<Settings> {};

TEST_P(FastQuality, StaysWithinTheBoundOfExact)
{
    const Settings s = GetParam();
    const host::ImageBuffer frames[] = {samplePicture(), generatedRender(480, 270)};
    for (const host::ImageBuffer& frame : frames) {
        const Outcome exact = run(frame, s, glareQualityExact);
        const Outcome fast = run(frame, s, glareQualityFast);
        const std::string where = std::to_string(frame.width()) + "x" + std::to_string(frame.height());
        ASSERT_EQ(exact.peak, fast.peak) << where;
        EXPECT_LE(worst(exact.lights, fast.lights, 1e-5 * exact.peak), 1.0) << where << " lights layer";
        const double shadowsBound = 1e-5 * std::fmax(1.0, (2.0 * s.radius + 1.0) / 50.0);
        const double resultBound = exact.peak * (1e-5 + (s.shadows ? shadowsBound : 0.0));
        EXPECT_LE(worst(exact.result, fast.result, resultBound), 1.0) << where << " result";
        if (s.shadows) {
            EXPECT_LE(worst(exact.shadows, fast.shadows, shadowsBound), 1.0) << where << " shadows layer";
        }
        EXPECT_EQ(worst(exact.mask, fast.mask, 1.0), 0.0) << where << " disc mask";
    }
}

INSTANTIATE_TEST_SUITE_P(Radii, FastQuality,
                         ::testing::Values(Settings{1, -1, false}, Settings{1, 2, true}, Settings{8, -1, true},
                                           Settings{8, 5, false}, Settings{64, -1, false}, Settings{64, 12, true},
                                           Settings{200, -1, true}, Settings{200, 3, false}),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             const Settings& s = info.param;
                             return "radius" + std::to_string(s.radius) +
                                    (s.discRadius >= 0 ? "_disc" + std::to_string(s.discRadius) : "") +
                                    (s.shadows ? "_shadows" : "");
                         });

// Frames smaller than the footprint, and bright boxes at the frame's edges:
// every source is bright, so the separable form runs, and its clipping at
// the borders must drop the same offsets as the scatter does.
TEST(FastQualityEdges, FootprintsBeyondTheFrame)
{
    struct Case {
        int32_t width, height, radius;
    };
    const Case cases[] = {{1, 1, 3}, {3, 2, 9}, {7, 5, 20}, {40, 3, 6}, {2, 33, 8}};
    for (const Case& c : cases) {
        host::ImageBuffer frame(c.width, c.height, 4);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                float* p = frame.pixel(x, y);
                p[0] = 1.0f + 0.1f * x;
                p[1] = 0.9f + 0.05f * y;
                p[2] = 0.05f * ((x * 7 + y * 3) % 5);
                p[3] = 1.0f;
            }
        const Settings s{c.radius, -1, true};
        const Outcome exact = run(frame, s, glareQualityExact);
        const Outcome fast = run(frame, s, glareQualityFast);
        const std::string where =
            std::to_string(c.width) + "x" + std::to_string(c.height) + " radius " + std::to_string(c.radius);
        EXPECT_LE(worst(exact.lights, fast.lights, 1e-5 * exact.peak), 1.0) << where;
        EXPECT_LE(worst(exact.result, fast.result, 1e-5 * exact.peak), 1.0) << where;
    }
}

// Dense bright pixels, so that the dilation runs from the column distances:
// its mask must be the stamps' mask bit for bit, cut at the frame's borders.
// In the central block cases the bright pixels fill the middle half of the
// frame, so that the mask's outline is the discs' rim around the block.
TEST(FastQualityEdges, DilationGivesTheStampedMask)
{
    struct Case {
        int32_t width, height, discRadius;
        double share; // of bright pixels
        bool block;   // only in the middle half of the frame
    };
    const Case cases[] = {{64, 48, 6, 0.5, false}, {50, 70, 10, 0.3, false}, {9, 120, 15, 0.4, false},
                          {3, 3, 4, 1.0, false},   {60, 60, 7, 1.0, true},   {80, 64, 12, 0.9, true},
                          {40, 90, 5, 0.05, true}};
    for (const Case& c : cases) {
        std::mt19937 random(static_cast<uint32_t>(c.width * 131 + c.discRadius));
        std::bernoulli_distribution bright(c.share);
        host::ImageBuffer frame(c.width, c.height, 4);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                float* p = frame.pixel(x, y);
                const bool inside =
                    !c.block || (std::abs(2 * x - c.width) < c.width / 2 && std::abs(2 * y - c.height) < c.height / 2);
                const float v = inside && bright(random) ? 2.0f : 0.1f;
                p[0] = p[1] = p[2] = v;
                p[3] = 1.0f;
            }
        const Settings s{2, c.discRadius, false};
        const Outcome exact = run(frame, s, glareQualityExact);
        const Outcome fast = run(frame, s, glareQualityFast);
        const std::string where =
            std::to_string(c.width) + "x" + std::to_string(c.height) + " disc " + std::to_string(c.discRadius);
        EXPECT_EQ(exact.mask, fast.mask) << where;
    }
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The fast passes, the dilation and the composite run the build of their
// loops for the vector path in use; every build must give the baseline's
// bits, with and without a tint.
TEST(FastQualityPaths, EveryVectorPathGivesTheBaselineBits)
{
    const glare::VectorPath widest = glare::currentPath();
    const host::ImageBuffer frame = generatedRender(240, 135);
    for (const Settings& s : {Settings{64, 12, true, true}, Settings{8, -1, true, false}}) {
        ASSERT_TRUE(glare::usePath(glare::VectorPath::baseline));
        const Outcome baseline = run(frame, s, glareQualityFast);
        for (glare::VectorPath path : {glare::VectorPath::avx2, glare::VectorPath::avx512}) {
            if (!glare::usePath(path))
                continue;
            const Outcome other = run(frame, s, glareQualityFast);
            const std::string where = "radius " + std::to_string(s.radius) + ", path " +
                                      std::to_string(static_cast<int>(path)) + (s.tinted ? ", tinted" : "");
            EXPECT_TRUE(sameBits(baseline.lights, other.lights)) << where;
            EXPECT_TRUE(sameBits(baseline.shadows, other.shadows)) << where;
            EXPECT_TRUE(sameBits(baseline.result, other.result)) << where;
            EXPECT_TRUE(sameBits(baseline.mask, other.mask)) << where;
        }
    }
    glare::usePath(widest);
}

} // namespace
} // namespace enginetest
