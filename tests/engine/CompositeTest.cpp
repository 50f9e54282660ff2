// The screen blend, combine and the three outputs.
#include "EngineTestSupport.h"
#include "host/services/Bitmaps.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace enginetest {
namespace {

// An engine whose last frame gives the wanted peak: a grey frame without bright
// pixels for peak 1, one bright pixel of that value otherwise.
void setPeak(GlareMachine& engine, float peak)
{
    engine.init(2, 1, 0);
    // With no bright pixel the peak stays at 1, although the frame's largest value is 0.5.
    host::ImageBuffer frame =
        peak == 1.0f ? fillBuffer(2, 1, 4, {0.5f, 0.5f, 0.5f, 1.0f}) : onePixel(2, 1, 1, 0, {peak, peak, peak, 1.0f});
    engine.setData(sdkBuffer(frame));
    // A failed ASSERT leaves only this helper, not the calling test, which would then go on with
    // the wrong peak.
    ASSERT_EQ(engine.getPeak(), peak);
}

// The expected values follow peak x (1 - (1 - l / peak) x (1 - b / peak)). For peak 2 and two
// values of 0.5 that is 2 x (1 - 0.75 x 0.75) = 0.875.
TEST(Screen, WhitePointIsThePeak)
{
    struct Case {
        float peak, l, b, expected;
    };
    // When l equals the peak its factor is zero, so b no longer counts, even at 7 or -3. The last
    // case expects the float next above 0.1f, which is the rounding left by dividing by 3 and
    // multiplying back.
    const Case cases[] = {
        {1.0f, 0.5f, 0.5f, 0.75f},  {1.0f, 1.0f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.5f, 0.5f},
        {2.0f, 0.5f, 0.5f, 0.875f}, {2.0f, 2.0f, 0.3f, 2.0f}, {2.0f, 2.0f, 7.0f, 2.0f},
        {2.0f, 2.0f, -3.0f, 2.0f},  {3.0f, 0.0f, 0.3f, 0.3f}, {3.0f, 0.0f, 0.1f, 0.10000001f},
    };
    GlareMachine engine;
    for (const Case& c : cases) {
        setPeak(engine, c.peak);
        // The comparison is bitwise, so rearranging the arithmetic in screen can fail this test
        // even where the formula stays the same.
        EXPECT_TRUE(sameBits(engine.screen(c.l, c.b), c.expected))
            << "peak " << c.peak << " screen(" << c.l << ", " << c.b << ") = " << engine.screen(c.l, c.b);
    }
}

TEST(Screen, StrengthRaisesThePeak)
{
    GlareMachine engine;
    engine.init(1, 1, 0);
    // The strength is set before setData, and the peak is already 2 right after that call: white
    // at 1 times strength 2.
    engine.getParams().lightsStrength = 2.0f;
    host::ImageBuffer frame = fillBuffer(1, 1, 4, {1.0f, 1.0f, 1.0f, 1.0f});
    engine.setData(sdkBuffer(frame));
    ASSERT_EQ(engine.getPeak(), 2.0f);
    // The blend is 2 x (1 - 0.8 x 0.85) = 0.64.
    EXPECT_NEAR(engine.screen(0.4f, 0.3f), 0.64f, 1e-7f);
}

// All three numbers are exact in binary, so plain equality is enough.
TEST(Screen, MultiplyIsOneProduct) { EXPECT_EQ(GlareMachine::multiply(0.75f, 0.5f), 0.375f); }

// One pixel, the flags and settings for it, and the values expected in the result plane and in the
// lights output.
struct CombineCase {
    const char* name;
    float grey;     // the one pixel of the frame
    int32_t lights; // lightsEnabled; radius 0 gives a glow of grey / 4
    int32_t shadows;
    float strength;
    // A pixel below this value counts as dark. At 0.9 the grey of 0.8 is therefore both bright and
    // dark, so a single pixel can exercise both effects.
    float shadowsThreshold;
    float result;
    float lightsOut; // what getLights writes
};

class Combine : public ::testing::TestWithParam<CombineCase> {};

TEST_P(Combine, BlendsGlowOverTheDarkenedFrame)
{
    const CombineCase c = GetParam();
    GlareMachine engine;
    // The last argument of 1 gives the engine its shadow planes. With 0 the shadows flag has no
    // effect on combine, as a later test shows.
    engine.init(1, 1, 1);
    GlareParams& p = engine.getParams();
    p.lightsEnabled = c.lights;
    p.shadowsEnabled = c.shadows;
    p.lightsStrength = c.strength;
    p.lightsRadius = 0;
    p.shadowsRadius = 0;
    p.shadowsThreshold = c.shadowsThreshold;
    host::ImageBuffer frame = fillBuffer(1, 1, 4, {c.grey, c.grey, c.grey, 1.0f});
    engine.setData(sdkBuffer(frame));
    engine.buildLightsKernel();
    // The lights pass runs whatever the flag says. That is why the Neither and ShadowsOnly cases
    // still have a defined lights output: 0.2 for the bright grey and 0 for the one below the
    // threshold.
    engine.lightsPass();
    engine.buildShadowsKernel();
    if (c.shadows)
        engine.shadowsPass();
    // These are copies of the source, lights and shadows values in that order, because the getters
    // return pointers into the engine's own planes.
    const std::vector<float> before[] = {
        {engine.getSourcePlane(), engine.getSourcePlane() + 3},
        {engine.getLightsPlane(), engine.getLightsPlane() + 3},
        {engine.getShadowsPlane(), engine.getShadowsPlane() + 3},
    };

    // In the Both case the frame is darkened first, 0.8 x 0.95 = 0.76, and then blended with the
    // glow: 1 - 0.24 x 0.8 = 0.808. StrengthTwo has glow 0.4 and peak 2, which gives 2 x (1 - 0.6
    // x 0.8) = 1.04. StrengthHalf keeps peak 1, so its 0.82 is 1 - 0.2 x 0.9.
    engine.combine();
    const Rgb result = planeAt(engine, engine.getResultPlane(), 0, 0);
    for (const float v : result)
        EXPECT_NEAR(v, c.result, 1e-6f);
    // A second call must give the same values, so combine may not build on its own earlier output
    // or change its three input planes.
    engine.combine();
    EXPECT_EQ(planeAt(engine, engine.getResultPlane(), 0, 0), result);
    EXPECT_EQ(std::vector<float>(engine.getSourcePlane(), engine.getSourcePlane() + 3), before[0]);
    EXPECT_EQ(std::vector<float>(engine.getLightsPlane(), engine.getLightsPlane() + 3), before[1]);
    EXPECT_EQ(std::vector<float>(engine.getShadowsPlane(), engine.getShadowsPlane() + 3), before[2]);

    // The sink starts at 9, a value no case expects, so a channel left unwritten would be noticed.
    host::ImageBuffer sink = fillBuffer(1, 1, 4, {9.0f, 9.0f, 9.0f, 0.25f});
    // The plane holds the glow without the strength, which is applied on the way out: 0.2 becomes
    // 0.4 at strength 2.
    engine.getLights(sdkBuffer(sink));
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(sink.pixel(0, 0)[ch], c.lightsOut, 1e-7f);
}

// A grey of 0.8 is bright at the default threshold of 0.75: glow 0.2. Dark at
// threshold 0.9, its radius-0 darkening is 1 - 0.2 / 4 = 0.95.
INSTANTIATE_TEST_SUITE_P(Flags, Combine,
                         ::testing::Values(CombineCase{"Neither", 0.8f, 0, 0, 1.0f, 0.9f, 0.0f, 0.2f},
                                           CombineCase{"ShadowsOnly", 0.5f, 0, 1, 1.0f, 0.75f, 0.4375f, 0.0f},
                                           CombineCase{"LightsOnly", 0.8f, 1, 0, 1.0f, 0.9f, 0.84f, 0.2f},
                                           CombineCase{"Both", 0.8f, 1, 1, 1.0f, 0.9f, 0.808f, 0.2f},
                                           CombineCase{"StrengthTwo", 0.8f, 1, 0, 2.0f, 0.9f, 1.04f, 0.4f},
                                           CombineCase{"StrengthHalf", 0.8f, 1, 0, 0.5f, 0.9f, 0.82f, 0.1f}),
                         [](const ::testing::TestParamInfo<CombineCase>& info) { return info.param.name; });

// With both flags off combine leaves the result plane alone, and setData does not reset it either.
// A caller that switches both effects off still reads the composite of the earlier frame.
TEST(CombineFlags, NeitherKeepsThePreviousComposite)
{
    GlareMachine engine;
    engine.init(1, 1, 0);
    GlareParams& p = engine.getParams();
    p.lightsEnabled = 1;
    p.lightsRadius = 0;
    host::ImageBuffer frame = fillBuffer(1, 1, 4, {0.8f, 0.8f, 0.8f, 1.0f});
    engine.setData(sdkBuffer(frame));
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.combine();
    const Rgb first = planeAt(engine, engine.getResultPlane(), 0, 0);

    p.lightsEnabled = 0;
    // The second frame differs clearly from the first, so a combine that passed the source through
    // would be caught.
    host::ImageBuffer other = fillBuffer(1, 1, 4, {0.1f, 0.1f, 0.1f, 1.0f});
    engine.setData(sdkBuffer(other));
    engine.combine();
    EXPECT_EQ(planeAt(engine, engine.getResultPlane(), 0, 0), first);
}

// No lights pass runs and the frame has no bright pixel. The strength still reaches the result,
// since NaN times any glow, even zero, is NaN.
TEST(CombineFlags, NaNStrengthScalesTheGlow)
{
    GlareMachine engine;
    engine.init(1, 1, 0);
    GlareParams& p = engine.getParams();
    p.lightsEnabled = 1;
    p.lightsStrength = NAN;
    host::ImageBuffer frame = fillBuffer(1, 1, 4, {0.2f, 0.2f, 0.2f, 1.0f});
    engine.setData(sdkBuffer(frame));
    engine.combine();
    EXPECT_TRUE(std::isnan(engine.getResultPlane()[0]));
}

// A firefly in a render: one infinite pixel may spoil its own glow, but no
// pixel further away than the lights radius.
TEST(CombineFlags, InfinitePixelSpoilsOnlyItsGlowRadius)
{
    // With radius 1 the infinite pixel at (6, 5) can reach x 5 to 7 and y 4 to 6. That block lies
    // inside the 9 x 9 frame and clear of the glow around (1, 1).
    const int32_t size = 9, r = 1, fx = 6, fy = 5;
    GlareMachine engine;
    engine.init(size, size, 0);
    GlareParams& p = engine.getParams();
    p.lightsEnabled = 1;
    p.lightsRadius = r;
    host::ImageBuffer frame = fillBuffer(size, size, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    std::memcpy(frame.pixel(1, 1), Rgba{2.0f, 2.0f, 2.0f, 1.0f}.data(), sizeof(Rgba));
    std::memcpy(frame.pixel(fx, fy), Rgba{INFINITY, INFINITY, INFINITY, 1.0f}.data(), sizeof(Rgba));
    engine.setData(sdkBuffer(frame));
    // The peak comes from the finite bright pixel. If the infinite one were taken, the peak would
    // be infinite and enter the blend of every pixel, however far away.
    ASSERT_EQ(engine.getPeak(), 2.0f);
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.combine();

    // The screen blend of inf over inf is (1 - inf * inf) x peak: it stays
    // infinite, with the sign the blend's arithmetic gives.
    EXPECT_TRUE(std::isinf(planeAt(engine, engine.getResultPlane(), fx, fy)[0]));
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            // The block within the radius is skipped, since its values may be infinite or NaN. The
            // pixels outside it must be finite in all three channels.
            if (std::abs(x - fx) <= r && std::abs(y - fy) <= r)
                continue;
            for (const float v : planeAt(engine, engine.getResultPlane(), x, y))
                EXPECT_TRUE(std::isfinite(v)) << "pixel " << x << ", " << y << ": " << v;
        }
}

TEST(CombineFlags, ShadowsWithoutShadowPlanesOnlyBlendTheGlow)
{
    GlareMachine engine;
    engine.init(1, 1, 0);
    GlareParams& p = engine.getParams();
    p.lightsEnabled = 1;
    p.shadowsEnabled = 1;
    p.lightsRadius = 0;
    p.shadowsThreshold = 0.9f;
    host::ImageBuffer frame = fillBuffer(1, 1, 4, {0.8f, 0.8f, 0.8f, 1.0f});
    engine.setData(sdkBuffer(frame));
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.combine();
    EXPECT_NEAR(engine.getResultPlane()[0], 0.84f, 1e-6f);

    host::ImageBuffer sink = fillBuffer(1, 1, 4, {9.0f, 9.0f, 9.0f, 0.25f});
    // An unchanged count of served blocks shows that getShadows returned before asking for its row
    // buffer, and the sink keeps its 9.
    const int64_t served = servedBlocks("GlareMachine_getData");
    engine.getShadows(sdkBuffer(sink));
    EXPECT_EQ(sink.pixel(0, 0)[0], 9.0f);
    EXPECT_EQ(servedBlocks("GlareMachine_getData"), served);
}

// A 3 x 2 engine after a full frame; every output checked against its plane.
class Output : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The steps follow the order the engine needs: size and planes, settings, frame, then each
        // kernel before its pass, and combine last because it reads what both passes wrote.
        engine.init(3, 2, 1);
        GlareParams& p = engine.getParams();
        p.lightsEnabled = 1;
        p.shadowsEnabled = 1;
        p.lightsStrength = 1.5f;
        p.lightsRadius = 1;
        p.shadowsRadius = 1;
        p.shadowsThreshold = 0.3f;
        // The pixels mix values above 1, uneven channels and pure black, so that swapped channels
        // or rows would give different numbers.
        std::vector<Rgba> pixels{{0.1f, 0.2f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.5f, 0.4f, 0.3f, 1.0f},
                                 {2.0f, 3.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {0.2f, 0.9f, 0.2f, 1.0f}};
        host::ImageBuffer frame = makeBuffer(3, 2, pixels);
        engine.setData(sdkBuffer(frame));
        engine.buildLightsKernel();
        engine.lightsPass();
        engine.buildShadowsKernel();
        engine.shadowsPass();
        engine.combine();
    }

    // Sink values expected from a plane, times the strength for the lights.
    void expectWritten(const host::ImageBuffer& sink, const float* plane, bool lights, float alpha) const
    {
        // The 1.5 below must match the lightsStrength set in SetUp. Values are compared bit for
        // bit, so the output has to be this one product, or the plane value itself.
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                const Rgb v = planeAt(engine, plane, x, y);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_TRUE(sameBits(sink.pixel(x, y)[ch], lights ? v[ch] * 1.5f : v[ch]))
                        << x << "," << y << " channel " << ch;
                // A sink with three channels has no alpha to compare.
                if (sink.channels() == 4) {
                    EXPECT_EQ(sink.pixel(x, y)[3], alpha);
                }
            }
    }

    GlareMachine engine;
};

TEST_F(Output, EachOutputWritesItsPlaneAndKeepsAlpha)
{
    // Each sink starts with its own alpha, so the check shows that the output kept what was there.
    // The same calls must also work for sinks without alpha.
    for (const int32_t channels : {4, 3}) {
        host::ImageBuffer lights = fillBuffer(3, 2, channels, {9.0f, 9.0f, 9.0f, 0.25f});
        host::ImageBuffer shadows = fillBuffer(3, 2, channels, {9.0f, 9.0f, 9.0f, 0.5f});
        host::ImageBuffer result = fillBuffer(3, 2, channels, {9.0f, 9.0f, 9.0f, 0.75f});
        engine.getLights(sdkBuffer(lights));
        engine.getShadows(sdkBuffer(shadows));
        engine.getResult(sdkBuffer(result));
        expectWritten(lights, engine.getLightsPlane(), true, 0.25f);
        expectWritten(shadows, engine.getShadowsPlane(), false, 0.5f);
        expectWritten(result, engine.getResultPlane(), false, 0.75f);
    }
    // The row buffers of all six calls have been freed again.
    EXPECT_EQ(liveBlocks("GlareMachine_getData"), 0);
}

TEST_F(Output, BitmapFormsWriteThroughAWrapper)
{
    HxBitmap* bitmaps[3] = {host::newBitmap(3, 2), host::newBitmap(3, 2), host::newBitmap(3, 2)};
    engine.getLights(sdk::Bitmap::fromHandle(bitmaps[0]));
    engine.getShadows(sdk::Bitmap::fromHandle(bitmaps[1]));
    engine.getResult(sdk::Bitmap::fromHandle(bitmaps[2]));
    const float* planes[3] = {engine.getLightsPlane(), engine.getShadowsPlane(), engine.getResultPlane()};
    for (int k = 0; k < 3; ++k) {
        // The bitmap's image is read back through a host buffer, so that the same check serves
        // both kinds of sink.
        host::ImageBuffer written(bitmaps[k]->image);
        expectWritten(written, planes[k], k == 0, 0.0f);
        // The wrapper made for the call must be gone from the bitmap by the time the output
        // returns.
        EXPECT_TRUE(bitmaps[k]->wrappers.empty());
        host::deleteBitmap(bitmaps[k]);
    }
}

// The casts choose between the buffer and the bitmap overloads, which a bare nullptr would leave
// ambiguous.
TEST_F(Output, MissingSinkMakesNoAllocation)
{
    const int64_t served = servedBlocks("GlareMachine_getData");
    engine.getLights(static_cast<sdk::RenderBuffer*>(nullptr));
    engine.getShadows(static_cast<sdk::RenderBuffer*>(nullptr));
    engine.getResult(static_cast<sdk::RenderBuffer*>(nullptr));
    engine.getLights(static_cast<sdk::Bitmap*>(nullptr));
    engine.getShadows(static_cast<sdk::Bitmap*>(nullptr));
    engine.getResult(static_cast<sdk::Bitmap*>(nullptr));
    EXPECT_EQ(servedBlocks("GlareMachine_getData"), served);
}

TEST_F(Output, RowBufferFailureWritesNothing)
{
    host::ImageBuffer sink = fillBuffer(3, 2, 4, {9.0f, 9.0f, 9.0f, 0.25f});
    {
        // Index 0 refuses the first row buffer requested inside this scope. The inner braces end
        // the refusal before the second attempt.
        FailAt failure("GlareMachine_getData", 0);
        engine.getResult(sdkBuffer(sink));
    }
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(sink.pixel(x, y)[0], 9.0f);
    // The same call succeeds once memory is available, so the failed one left the engine's result
    // plane intact.
    engine.getResult(sdkBuffer(sink));
    expectWritten(sink, engine.getResultPlane(), false, 0.25f);
}

} // namespace
} // namespace enginetest
