// The looks beyond the plain glare: the soft thresholds, the clamp of bright
// values and the tint of the glow. Each is neutral at its default, which the
// oracle comparison holds bit for bit; these tests hold what each does when
// it is set.
#include "EngineTestSupport.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace enginetest {
namespace {

struct Layers {
    std::vector<float> lights;  // the lights layer, RGB
    std::vector<float> shadows; // the shadows layer, RGB
    std::vector<float> result;  // the frame afterwards, RGBA
    float peak = 0.0f;
};

// One frame through the node's sequence with lights and shadows on.
Layers run(GlareMachine& engine, const host::ImageBuffer& input, const GlareParams& params)
{
    host::ImageBuffer frame(input.image());
    engine.init(frame.width(), frame.height(), 1);
    engine.getParams() = params;
    host::ImageBuffer lights(frame.width(), frame.height(), 3), shadows(frame.width(), frame.height(), 3);
    engine.setData(sdkBuffer(frame));
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.getLights(sdkBuffer(lights));
    if (params.shadowsEnabled) {
        engine.buildShadowsKernel();
        engine.shadowsPass();
        engine.getShadows(sdkBuffer(shadows));
    }
    engine.combine();
    engine.getResult(sdkBuffer(frame));
    return {lights.image().pixels, shadows.image().pixels, frame.image().pixels, engine.getPeak()};
}

GlareParams lightsOnly(int32_t radius)
{
    GlareParams p{};
    p.lightsEnabled = 1;
    p.lightsRadius = radius;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = 1.0f;
    p.shadowsThreshold = 0.25f;
    p.shadowsRadius = radius;
    return p;
}

TEST(SoftThreshold, BrightPassFollowsTheRamp)
{
    // Threshold 0.8, knee 0.25: the ramp runs from 0.6 to 1.0, smoothstep
    // weight 0 at its foot, 1/2 at the threshold, 1 from its top on.
    struct Case {
        float grey, weight;
    };
    const Case cases[] = {{0.5f, 0.0f},     {0.55f, 0.0f}, {0.7f, 0.15625f}, {0.8f, 0.5f},
                          {0.9f, 0.84375f}, {1.0f, 1.0f},  {3.0f, 1.0f}};
    GlareMachine engine;
    for (const Case& c : cases) {
        engine.init(1, 1, 0);
        GlareParams& p = engine.getParams();
        p.lightsThreshold = 0.8f;
        p.lightsKnee = 0.25f;
        host::ImageBuffer frame = fillBuffer(1, 1, 4, {c.grey, c.grey, c.grey, 1.0f});
        engine.setData(sdkBuffer(frame));
        const Rgb bright = planeAt(engine, engine.getBrightPlane(), 0, 0);
        EXPECT_NEAR(bright[0], c.weight * c.grey, 2e-6f) << "grey " << c.grey;
        // A weight of 0 leaves the pixel out of the box; peak never drops below 1.
        EXPECT_EQ(engine.getBrightBox().minX == 0, c.weight > 0.0f) << "grey " << c.grey;
        EXPECT_NEAR(engine.getPeak(), std::fmax(1.0f, c.weight * c.grey), 2e-6f) << "grey " << c.grey;
        EXPECT_TRUE(sameBits(planeAt(engine, engine.getSourcePlane(), 0, 0)[0], c.grey));
    }
}

TEST(SoftThreshold, DarkPassFollowsTheRamp)
{
    // Shadows threshold 0.2, knee 0.5: the ramp runs from 0.1 to 0.3; the
    // dark pass moves from the colour (weight 1) to white (weight 0).
    struct Case {
        float grey, weight;
    };
    const Case cases[] = {{0.05f, 1.0f}, {0.1f, 1.0f}, {0.15f, 0.84375f}, {0.2f, 0.5f}, {0.3f, 0.0f}, {0.9f, 0.0f}};
    GlareMachine engine;
    for (const Case& c : cases) {
        engine.init(1, 1, 1);
        GlareParams& p = engine.getParams();
        p.shadowsEnabled = 1;
        p.shadowsThreshold = 0.2f;
        p.shadowsKnee = 0.5f;
        host::ImageBuffer frame = fillBuffer(1, 1, 4, {c.grey, c.grey, c.grey, 1.0f});
        engine.setData(sdkBuffer(frame));
        const float dark = planeAt(engine, engine.getDarkPlane(), 0, 0)[0];
        EXPECT_NEAR(1.0f - dark, c.weight * (1.0f - c.grey), 2e-6f) << "grey " << c.grey;
    }
}

// With a knee, as without, only finite bright values raise the peak; an
// infinite one still spreads.
TEST(SoftThreshold, OnlyFiniteValuesRaiseThePeak)
{
    GlareMachine engine;
    engine.init(2, 1, 0);
    engine.getParams().lightsKnee = 0.5f;
    host::ImageBuffer frame = makeBuffer(2, 1, {{INFINITY, 3.0f, 3.0f, 1.0f}, {2.0f, 2.0f, 2.0f, 1.0f}});
    engine.setData(sdkBuffer(frame));
    EXPECT_EQ(engine.getPeak(), 3.0f);
    EXPECT_EQ(planeAt(engine, engine.getBrightPlane(), 0, 0)[0], INFINITY);
}

// A grey ramp along x from 0 to 1.5 across the threshold 0.75. With the
// knee k the bright pass is g(L) = w(L) L, w the smoothstep from
// lo = t (1 - k) to hi = t (1 + k), whose slope is at most 1.5 / (hi - lo).
// So g' <= 1 + 1.5 hi / (hi - lo), and since the lights layer is a sum of
// shifted copies of g with weights adding up to less than 1, two
// neighbouring pixels away from the left and right borders differ by at most
// g' times the ramp's step per pixel. The hard step (k = 0) jumps by the
// threshold's whole value at one pixel, far above that.
TEST(SoftThreshold, KneeMakesTheGlowOfARampContinuous)
{
    constexpr int32_t width = 256, height = 24, radius = 8;
    constexpr float top = 1.5f;
    host::ImageBuffer frame(width, height, 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float grey = top * static_cast<float>(x) / (width - 1);
            float* p = frame.pixel(x, y);
            p[0] = p[1] = p[2] = grey;
            p[3] = 1.0f;
        }
    const double t = 0.75, knee = 0.5, lo = t * (1 - knee), hi = t * (1 + knee);
    const double slope = 1.0 + 1.5 * hi / (hi - lo);
    const double bound = slope * top / (width - 1) + 1e-5;

    auto largestStep = [&](float k) {
        GlareMachine engine;
        GlareParams p = lightsOnly(radius);
        p.lightsKnee = k;
        const Layers out = run(engine, frame, p);
        double largest = 0.0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = radius; x + 1 < width - radius; ++x)
                for (int32_t c = 0; c < 3; ++c) {
                    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3 + c;
                    largest = std::fmax(largest, std::fabs(out.lights[i + 3] - out.lights[i]));
                }
        return largest;
    };
    EXPECT_LT(largestStep(0.5f), bound);
    EXPECT_GT(largestStep(0.0f), 2.0 * bound);
}

// Frames with a sun of 34,000 among lamps of 2: with clamp 4 each bright
// value spreads as at most 4, so the lights layer carries at most 4 times
// the number of bright pixels in each channel, and the frame itself keeps
// the sun.
TEST(Clamp, LimitsTheGlowNotTheFrame)
{
    constexpr int32_t width = 40, height = 30;
    constexpr float clamp = 4.0f;
    std::vector<Rgba> pixels(static_cast<std::size_t>(width) * height, Rgba{0.2f, 0.2f, 0.2f, 1.0f});
    int32_t brightCount = 0;
    for (int32_t y = 12; y < 16; ++y)
        for (int32_t x = 18; x < 22; ++x, ++brightCount)
            pixels[static_cast<std::size_t>(y) * width + x] = {34000.0f, 30000.0f, 20000.0f, 1.0f};
    for (int32_t x = 2; x < 38; x += 6, ++brightCount)
        pixels[static_cast<std::size_t>(3) * width + x] = {2.0f, 1.5f, 1.0f, 1.0f};

    GlareMachine engine;
    GlareParams p = lightsOnly(6);
    p.lightsClamp = clamp;
    const Layers out = run(engine, makeBuffer(width, height, pixels), p);
    double energy[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < out.lights.size(); ++i)
        energy[i % 3] += out.lights[i];
    for (double channel : energy) {
        EXPECT_GT(channel, 0.0);
        EXPECT_LE(channel, clamp * brightCount);
    }
    EXPECT_EQ(out.peak, clamp);
    EXPECT_EQ(planeAt(engine, engine.getSourcePlane(), 20, 13)[0], 34000.0f);

    // The glow is that of a frame whose sun is the clamp itself.
    for (Rgba& pixel : pixels)
        if (pixel[0] > clamp)
            pixel = {clamp, clamp, clamp, 1.0f};
    GlareMachine capped;
    const Layers same = run(capped, makeBuffer(width, height, pixels), lightsOnly(6));
    for (std::size_t i = 0; i < out.lights.size(); ++i)
        ASSERT_TRUE(sameBits(out.lights[i], same.lights[i])) << "element " << i;
}

TEST(Clamp, AboveEveryValueChangesNothing)
{
    const host::ImageBuffer frame = onePixel(9, 9, 4, 4, {3.0f, 2.0f, 1.0f, 1.0f});
    GlareMachine plain, clamped;
    GlareParams p = lightsOnly(3);
    const Layers expected = run(plain, frame, p);
    p.lightsClamp = 3.0f;
    const Layers actual = run(clamped, frame, p);
    for (std::size_t i = 0; i < expected.result.size(); ++i)
        ASSERT_TRUE(sameBits(expected.result[i], actual.result[i])) << "element " << i;
}

// The tint multiplies the glow, after the strength, in the layer and in the
// screen blend; the frame under no glow is untouched.
TEST(Tint, ColoursTheGlowInTheLayerAndTheComposite)
{
    const host::ImageBuffer frame = onePixel(9, 9, 4, 4, {2.0f, 2.0f, 2.0f, 1.0f});
    GlareParams p = lightsOnly(2);
    p.lightsStrength = 1.5f;
    GlareMachine white;
    const Layers plain = run(white, frame, p);
    p.lightsTint[0] = 1.0f;
    p.lightsTint[1] = 0.5f;
    p.lightsTint[2] = 0.0f;
    GlareMachine tinted;
    const Layers out = run(tinted, frame, p);
    ASSERT_EQ(out.peak, plain.peak);
    for (std::size_t i = 0; i < out.lights.size(); ++i) {
        const std::size_t c = i % 3;
        EXPECT_TRUE(sameBits(out.lights[i], plain.lights[i] * p.lightsTint[c])) << "element " << i;
        const std::size_t pixel = i / 3;
        const float source = frame.image().pixels[pixel * 4 + c];
        EXPECT_TRUE(sameBits(out.result[pixel * 4 + c], tinted.screen(out.lights[i], source))) << "element " << i;
    }
}

} // namespace
} // namespace enginetest
