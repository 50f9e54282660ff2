// Sizing, addressing, luminance, teardown and the unsized engine.
#include "EngineTestSupport.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace enginetest {
namespace {

// The seven planes an engine can hold, in a fixed order. A plane the engine does not have is
// listed as null, so callers must check before reading through an entry.
std::vector<const float*> allPlanes(const GlareMachine& engine)
{
    return {engine.getSourcePlane(), engine.getResultPlane(), engine.getMaskPlane(),   engine.getBrightPlane(),
            engine.getLightsPlane(), engine.getDarkPlane(),   engine.getShadowsPlane()};
}

void expectNoPlanes(const GlareMachine& engine)
{
    for (const float* plane : allPlanes(engine))
        EXPECT_EQ(plane, nullptr);
}

TEST(EngineState, ConstructionHoldsTheInitialSettingsAndNothingElse)
{
    // Counted before the engine exists, so the equality at the end shows that construction itself
    // keeps no block, whatever was live already.
    const int64_t before = liveEngineBlocks();
    GlareMachine engine;
    EXPECT_EQ(engine.getWidth(), 0);
    EXPECT_EQ(engine.getHeight(), 0);
    const GlareParams& p = engine.getParams();
    EXPECT_EQ(p.lightsRadius, 5);
    EXPECT_EQ(p.lightsThreshold, 0.75f);
    EXPECT_EQ(p.lightsStrength, 1.0f);
    EXPECT_EQ(p.lightsEnabled, 0);
    EXPECT_EQ(p.discEnabled, 0);
    EXPECT_EQ(p.discRadius, 0);
    EXPECT_EQ(p.shadowsEnabled, 0);
    EXPECT_EQ(p.shadowsRadius, 0);
    EXPECT_EQ(p.shadowsThreshold, 0.0f);
    EXPECT_EQ(p.shadowsStrength, 0.0f);
    expectNoPlanes(engine);
    EXPECT_EQ(engine.getLightsKernel(), nullptr);
    EXPECT_EQ(engine.getShadowsKernel(), nullptr);
    EXPECT_EQ(engine.getDiscKernel(), nullptr);
    EXPECT_EQ(engine.getLightsKernelSize(), 0);
    EXPECT_EQ(engine.getShadowsKernelSize(), 0);
    EXPECT_EQ(engine.getDiscKernelSize(), 0);
    EXPECT_EQ(liveEngineBlocks(), before);
}

// Also shows that getParams() hands out the engine's own settings: a write through one call is
// seen by the next.
TEST(EngineState, ParamsAreFourByteFields)
{
    static_assert(sizeof(GlareParams) == 68, "seventeen 4-byte fields");
    static_assert(sizeof(BrightBox) == 16, "four 32-bit bounds");
    GlareMachine engine;
    engine.getParams().shadowsStrength = 0.5f;
    EXPECT_EQ(engine.getParams().shadowsStrength, 0.5f);
}

// The index is (x * height + y) * 3. With width 4 and height 7, one step in x moves 21 floats and
// the last pixel lands at (21 + 6) * 3 = 81. The unequal sides matter: a mix-up of width and
// height would give other numbers.
TEST(EngineState, PlaneIndexIsColumnMajor)
{
    GlareMachine engine;
    engine.init(4, 7, 0);
    EXPECT_EQ(engine.planeIndex(0, 0), 0);
    EXPECT_EQ(engine.planeIndex(0, 1), 3);
    EXPECT_EQ(engine.planeIndex(1, 0), 3 * 7);
    EXPECT_EQ(engine.planeIndex(3, 6), (3 * 7 + 6) * 3);
}

TEST(EngineState, LuminanceIsRoundedFromDouble)
{
    struct Case {
        Rgb colour;
        float expected;
    };
    // The weights are 0.3, 0.6 and 0.1, so {2, 1, 0.5} gives 0.6 + 0.6 + 0.05 = 1.25. The results
    // are compared by their bits, so an error in the last place fails too.
    const Case cases[] = {
        {{1.0f, 1.0f, 1.0f}, 1.0f},
        {{0.5f, 0.5f, 0.5f}, 0.5f},
        {{2.0f, 1.0f, 0.5f}, 1.25f},
        {{0.75f, 0.75f, 0.75f}, 0.75f},
        {{1.0f, 0.0f, 0.0f}, 0.300000012f},
        {{0.0f, 1.0f, 0.0f}, 0.600000024f},
        {{0.0f, 0.0f, 1.0f}, 0.100000001f},
        {{2.0f, 0.0f, 0.0f}, 0.6f},
        {{-1.0f, 0.0f, 0.0f}, -0.300000012f},
        // Rounds differently if B is added first, or if the sum is taken in float.
        {{2.28312612f, 2.875f, 0.875f}, 2.49743772f},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameBits(GlareMachine::luminance(c.colour[0], c.colour[1], c.colour[2]), c.expected))
            << c.colour[0] << " " << c.colour[1] << " " << c.colour[2];

    // Infinities of opposite sign sum to NaN. NaN has many bit patterns and equals nothing, hence
    // isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(GlareMachine::luminance(NAN, 0.0f, 0.0f)));
    EXPECT_TRUE(std::isnan(GlareMachine::luminance(INFINITY, -INFINITY, 0.0f)));
    EXPECT_EQ(GlareMachine::luminance(INFINITY, 0.0f, 0.0f), INFINITY);
}

TEST(EngineState, InitAllocatesZeroFilledPlanes)
{
    struct Case {
        int32_t withShadows;
        int64_t blocks;
    };
    // Any nonzero flag asks for the shadow planes, so -3 must give seven blocks just as 1 does.
    for (const Case c : {Case{0, 5}, Case{1, 7}, Case{-3, 7}}) {
        const int64_t before = liveBlocks("GlareMachine");
        {
            GlareMachine engine;
            engine.init(5, 3, c.withShadows);
            EXPECT_EQ(engine.getWidth(), 5);
            EXPECT_EQ(engine.getHeight(), 3);
            EXPECT_EQ(liveBlocks("GlareMachine") - before, c.blocks);
            // Three 4-byte floats per pixel make 12 bytes, so a 5 x 3 plane takes 180: 900 for
            // five planes, 1260 for seven. This is a total and not a difference, so no other
            // engine may hold planes while the test runs.
            EXPECT_EQ(host::ledger().stats("GlareMachine").liveBytes, 12 * 5 * 3 * c.blocks);
            for (const float* plane : allPlanes(engine)) {
                // Without shadows the dark and shadows planes are the two that stay null.
                if (!c.withShadows && (plane == engine.getDarkPlane() || plane == engine.getShadowsPlane())) {
                    EXPECT_EQ(plane, nullptr);
                    continue;
                }
                // The assertion ends the test here, before the loop below could read through a
                // null plane.
                ASSERT_NE(plane, nullptr);
                for (int32_t i = 0; i < 5 * 3 * 3; ++i)
                    EXPECT_EQ(plane[i], 0.0f);
            }
        }
        EXPECT_EQ(liveBlocks("GlareMachine"), before);
    }
}

// A second init replaces the set of planes instead of adding to it: seven blocks go down to five.
TEST(EngineState, InitWithoutShadowsDropsTheShadowPlanes)
{
    GlareMachine engine;
    engine.init(4, 4, 1);
    ASSERT_NE(engine.getShadowsPlane(), nullptr);
    engine.init(4, 4, 0);
    EXPECT_EQ(engine.getDarkPlane(), nullptr);
    EXPECT_EQ(engine.getShadowsPlane(), nullptr);
    EXPECT_EQ(liveBlocks("GlareMachine"), 5);
}

TEST(EngineState, InitTwiceDiscardsTheFrame)
{
    GlareMachine engine;
    engine.init(3, 2, 1);
    engine.getParams().shadowsEnabled = 1;
    host::ImageBuffer frame = fillBuffer(3, 2, 4, {2.0f, 0.5f, 0.25f, 1.0f});
    engine.setData(sdkBuffer(frame));
    engine.combine();
    // Proves that the frame reached the planes. Otherwise the zeros checked below could simply be
    // left from the first init.
    ASSERT_EQ(engine.getSourcePlane()[0], 2.0f);

    // The size and flag are the same as before, so an init that kept matching planes without
    // clearing them would fail here.
    engine.init(3, 2, 1);
    for (const float* plane : allPlanes(engine))
        for (int32_t i = 0; i < 3 * 2 * 3; ++i)
            EXPECT_EQ(plane[i], 0.0f);
}

TEST(EngineState, ReleaseAllKeepsTheSizeAndFreesEverything)
{
    GlareMachine engine;
    engine.init(6, 5, 1);
    // The disc and shadow radii start at 0, so they are set before their kernels are built; the
    // lights radius already starts at 5.
    engine.getParams().discRadius = 2;
    engine.getParams().shadowsRadius = 3;
    engine.buildLightsKernel();
    engine.buildShadowsKernel();
    engine.buildDiscKernel();
    ASSERT_GT(liveEngineBlocks(), 0);

    engine.releaseAll();
    EXPECT_EQ(liveEngineBlocks(), 0);
    // The size outlives the planes, so a nonzero width does not prove that there are planes to
    // read.
    EXPECT_EQ(engine.getWidth(), 6);
    EXPECT_EQ(engine.getHeight(), 5);
    expectNoPlanes(engine);
    EXPECT_EQ(engine.getLightsKernel(), nullptr);
    EXPECT_EQ(engine.getShadowsKernelSize(), 0);
    EXPECT_EQ(engine.getDiscKernelSize(), 0);

    // Releasing twice is allowed, and init afterwards brings the engine back with fresh zeroed
    // planes.
    engine.releaseAll();
    engine.init(2, 2, 0);
    EXPECT_EQ(liveBlocks("GlareMachine"), 5);
    EXPECT_EQ(engine.getSourcePlane()[0], 0.0f);
}

// The inner scope ends the engine's life before the last count. The check inside it makes sure
// there was something to free.
TEST(EngineState, DestructionFreesPlanesAndKernels)
{
    {
        GlareMachine engine;
        engine.init(7, 3, 1);
        engine.getParams().discRadius = 1;
        engine.getParams().shadowsRadius = 2;
        engine.buildLightsKernel();
        engine.buildShadowsKernel();
        engine.buildDiscKernel();
        host::ImageBuffer frame = fillBuffer(7, 3, 3, {1.0f, 1.0f, 1.0f, 0.0f});
        engine.setData(sdkBuffer(frame));
        ASSERT_GT(liveEngineBlocks(), 0);
    }
    EXPECT_EQ(liveEngineBlocks(), 0);
}

// Runs a whole frame on the engine, as the node does, into `sink`.
void runFrame(GlareMachine& engine, host::ImageBuffer& source, host::ImageBuffer& sink)
{
    // Every effect is switched on, so that a frame which changes nothing does so because of the
    // engine's state and not its settings.
    GlareParams& p = engine.getParams();
    p.lightsEnabled = 1;
    p.discEnabled = 1;
    p.discRadius = 1;
    p.shadowsEnabled = 1;
    p.shadowsRadius = 1;
    p.shadowsThreshold = 0.5f;
    p.lightsThreshold = 0.5f;
    // The order matters: setData comes first, each kernel is built just before the pass that uses
    // it, and combine follows the passes. All three outputs go to the same sink, so one look at
    // the sink covers them all.
    engine.setData(sdkBuffer(source));
    engine.buildDiscKernel();
    engine.discPass();
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.buildShadowsKernel();
    engine.shadowsPass();
    engine.combine();
    engine.getLights(sdkBuffer(sink));
    engine.getShadows(sdkBuffer(sink));
    engine.getResult(sdkBuffer(sink));
}

// The engine counts as unsized after these; a frame run on it then allocates
// no row buffer and changes no sink.
struct UnsizedCase {
    // Becomes the suffix of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    int32_t width;
    int32_t height;
};

class RefusedSize : public ::testing::TestWithParam<UnsizedCase> {};

TEST_P(RefusedSize, LeavesTheEngineUnsized)
{
    const UnsizedCase c = GetParam();
    GlareMachine engine;
    // Starts from a working engine, so the test also shows that a refused size drops the old size
    // and planes.
    engine.init(4, 4, 1);
    const int64_t served = servedBlocks("GlareMachine");
    engine.init(c.width, c.height, 1);
    EXPECT_EQ(engine.getWidth(), 0);
    EXPECT_EQ(engine.getHeight(), 0);
    expectNoPlanes(engine);
    // Served blocks count requests over time, live blocks what is still held. Together they show
    // that the size is refused before any plane is requested and that the old planes are freed.
    EXPECT_EQ(servedBlocks("GlareMachine"), served);
    EXPECT_EQ(liveBlocks("GlareMachine"), 0);

    host::ImageBuffer source = fillBuffer(4, 4, 4, {2.0f, 2.0f, 2.0f, 0.5f});
    host::ImageBuffer sink = fillBuffer(4, 4, 4, {0.25f, 0.25f, 0.25f, 0.5f});
    const int64_t rows = servedBlocks("GlareMachine_setData") + servedBlocks("GlareMachine_getData");
    runFrame(engine, source, sink);
    EXPECT_EQ(servedBlocks("GlareMachine_setData") + servedBlocks("GlareMachine_getData"), rows);
    EXPECT_EQ(sink.pixel(0, 0)[0], 0.25f);
}

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();

// The large sizes overflow a signed 32-bit count at different points. 46341 * 46341 = 2147488281
// is too many pixels already. 715827883 pixels fit, but times 3 they make 2147483649 floats, two
// above the maximum, while 715827882 would still fit. Two negative sides have a positive product,
// so testing the product alone would not catch them.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSize,
                         ::testing::Values(UnsizedCase{"NegativeWidth", -1, 4}, UnsizedCase{"NegativeHeight", 4, -1},
                                           UnsizedCase{"BothNegative", std::numeric_limits<int32_t>::min(), -5},
                                           UnsizedCase{"SquareTooLarge", 46341, 46341},
                                           UnsizedCase{"OneTooMany", 1, 715827883},
                                           UnsizedCase{"WidestRow", int32Max, 1},
                                           UnsizedCase{"LargestBoth", int32Max, int32Max}),
                         [](const ::testing::TestParamInfo<UnsizedCase>& info) { return info.param.name; });

// Covers two ways to have no planes: never sized, and released. The released engine still reports
// 4 x 4, so there the frame has to be stopped by the missing planes and not by a zero size.
TEST(EngineState, UnsizedEnginesDoNothing)
{
    host::ImageBuffer source = fillBuffer(4, 4, 4, {2.0f, 2.0f, 2.0f, 0.5f});
    host::ImageBuffer sink = fillBuffer(4, 4, 4, {0.25f, 0.25f, 0.25f, 0.5f});

    GlareMachine fresh;
    runFrame(fresh, source, sink);

    GlareMachine released;
    released.init(4, 4, 1);
    released.releaseAll();
    const int64_t rows = servedBlocks("GlareMachine_setData") + servedBlocks("GlareMachine_getData");
    runFrame(released, source, sink);
    EXPECT_EQ(servedBlocks("GlareMachine_setData") + servedBlocks("GlareMachine_getData"), rows);

    // Checks the sink after both runs at once, alpha included, since both wrote to the same one.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            for (int32_t c = 0; c < 4; ++c)
                EXPECT_EQ(sink.pixel(x, y)[c], c == 3 ? 0.5f : 0.25f);
}

// A zero side is accepted and kept as given, unlike a negative one, which resets both sides to 0.
TEST(EngineState, FramesWithoutPixelsDoNothing)
{
    for (const auto size : {std::array<int32_t, 2>{0, 0}, {0, 3}, {3, 0}}) {
        GlareMachine engine;
        engine.init(size[0], size[1], 1);
        EXPECT_EQ(engine.getWidth(), size[0]);
        EXPECT_EQ(engine.getHeight(), size[1]);
        // Only the bright box is reset, which is empty for every size without pixels.
        engine.getParams().lightsStrength = 3.0f;
        host::ImageBuffer source = fillBuffer(4, 4, 4, {2.0f, 2.0f, 2.0f, 0.5f});
        host::ImageBuffer sink = fillBuffer(4, 4, 4, {0.25f, 0.25f, 0.25f, 0.5f});
        runFrame(engine, source, sink);
        // With no pixels to raise it, the peak is the lights strength, here 3, and the inverse
        // follows as 1/3.
        EXPECT_EQ(engine.getPeak(), 3.0f);
        EXPECT_EQ(engine.getInversePeak(), 1.0f / 3.0f);
        EXPECT_EQ(sink.pixel(0, 0)[0], 0.25f);
    }
    // Each engine died at the end of its loop turn, so the kernels built by runFrame must be gone
    // as well.
    EXPECT_EQ(liveEngineBlocks(), 0);
}

// Fails the index-th plane allocation of an engine that had planes before.
class PlaneAllocationFailure : public ::testing::TestWithParam<int> {};

TEST_P(PlaneAllocationFailure, LeavesTheEngineUnsizedWithoutLeaks)
{
    GlareMachine engine;
    engine.init(3, 3, 1);
    {
        // Lives only in this inner scope, so the later init is served normally.
        FailAt failure("GlareMachine", GetParam());
        engine.init(5, 4, 1);
    }
    // A failure halfway leaves neither the old 3 x 3 frame nor part of the new one: the size is 0
    // and no plane stays live.
    EXPECT_EQ(engine.getWidth(), 0);
    EXPECT_EQ(engine.getHeight(), 0);
    expectNoPlanes(engine);
    EXPECT_EQ(liveBlocks("GlareMachine"), 0);

    host::ImageBuffer source = fillBuffer(5, 4, 4, {2.0f, 0.0f, 0.0f, 1.0f});
    host::ImageBuffer sink = fillBuffer(5, 4, 4, {0.25f, 0.25f, 0.25f, 0.5f});
    runFrame(engine, source, sink);
    EXPECT_EQ(sink.pixel(4, 3)[0], 0.25f);

    // The failure does not stick: the same size succeeds on the same engine once memory is served
    // again.
    engine.init(5, 4, 1);
    EXPECT_EQ(liveBlocks("GlareMachine"), 7);
}

// The end of the range is excluded, so the indices are 0 to 6, one for each of the seven planes.
INSTANTIATE_TEST_SUITE_P(EachPlane, PlaneAllocationFailure, ::testing::Range(0, 7));

} // namespace
} // namespace enginetest
