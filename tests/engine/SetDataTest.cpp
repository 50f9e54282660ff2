// Frame input: classification, bright box, peak, and what setData leaves alone.
#include "EngineTestSupport.h"
#include "host/services/Bitmaps.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace enginetest {
namespace {

// Checks what one setData call makes of a frame: the source copy, the bright and dark planes, the
// bright box and the peak with its inverse. It also checks what setData resets for the next frame,
// and what stays untouched when the source is missing or the row buffer cannot be allocated. The
// parameters must be set before setData, since it applies them while reading. Two tables of cases
// drive the classification and peak tests, and the single tests after them cover the box, resets,
// source formats and failures.
struct ClassCase {
    const char* name;
    Rgba colour;
    float lightsThreshold;
    float shadowsThreshold;
    bool bright;
    bool dark;
};

class Classification : public ::testing::TestWithParam<ClassCase> {};

// The two tests are independent, so a pixel can be bright, dark, both or neither. A pixel that
// fails a test is replaced by that plane's neutral value, 0 in the bright plane and 1 in the dark
// plane.
TEST_P(Classification, SortsThePixelIntoTheBrightAndDarkPasses)
{
    const ClassCase c = GetParam();
    GlareMachine engine;
    engine.init(3, 2, 1);
    GlareParams& p = engine.getParams();
    p.lightsThreshold = c.lightsThreshold;
    p.shadowsThreshold = c.shadowsThreshold;
    // The dark plane is filled only while shadows are enabled, and it exists only because init was
    // given 1 above.
    p.shadowsEnabled = 1;
    host::ImageBuffer frame = onePixel(3, 2, 1, 1, c.colour);
    engine.setData(sdkBuffer(frame));

    const Rgb source = planeAt(engine, engine.getSourcePlane(), 1, 1);
    const Rgb bright = planeAt(engine, engine.getBrightPlane(), 1, 1);
    const Rgb dark = planeAt(engine, engine.getDarkPlane(), 1, 1);
    for (int ch = 0; ch < 3; ++ch) {
        // Bits are compared because NaN never equals itself, and a plain comparison would fail on
        // a correct copy.
        EXPECT_TRUE(sameBits(source[ch], c.colour[ch]));
        EXPECT_TRUE(sameBits(bright[ch], c.bright ? c.colour[ch] : 0.0f)) << "channel " << ch;
        EXPECT_TRUE(sameBits(dark[ch], c.dark ? c.colour[ch] : 1.0f)) << "channel " << ch;
        // setData also puts the planes that the passes add to back to their start: 0 for lights
        // and mask, 1 for shadows.
        EXPECT_EQ(planeAt(engine, engine.getLightsPlane(), 1, 1)[ch], 0.0f);
        EXPECT_EQ(planeAt(engine, engine.getMaskPlane(), 1, 1)[ch], 0.0f);
        EXPECT_EQ(planeAt(engine, engine.getShadowsPlane(), 1, 1)[ch], 1.0f);
    }
    const BrightBox box = engine.getBrightBox();
    // The black pixels around it are bright too at thresholds of 0 and below.
    if (c.bright && c.lightsThreshold > 0.0f) {
        EXPECT_EQ(box.minX, 1);
        EXPECT_EQ(box.maxX, 1);
        EXPECT_EQ(box.minY, 1);
        EXPECT_EQ(box.maxY, 1);
    }
}

// Both thresholds are inclusive: grey 0.75 at 0.75 and 0.75 is bright and dark. The test uses
// luminance, not the largest channel, so red 2.0 counts as 0.6 and is dim at 0.75, yet passes both
// tests at 0.6. NaN passes both, so bright has to mean not below the threshold, and dark not above
// it. A grey of -1 lies above both -2 and -3, which makes it bright but not dark.
INSTANTIATE_TEST_SUITE_P(
    Pixels, Classification,
    ::testing::Values(ClassCase{"GreyAtBothThresholds", {0.75f, 0.75f, 0.75f, 1.0f}, 0.75f, 0.75f, true, true},
                      ClassCase{"GreyBetween", {0.5f, 0.5f, 0.5f, 1.0f}, 0.75f, 0.25f, false, false},
                      ClassCase{"StrongRedIsDim", {2.0f, 0.0f, 0.0f, 1.0f}, 0.75f, 0.5f, false, false},
                      ClassCase{"StrongRedAtItsLuminance", {2.0f, 0.0f, 0.0f, 1.0f}, 0.6f, 0.6f, true, true},
                      ClassCase{"NaNIsBrightAndDark", {NAN, 0.5f, 0.5f, 1.0f}, 0.75f, 0.25f, true, true},
                      ClassCase{"InfinityIsBright", {INFINITY, 0.0f, 0.0f, 1.0f}, 0.75f, 0.25f, true, false},
                      ClassCase{
                          "NegativeBelowNegativeThreshold", {-1.0f, -1.0f, -1.0f, 1.0f}, -2.0f, -3.0f, true, false},
                      ClassCase{"BlackAtZeroThreshold", {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 0.0f, true, true}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

struct PeakCase {
    const char* name;
    std::vector<Rgba> pixels; // a 2 x 2 frame
    float strength;
    float peak;
    float inversePeak;
};

class Peak : public ::testing::TestWithParam<PeakCase> {};

// The largest finite channel among the bright pixels, taken as at least 1, is multiplied by the
// strength, and the inverse is 1 divided by that. With channels up to 2 and strength 2 the peak is
// 4 and the inverse 0.25.
TEST_P(Peak, IsTheLargestBrightChannelTimesTheStrength)
{
    const PeakCase& c = GetParam();
    GlareMachine engine;
    engine.init(2, 2, 0);
    engine.getParams().lightsStrength = c.strength;
    host::ImageBuffer frame = makeBuffer(2, 2, c.pixels);
    engine.setData(sdkBuffer(frame));
    // NaN results can differ in sign and payload bits, so they are tested as NaN and not against a
    // bit pattern.
    if (std::isnan(c.peak)) {
        EXPECT_TRUE(std::isnan(engine.getPeak()));
        EXPECT_TRUE(std::isnan(engine.getInversePeak()));
        return;
    }
    EXPECT_TRUE(sameBits(engine.getPeak(), c.peak)) << engine.getPeak();
    EXPECT_TRUE(sameBits(engine.getInversePeak(), c.inversePeak)) << engine.getInversePeak();
}

const Rgba black{0.0f, 0.0f, 0.0f, 1.0f};

// In the first case red 2.0 is not bright, so it leaves the peak at 1. A strength of 0.5 does not
// lower the peak: a largest channel of 3 stays 3, not 1.5. NaN and infinite channels are passed
// over one by one while the rest of their pixel still counts, so {NaN, 5, 0} gives 5, and
// {infinity, 3, -infinity} at strength 2 gives 6. A NaN strength does carry through to both
// results.
INSTANTIATE_TEST_SUITE_P(
    Frames, Peak,
    ::testing::Values(
        PeakCase{"NoBrightPixel", {black, black, black, {2.0f, 0.0f, 0.0f, 1.0f}}, 1.0f, 1.0f, 1.0f},
        PeakCase{"NoBrightPixelStrong", {black, black, black, black}, 2.5f, 2.5f, 1.0f / 2.5f},
        PeakCase{"BrightWithinOne", {{1.0f, 0.8f, 0.9f, 1.0f}, black, black, black}, 1.0f, 1.0f, 1.0f},
        PeakCase{"ThreeWeakStrength",
                 {{3.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 1.0f, 1.0f}, black, black},
                 0.5f,
                 3.0f,
                 1.0f / 3.0f},
        PeakCase{"TwoStrengthTwo", {black, {1.0f, 1.0f, 2.0f, 1.0f}, black, black}, 2.0f, 4.0f, 0.25f},
        PeakCase{"NaNChannelNeverRaises", {{NAN, 0.5f, 0.5f, 1.0f}, black, black, black}, 1.0f, 1.0f, 1.0f},
        PeakCase{"OtherChannelsOfNaNPixel", {{NAN, 5.0f, 0.0f, 1.0f}, black, black, black}, 1.0f, 5.0f, 0.2f},
        PeakCase{"InfiniteChannelNeverRaises", {{INFINITY, 1.0f, 1.0f, 1.0f}, black, black, black}, 1.0f, 1.0f, 1.0f},
        PeakCase{"FiniteChannelsBesideInfinity",
                 {{INFINITY, 3.0f, -INFINITY, 1.0f}, {1.5f, INFINITY, 1.0f, 1.0f}, black, black},
                 2.0f,
                 6.0f,
                 1.0f / 6.0f},
        PeakCase{"NaNStrength", {black, black, black, black}, NAN, NAN, NAN}),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return info.param.name; });

TEST(SetData, BrightBoxBoundsTheBrightPixels)
{
    GlareMachine engine;
    engine.init(6, 5, 0);
    host::ImageBuffer none = fillBuffer(6, 5, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    engine.setData(sdkBuffer(none));
    BrightBox box = engine.getBrightBox();
    // With nothing bright the box keeps its starting values, minimum at the width or height and
    // maximum at 0, so a loop from minimum to maximum runs zero times.
    EXPECT_EQ(box.minX, 6);
    EXPECT_EQ(box.maxX, 0);
    EXPECT_EQ(box.minY, 5);
    EXPECT_EQ(box.maxY, 0);
    for (int32_t i = 0; i < 6 * 5 * 3; ++i)
        EXPECT_EQ(engine.getBrightPlane()[i], 0.0f);

    host::ImageBuffer two = onePixel(6, 5, 4, 1, {1.0f, 1.0f, 1.0f, 1.0f});
    // The bright pixels (4, 1) and (2, 3) lie on opposite corners, so each one sets one end of
    // both ranges: x 2 to 4 and y 1 to 3.
    std::memcpy(two.pixel(2, 3), Rgba{0.8f, 0.8f, 0.8f, 1.0f}.data(), sizeof(Rgba));
    engine.setData(sdkBuffer(two));
    box = engine.getBrightBox();
    EXPECT_EQ(box.minX, 2);
    EXPECT_EQ(box.maxX, 4);
    EXPECT_EQ(box.minY, 1);
    EXPECT_EQ(box.maxY, 3);
}

TEST(SetData, ShadowsOffResetsTheShadowsPlaneAndKeepsTheDarkPlane)
{
    GlareMachine engine;
    engine.init(2, 2, 1);
    GlareParams& p = engine.getParams();
    p.shadowsEnabled = 1;
    p.shadowsThreshold = 0.5f;
    p.shadowsRadius = 1;
    host::ImageBuffer first = fillBuffer(2, 2, 4, {0.25f, 0.125f, 0.0f, 1.0f});
    engine.setData(sdkBuffer(first));
    engine.buildShadowsKernel();
    engine.shadowsPass();
    // Makes sure the first frame really darkened the plane, since otherwise the reset checked
    // below would prove nothing.
    ASSERT_LT(engine.getShadowsPlane()[0], 1.0f);

    p.shadowsEnabled = 0;
    host::ImageBuffer second = fillBuffer(2, 2, 4, {0.0f, 0.0f, 0.0f, 1.0f});
    engine.setData(sdkBuffer(second));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(planeAt(engine, engine.getShadowsPlane(), x, y), (Rgb{1.0f, 1.0f, 1.0f}));
            // The dark plane still holds the first frame although the second is black. While
            // shadows are off its content is stale and must not be read as the current frame.
            EXPECT_EQ(planeAt(engine, engine.getDarkPlane(), x, y), (Rgb{0.25f, 0.125f, 0.0f}));
        }
}

TEST(SetData, ClearsTheAccumulationPlanesOfTheLastFrame)
{
    GlareMachine engine;
    engine.init(3, 3, 0);
    GlareParams& p = engine.getParams();
    p.discRadius = 1;
    p.lightsRadius = 1;
    host::ImageBuffer frame = onePixel(3, 3, 1, 1, {2.0f, 2.0f, 2.0f, 1.0f});
    engine.setData(sdkBuffer(frame));
    engine.buildDiscKernel();
    engine.discPass();
    engine.buildLightsKernel();
    engine.lightsPass();
    // Radius 1 from the centre (1, 1) reaches the corner, so the first float shows that light has
    // been added. The disc has also turned the full 3 x 3 bright plane white, which gives the next
    // setData something to clear there.
    ASSERT_GT(engine.getLightsPlane()[0], 0.0f);

    // The second frame has three channels where the first had four, so nothing about the pixel
    // layout may be kept from one frame to the next.
    host::ImageBuffer dim = fillBuffer(3, 3, 3, {0.1f, 0.1f, 0.1f, 0.0f});
    engine.setData(sdkBuffer(dim));
    for (int32_t i = 0; i < 3 * 3 * 3; ++i) {
        EXPECT_EQ(engine.getLightsPlane()[i], 0.0f);
        EXPECT_EQ(engine.getMaskPlane()[i], 0.0f);
        EXPECT_EQ(engine.getBrightPlane()[i], 0.0f);
        EXPECT_EQ(engine.getSourcePlane()[i], 0.1f);
    }
}

TEST(SetData, ReadsOnlyRgbAndNeverWritesTheSource)
{
    GlareMachine engine;
    engine.init(3, 2, 1);
    engine.getParams().shadowsEnabled = 1;
    std::vector<Rgba> pixels;
    // Red differs from pixel to pixel, so a swapped row or column would show: (1, 1) is pixel 4
    // and must hold 0.1 * 4. The NaN in the fourth channel would stand out if it were read into
    // the planes.
    for (int i = 0; i < 6; ++i)
        pixels.push_back({0.1f * static_cast<float>(i), 2.0f, -1.0f, NAN});
    host::ImageBuffer frame = makeBuffer(3, 2, pixels);
    const std::vector<float> before = frame.image().pixels;
    engine.setData(sdkBuffer(frame));
    // Compares bytes because the NaN alphas would make equal vectors compare as different.
    EXPECT_EQ(std::memcmp(before.data(), frame.image().pixels.data(), before.size() * sizeof(float)), 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(planeAt(engine, engine.getSourcePlane(), x, y),
                      (Rgb{0.1f * static_cast<float>(y * 3 + x), 2.0f, -1.0f}));
}

TEST(SetData, ThreeChannelSourcesWork)
{
    GlareMachine engine;
    engine.init(3, 2, 0);
    // The three values differ, so stepping by four floats per pixel would bring them back in the
    // wrong channels.
    host::ImageBuffer frame = fillBuffer(3, 2, 3, {0.25f, 0.5f, 4.0f, 0.0f});
    engine.setData(sdkBuffer(frame));
    EXPECT_EQ(planeAt(engine, engine.getSourcePlane(), 2, 1), (Rgb{0.25f, 0.5f, 4.0f}));
}

TEST(SetData, BitmapFormReadsThePicture)
{
    GlareMachine engine;
    engine.init(2, 2, 0);
    HxBitmap* bitmap = host::newBitmap(2, 2);
    // Each float holds its own index plus 0.5. The picture has four floats per pixel, so (1, 0)
    // starts at float 4 and reads 4.5, 5.5, 6.5.
    for (std::size_t i = 0; i < bitmap->image.pixels.size(); ++i)
        bitmap->image.pixels[i] = 0.5f + static_cast<float>(i);
    engine.setData(sdk::Bitmap::fromHandle(bitmap));
    EXPECT_EQ(planeAt(engine, engine.getSourcePlane(), 1, 0), (Rgb{4.5f, 5.5f, 6.5f}));
    // setData must give back whatever wrapper it took on the bitmap before it returns. The bitmap
    // itself stays with the caller, which deletes it below.
    EXPECT_TRUE(bitmap->wrappers.empty());
    host::deleteBitmap(bitmap);
}

// Loads a first frame, then runs `second` and expects the engine unchanged.
void expectUntouchedBy(void (*second)(GlareMachine&))
{
    GlareMachine engine;
    engine.init(3, 3, 1);
    engine.getParams().shadowsEnabled = 1;
    engine.getParams().lightsStrength = 2.0f;
    host::ImageBuffer frame = onePixel(3, 3, 2, 0, {3.0f, 1.0f, 1.0f, 1.0f});
    engine.setData(sdkBuffer(frame));
    // 27 floats are 3 * 3 pixels of three channels. The copies are needed because the plane
    // pointers would show any new content.
    const std::vector<float> source(engine.getSourcePlane(), engine.getSourcePlane() + 27);
    const std::vector<float> bright(engine.getBrightPlane(), engine.getBrightPlane() + 27);
    const BrightBox box = engine.getBrightBox();

    second(engine);
    EXPECT_EQ(std::vector<float>(engine.getSourcePlane(), engine.getSourcePlane() + 27), source);
    EXPECT_EQ(std::vector<float>(engine.getBrightPlane(), engine.getBrightPlane() + 27), bright);
    EXPECT_EQ(engine.getBrightBox().minX, box.minX);
    EXPECT_EQ(engine.getBrightBox().maxY, box.maxY);
    // The largest channel 3 times the strength 2, still from the first frame.
    EXPECT_EQ(engine.getPeak(), 6.0f);
    EXPECT_EQ(liveBlocks("GlareMachine_setData"), 0);
}

TEST(SetData, MissingSourceDoesNothing)
{
    expectUntouchedBy([](GlareMachine& engine) {
        // The count of served blocks shows that a null source is turned away before the row buffer
        // is requested, not merely that the buffer is freed again.
        const int64_t served = servedBlocks("GlareMachine_setData");
        // The casts choose between the two overloads; a bare nullptr would be ambiguous.
        engine.setData(static_cast<sdk::RenderBuffer*>(nullptr));
        engine.setData(static_cast<sdk::Bitmap*>(nullptr));
        EXPECT_EQ(servedBlocks("GlareMachine_setData"), served);
    });
}

TEST(SetData, RowBufferFailureDoesNothing)
{
    expectUntouchedBy([](GlareMachine& engine) {
        // This frame is bright all over and differs from the first at every pixel, so even one row
        // written before the failure was noticed would show.
        host::ImageBuffer other = fillBuffer(3, 3, 4, {0.9f, 0.9f, 0.9f, 1.0f});
        FailAt failure("GlareMachine_setData", 0);
        engine.setData(sdkBuffer(other));
    });
}

TEST(SetData, ShadowsWithoutShadowPlanesWriteNoDarkPlane)
{
    GlareMachine engine;
    engine.init(4, 3, 0);
    GlareParams& p = engine.getParams();
    // Shadows are switched on for an engine that was sized without their planes. The switch alone
    // must not lead to a write through the null dark plane, even though every pixel here is dark.
    p.shadowsEnabled = 1;
    p.shadowsThreshold = 0.5f;
    host::ImageBuffer frame = fillBuffer(4, 3, 4, {0.0f, 0.0f, 0.0f, 1.0f});
    engine.setData(sdkBuffer(frame));
    EXPECT_EQ(engine.getDarkPlane(), nullptr);
    EXPECT_EQ(engine.getShadowsPlane(), nullptr);
    // The last pixel of the frame is filled, so the absent planes did not stop the rest of the
    // work.
    EXPECT_EQ(planeAt(engine, engine.getSourcePlane(), 3, 2), (Rgb{0.0f, 0.0f, 0.0f}));
}

} // namespace
} // namespace enginetest
