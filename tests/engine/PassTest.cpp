// The disc, lights and shadows passes.
#include "EngineTestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace enginetest {
namespace {

// Runs the lights, disc and shadows passes on tiny frames and compares the resulting planes with
// values worked out by hand or from the kernel. setData splits the frame into a bright and a dark
// plane by the thresholds, a build call makes a kernel for the current radius, and the pass then
// spreads its sources with it. Thresholds and shadowsEnabled act in setData, so a test that
// changes them after load calls setData again before the passes. discPass rewrites the bright
// plane and box that lightsPass reads, so the order of those two changes the result.
const Rgb zero{0.0f, 0.0f, 0.0f};
const Rgb white{1.0f, 1.0f, 1.0f};

// An engine sized with shadows, with the frame loaded.
class Pass : public ::testing::Test {
protected:
    // Classifies the frame with the parameters as they stand at the call. The last argument of
    // init asks for the shadow planes; with 0 there are none and getShadowsPlane returns null.
    void load(host::ImageBuffer& frame)
    {
        engine.init(frame.width(), frame.height(), 1);
        engine.setData(sdkBuffer(frame));
    }
    Rgb at(const float* plane, int32_t x, int32_t y) const { return planeAt(engine, plane, x, y); }
    BrightBox box() const { return engine.getBrightBox(); }

    GlareMachine engine;
    // Bound to the engine above, so it has to stay declared after it: members are initialised in
    // declaration order. A change made through it reaches the engine at once.
    GlareParams& params = engine.getParams();
};

// Both ends of the box are inclusive, so one bright pixel at (4, 2) gives 4, 4, 2, 2. An empty box
// has its minimum at the frame size and its maximum at 0.
void expectBox(const BrightBox& box, int32_t minX, int32_t maxX, int32_t minY, int32_t maxY)
{
    EXPECT_EQ(box.minX, minX);
    EXPECT_EQ(box.maxX, maxX);
    EXPECT_EQ(box.minY, minY);
    EXPECT_EQ(box.maxY, maxY);
}

TEST_F(Pass, NoBrightPixelLeavesTheGlowAtZero)
{
    host::ImageBuffer frame = fillBuffer(5, 4, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    load(frame);
    // The radius is positive and the kernel is built, so the zeros can only come from the frame
    // having no source: grey 0.5 lies below the threshold in force.
    params.lightsRadius = 3;
    engine.buildLightsKernel();
    engine.lightsPass();
    for (int32_t i = 0; i < 5 * 4 * 3; ++i)
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
}

TEST_F(Pass, RadiusZeroScattersAQuarterOntoItself)
{
    host::ImageBuffer frame = onePixel(5, 5, 2, 2, {2.0f, 1.0f, 0.5f, 1.0f});
    load(frame);
    params.lightsRadius = 0;
    engine.buildLightsKernel();
    engine.lightsPass();
    // At radius 0 the kernel is the single weight 0.25, so {2, 1, 0.5} becomes {0.5, 0.25, 0.125}
    // on the pixel itself. These are exact in binary, which allows a plain equality check.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(at(engine.getLightsPlane(), x, y), (x == 2 && y == 2 ? Rgb{0.5f, 0.25f, 0.125f} : zero));
}

TEST_F(Pass, CornerPixelLosesTheWeightsOutsideTheFrame)
{
    // The source sits in the bottom left corner of a frame 8 wide and 7 high. Radius 5 reaches
    // past two borders, and the part outside is dropped, not folded back or shared among the
    // pixels inside.
    host::ImageBuffer frame = onePixel(8, 7, 0, 6, {1.0f, 2.0f, 4.0f, 1.0f});
    load(frame);
    params.lightsRadius = 5;
    engine.buildLightsKernel();
    engine.lightsPass();
    const float* const* k = engine.getLightsKernel();
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // The kernel is indexed by absolute distances, column first, so one quadrant serves
            // all four directions. The source is at (0, 6), so (2, 3) takes k[2][3], while (6, 6)
            // is at distance 6 and stays zero.
            const int32_t dx = x, dy = 6 - y;
            const bool inside = dx <= 5 && dy <= 5;
            const float w = inside ? k[dx][dy] : 0.0f;
            EXPECT_EQ(at(engine.getLightsPlane(), x, y), (Rgb{w * 1.0f, w * 2.0f, w * 4.0f})) << x << "," << y;
        }
}

// Each target adds the contributions of its sources in the order y outer, x inner.
TEST_F(Pass, OverlappingGlowIsAddedInSourceOrder)
{
    std::vector<Rgba> pixels(6 * 4, {0.0f, 0.0f, 0.0f, 1.0f});
    // Values without a short binary form, so that adding them in another order can round
    // differently and show up in the bit comparison.
    const float a = 1.3f, b = 7.1f, c = 0.77f, d = 3.9f;
    pixels[1 * 6 + 1] = {a, a, a, 1.0f};
    pixels[1 * 6 + 3] = {b, b, b, 1.0f};
    pixels[2 * 6 + 2] = {c, c, c, 1.0f};
    pixels[2 * 6 + 3] = {d, d, d, 1.0f};
    host::ImageBuffer frame = makeBuffer(6, 4, pixels);
    load(frame);
    params.lightsRadius = 2;
    engine.buildLightsKernel();
    engine.lightsPass();
    const float* const* k = engine.getLightsKernel();
    // Target (2, 1): sources (1, 1), (3, 1), (2, 2), (3, 2) in that order.
    float v = k[1][0] * a + 0.0f;
    // The running sum mirrors how the plane accumulates. Float addition is not associative, so a
    // pass that walks its sources in another order, or sums in parallel, can fail here although
    // the picture looks the same.
    v = k[1][0] * b + v;
    v = k[0][1] * c + v;
    v = k[1][1] * d + v;
    EXPECT_TRUE(sameBits(at(engine.getLightsPlane(), 2, 1)[0], v));
}

TEST_F(Pass, BrightPixelsWithoutPositiveLuminanceAreNoSources)
{
    host::ImageBuffer frame = onePixel(4, 4, 1, 1, {-1.0f, -1.0f, 0.5f, 1.0f});
    load(frame);
    // The pixel has a negative luminance, which is still above -5, so setData puts it in the
    // bright plane. The passes apply a second condition, a luminance above 0, and that is what
    // this test isolates.
    params.lightsThreshold = -5.0f;
    engine.setData(sdkBuffer(frame));
    // Proves that the pixel did reach the bright plane; without this, the zeros below could come
    // from the classification instead of the passes.
    ASSERT_EQ(at(engine.getBrightPlane(), 1, 1)[0], -1.0f);
    params.lightsRadius = 1;
    params.discRadius = 0;
    engine.buildLightsKernel();
    engine.lightsPass();
    for (int32_t i = 0; i < 4 * 4 * 3; ++i)
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
    // The disc runs after the lights check because it overwrites the bright plane, which would
    // take the negative pixel away from lightsPass.
    engine.buildDiscKernel();
    engine.discPass();
    for (int32_t i = 0; i < 4 * 4 * 3; ++i)
        EXPECT_EQ(engine.getMaskPlane()[i], 0.0f);
}

TEST_F(Pass, NaNSourcesAreSkipped)
{
    host::ImageBuffer frame = onePixel(4, 4, 2, 1, {NAN, 1.0f, 1.0f, 1.0f});
    load(frame);
    params.lightsRadius = 2;
    params.shadowsRadius = 2;
    params.discRadius = 1;
    params.shadowsEnabled = 1;
    // At threshold 0 the black pixels count as dark, so the shadows pass has real work to do
    // beside the NaN pixel.
    params.shadowsThreshold = 0.0f;
    // A NaN luminance passes both the bright and the dark test in setData, so the NaN pixel is in
    // both planes and the passes themselves have to leave it out.
    engine.setData(sdkBuffer(frame));
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.buildShadowsKernel();
    engine.shadowsPass();
    engine.buildDiscKernel();
    engine.discPass();
    for (int32_t i = 0; i < 4 * 4 * 3; ++i) {
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
        EXPECT_EQ(engine.getMaskPlane()[i], 0.0f);
    }
    // The black pixels are dark sources; the NaN pixel is not, so nothing
    // carries NaN into the plane.
    for (int32_t i = 0; i < 4 * 4 * 3; ++i)
        EXPECT_FALSE(std::isnan(engine.getShadowsPlane()[i]));
}

TEST_F(Pass, DiscRadiusZeroTurnsBrightPixelsWhite)
{
    std::vector<Rgba> pixels(5 * 4, {0.1f, 0.1f, 0.1f, 1.0f});
    pixels[1 * 5 + 1] = {2.0f, 1.0f, 0.5f, 1.0f};
    pixels[3 * 5 + 4] = {0.8f, 0.8f, 0.8f, 1.0f};
    host::ImageBuffer frame = makeBuffer(5, 4, pixels);
    load(frame);
    params.discRadius = 0;
    engine.buildDiscKernel();
    engine.discPass();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const bool lit = (x == 1 && y == 1) || (x == 4 && y == 3);
            // The disc result is copied back from the mask into the bright plane, so both hold the
            // same white pixels and the original colours are gone from the bright plane.
            EXPECT_EQ(at(engine.getBrightPlane(), x, y), lit ? white : zero) << x << "," << y;
            EXPECT_EQ(at(engine.getMaskPlane(), x, y), lit ? white : zero);
        }
    expectBox(box(), 1, 4, 1, 3);
    // The peak still comes from the 2.0 that setData saw. The white stamps do not lower it to 1.
    EXPECT_EQ(engine.getPeak(), 2.0f);
}

TEST_F(Pass, DiscRadiusOneStampsSquaresCutAtTheBorder)
{
    std::vector<Rgba> pixels(6 * 5, {0.0f, 0.0f, 0.0f, 1.0f});
    pixels[0 * 6 + 0] = {1.0f, 1.0f, 1.0f, 1.0f};
    pixels[2 * 6 + 3] = {5.0f, 5.0f, 5.0f, 1.0f};
    pixels[3 * 6 + 3] = {5.0f, 5.0f, 5.0f, 1.0f};
    host::ImageBuffer frame = makeBuffer(6, 5, pixels);
    load(frame);
    params.discRadius = 1;
    engine.buildDiscKernel();
    engine.discPass();
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // The source at (0, 0) keeps only x 0 to 1 and y 0 to 1 of its 3 x 3 square. The
            // sources at (3, 2) and (3, 3) cover x 2 to 4 and y 1 to 4, and where their squares
            // overlap the value stays 1 instead of adding up.
            const bool corner = x <= 1 && y <= 1;
            const bool column = x >= 2 && x <= 4 && y >= 1 && y <= 4;
            EXPECT_EQ(at(engine.getMaskPlane(), x, y), corner || column ? white : zero) << x << "," << y;
        }
    expectBox(box(), 0, 4, 0, 4);
}

TEST_F(Pass, DiscBoxShrinksToTheStampedPixels)
{
    // At threshold 0 every black pixel is bright and the box spans the frame,
    // but only the white pixel has a luminance above 0.
    host::ImageBuffer frame = onePixel(6, 6, 4, 2, {1.0f, 1.0f, 1.0f, 1.0f});
    load(frame);
    params.lightsThreshold = 0.0f;
    // The threshold is applied while the frame is read, so the new value needs another setData
    // before the box can change.
    engine.setData(sdkBuffer(frame));
    expectBox(box(), 0, 5, 0, 5);
    params.discRadius = 0;
    engine.buildDiscKernel();
    engine.discPass();
    expectBox(box(), 4, 4, 2, 2);
}

TEST_F(Pass, DiscThenLightsWithNothingBrightScattersNothing)
{
    host::ImageBuffer frame = fillBuffer(5, 5, 4, {0.2f, 0.2f, 0.2f, 1.0f});
    load(frame);
    params.discRadius = 2;
    params.lightsRadius = 2;
    engine.buildDiscKernel();
    engine.discPass();
    // This is the empty box: minimum 5, maximum 0. lightsPass has to take it as no sources, not as
    // a range to walk.
    expectBox(box(), 5, 0, 5, 0);
    engine.buildLightsKernel();
    engine.lightsPass();
    for (int32_t i = 0; i < 5 * 5 * 3; ++i)
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
}

TEST_F(Pass, DiscThenLightsSpreadsWhite)
{
    host::ImageBuffer frame = onePixel(5, 5, 2, 2, {8.0f, 0.0f, 4.0f, 1.0f});
    load(frame);
    params.discRadius = 0;
    params.lightsRadius = 0;
    engine.buildDiscKernel();
    engine.discPass();
    engine.buildLightsKernel();
    engine.lightsPass();
    // The disc has turned {8, 0, 4} into white, so a quarter of 1 arrives in each channel. Without
    // the disc the result would be {2, 0, 1}.
    EXPECT_EQ(at(engine.getLightsPlane(), 2, 2), (Rgb{0.25f, 0.25f, 0.25f}));
}

struct ShadowCase {
    const char* name;
    Rgba colour;
    float threshold;
    Rgb expected; // the pixel's own shadows value at radius 0
};

class ShadowsPass : public ::testing::TestWithParam<ShadowCase> {};

// A dark pixel takes weight times (1 - channel) away from a plane that starts at 1. With the
// radius 0 weight of 0.25, a channel of 0.5 gives 1 - 0.25 * 0.5 = 0.875.
TEST_P(ShadowsPass, RadiusZeroDarkensThePixelByAQuarterOfItsDarkness)
{
    const ShadowCase c = GetParam();
    GlareMachine engine;
    engine.init(3, 3, 1);
    GlareParams& p = engine.getParams();
    p.shadowsEnabled = 1;
    p.shadowsThreshold = c.threshold;
    p.shadowsRadius = 0;
    host::ImageBuffer frame = fillBuffer(3, 3, 4, {1.0f, 1.0f, 1.0f, 1.0f});
    std::memcpy(frame.pixel(1, 2), c.colour.data(), sizeof(Rgba));
    engine.setData(sdkBuffer(frame));
    engine.buildShadowsKernel();
    engine.shadowsPass();
    // The white neighbours stay at exactly 1, which also shows that radius 0 does not reach them.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(planeAt(engine, engine.getShadowsPlane(), x, y), (x == 1 && y == 2 ? c.expected : white));
}

// Darkness is taken per channel and not clamped: 2.0 has darkness -1 and raises its channel to
// 1.25, while the two zero channels fall to 0.75. In the last case black has luminance 0, above
// the threshold of -1, so it is no source. The generated names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Pixels, ShadowsPass,
    ::testing::Values(ShadowCase{"Black", {0.0f, 0.0f, 0.0f, 1.0f}, 0.5f, {0.75f, 0.75f, 0.75f}},
                      ShadowCase{"Colour", {0.5f, 0.25f, 0.0f, 1.0f}, 0.5f, {0.875f, 0.8125f, 0.75f}},
                      ShadowCase{"AboveOneRaises", {2.0f, 0.0f, 0.0f, 1.0f}, 0.75f, {1.25f, 0.75f, 0.75f}},
                      ShadowCase{"AboveThresholdIsWhite", {0.0f, 0.0f, 0.0f, 1.0f}, -1.0f, {1.0f, 1.0f, 1.0f}}),
    [](const ::testing::TestParamInfo<ShadowCase>& info) { return info.param.name; });

// Each channel of -3 has a darkness of 4. From the centre (4, 4), radius 4 spans exactly the 9 x 9
// frame, so no weight is lost at the border, and the sum exceeds 1. The plane is not clamped at 0,
// so readers must expect negative values.
TEST_F(Pass, ManyDarkPixelsCanDriveTheShadowsBelowZero)
{
    host::ImageBuffer frame = fillBuffer(9, 9, 4, {-3.0f, -3.0f, -3.0f, 1.0f});
    load(frame);
    params.shadowsEnabled = 1;
    params.shadowsThreshold = 0.5f;
    params.shadowsRadius = 4;
    engine.setData(sdkBuffer(frame));
    engine.buildShadowsKernel();
    engine.shadowsPass();
    EXPECT_LT(at(engine.getShadowsPlane(), 4, 4)[0], 0.0f);
}

// A pass whose kernel or planes are not there leaves every plane as it was.
TEST_F(Pass, PassesWithoutTheirKernelDoNothing)
{
    host::ImageBuffer frame = onePixel(5, 5, 2, 2, {0.0f, 4.0f, 4.0f, 1.0f});
    load(frame);
    params.shadowsEnabled = 1;
    params.shadowsThreshold = 0.5f;
    engine.setData(sdkBuffer(frame));
    // 75 floats are 5 * 5 pixels of three channels. The copy shows whether discPass wrote its mask
    // back.
    const std::vector<float> bright(engine.getBrightPlane(), engine.getBrightPlane() + 75);

    // Never built, then built too small for the radius.
    for (int round = 0; round < 2; ++round) {
        params.lightsRadius = params.shadowsRadius = params.discRadius = 1;
        if (round == 1) {
            engine.buildLightsKernel();
            engine.buildShadowsKernel();
            engine.buildDiscKernel();
        }
        // In the second round the kernels fit radius 1 but the passes are asked for 3. Reading on
        // would run past the kernel's rows, so a pass must compare the radius with what was built.
        params.lightsRadius = params.shadowsRadius = params.discRadius = round == 1 ? 3 : 1;
        engine.discPass();
        engine.lightsPass();
        engine.shadowsPass();
        for (int32_t i = 0; i < 75; ++i) {
            EXPECT_EQ(engine.getBrightPlane()[i], bright[static_cast<std::size_t>(i)]);
            EXPECT_EQ(engine.getMaskPlane()[i], 0.0f);
            EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
            EXPECT_EQ(engine.getShadowsPlane()[i], 1.0f);
        }
    }
}

TEST_F(Pass, PassesWithoutTheirScratchDoNothing)
{
    // Each pass takes one block from the host for its list of sources; when
    // the host cannot give it, the pass leaves every plane as it was.
    host::ImageBuffer frame = onePixel(5, 5, 2, 2, {0.0f, 4.0f, 4.0f, 1.0f});
    load(frame);
    params.shadowsEnabled = 1;
    params.shadowsThreshold = 0.5f;
    params.lightsRadius = params.shadowsRadius = params.discRadius = 1;
    engine.setData(sdkBuffer(frame));
    // The kernels must exist before the failures are set up: their blocks carry the same label as
    // the scratch lists, so a build inside a guard would meet the failure instead.
    engine.buildLightsKernel();
    engine.buildShadowsKernel();
    engine.buildDiscKernel();
    const std::vector<float> bright(engine.getBrightPlane(), engine.getBrightPlane() + 75);
    const BrightBox before = box();
    {
        // Each guard has its own scope, so the failure it sets up is over before the next pass
        // runs.
        FailAt discScratch("GlareMachine_process", 0);
        engine.discPass();
    }
    {
        FailAt lightsScratch("GlareMachine_process", 0);
        engine.lightsPass();
    }
    {
        FailAt shadowsScratch("GlareMachine_process", 0);
        engine.shadowsPass();
    }
    for (int32_t i = 0; i < 75; ++i) {
        EXPECT_EQ(engine.getBrightPlane()[i], bright[static_cast<std::size_t>(i)]);
        EXPECT_EQ(engine.getMaskPlane()[i], 0.0f);
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
        EXPECT_EQ(engine.getShadowsPlane()[i], 1.0f);
    }
    expectBox(box(), before.minX, before.maxX, before.minY, before.maxY);
    // Nine live blocks also mean that no pass left a source list behind.
    EXPECT_EQ(liveBlocks("GlareMachine_process"), 3 * 3); // the three kernels: a table and two rows each
}

TEST_F(Pass, NegativeRadiiDoNothing)
{
    host::ImageBuffer frame = onePixel(4, 4, 1, 1, {3.0f, 3.0f, 3.0f, 1.0f});
    load(frame);
    params.shadowsEnabled = 1;
    params.shadowsThreshold = 2.0f;
    engine.setData(sdkBuffer(frame));
    params.lightsRadius = params.shadowsRadius = params.discRadius = 2;
    engine.buildLightsKernel();
    engine.buildShadowsKernel();
    engine.buildDiscKernel();
    // The kernels are already built for radius 2, so only the sign of the radius stands between
    // the passes and a usable table.
    params.lightsRadius = params.shadowsRadius = params.discRadius = -2;
    engine.lightsPass();
    engine.shadowsPass();
    engine.discPass();
    for (int32_t i = 0; i < 4 * 4 * 3; ++i) {
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
        EXPECT_EQ(engine.getShadowsPlane()[i], 1.0f);
    }
    // The copy-back of an empty mask clears the bright pass and its box.
    expectBox(box(), 4, 0, 4, 0);
}

TEST_F(Pass, ShadowsPassWithoutShadowPlanesDoesNothing)
{
    // Sizes the engine without shadow planes although shadowsEnabled is set below. Both setData
    // and shadowsPass have to cope with the null planes.
    engine.init(4, 4, 0);
    host::ImageBuffer frame = fillBuffer(4, 4, 4, {0.0f, 0.0f, 0.0f, 1.0f});
    params.shadowsEnabled = 1;
    params.shadowsThreshold = 0.5f;
    params.shadowsRadius = 2;
    engine.setData(sdkBuffer(frame));
    engine.buildShadowsKernel();
    engine.shadowsPass();
    EXPECT_EQ(engine.getShadowsPlane(), nullptr);
}

TEST_F(Pass, LightsPassIgnoresABoxFromAnotherSize)
{
    host::ImageBuffer big = onePixel(9, 9, 8, 8, {2.0f, 2.0f, 2.0f, 1.0f});
    load(big);
    // No setData follows this init, so the last bright pixel was found at (8, 8), far outside the
    // new 3 x 3 planes. A pass that trusted those coordinates would read out of bounds.
    engine.init(3, 3, 0);
    params.lightsRadius = 1;
    engine.buildLightsKernel();
    engine.lightsPass();
    for (int32_t i = 0; i < 3 * 3 * 3; ++i)
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
}

} // namespace
} // namespace enginetest
