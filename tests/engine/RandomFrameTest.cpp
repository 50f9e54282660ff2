// Whole frames of hostile values over random small sizes and radii. The
// checks are light; the point is that the sanitizer build sees every path
// run over NaN, infinities, negatives and huge values without a report.
#include "EngineTestSupport.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace enginetest {
namespace {

// Feeds 400 random small frames through the full sequence of setData, disc, lights, shadows,
// combine and getResult, with sizes, radii, switches and pixel values drawn from one seeded
// generator. The draws share that generator, so adding, removing or moving one changes the values
// of the rounds after it. The checks cover only the bounds of the bright box and the count of live
// blocks, not the picture.
class Values {
public:
    explicit Values(uint32_t seed) : random(seed) {}

    // Picks 0 to 30 for the 15 special values, so nearly half of the draws (15 of 31) are special
    // and the others fall between -0.5 and 3, around the usual thresholds.
    float any()
    {
        static const float special[] = {NAN,
                                        INFINITY,
                                        -INFINITY,
                                        -1.0f,
                                        0.0f,
                                        -0.0f,
                                        0.5f,
                                        0.75f,
                                        1.0f,
                                        2.0f,
                                        1e30f,
                                        -1e30f,
                                        std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::lowest(),
                                        std::numeric_limits<float>::denorm_min()};
        const int32_t count = static_cast<int32_t>(sizeof special / sizeof special[0]);
        const int32_t pick = between(0, count * 2);
        if (pick < count)
            return special[pick];
        return std::uniform_real_distribution<float>(-0.5f, 3.0f)(random);
    }
    // Both ends are included, and low must not exceed high.
    int32_t between(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }

private:
    std::mt19937 random;
};

TEST(RandomFrames, RunWholeFramesOfHostileValues)
{
    // A fixed seed makes a failing round repeatable with the same standard library; the
    // distributions may give other values with another one.
    Values values(20261218u);
    for (int round = 0; round < 400; ++round) {
        const int32_t width = values.between(0, 7);
        const int32_t height = values.between(0, 7);
        const int32_t channels = values.between(3, 4);
        const int32_t withShadows = values.between(0, 1);
        {
            GlareMachine engine;
            engine.init(width, height, withShadows);
            GlareParams& p = engine.getParams();
            p.lightsEnabled = values.between(0, 1);
            p.discEnabled = values.between(0, 1);
            p.shadowsEnabled = values.between(0, 1);
            // -1 tries the refusal of negative radii, and 8 is larger than the widest frame of 7,
            // so a kernel can reach past both borders at once.
            p.lightsRadius = values.between(-1, 8);
            p.discRadius = values.between(-1, 8);
            p.shadowsRadius = values.between(-1, 8);
            // The thresholds and strengths can be NaN or infinite too, not only the pixels.
            p.lightsThreshold = values.any();
            p.shadowsThreshold = values.any();
            p.lightsStrength = values.any();
            p.shadowsStrength = values.any();

            // Rows at least one pixel wide, so that a frame of width 0 still has a source.
            host::ImageBuffer source(width > 0 ? width : 1, height > 0 ? height : 1, channels);
            for (float& v : source.image().pixels)
                v = values.any();
            host::ImageBuffer sink(source.width(), source.height(), channels);

            // The second pass meets planes and kernels that the first one left in use, which a
            // single frame would not test.
            for (int pass = 0; pass < 2; ++pass) {
                engine.setData(sdkBuffer(source));
                // The disc comes before the lights because it replaces the bright plane that they
                // scatter.
                if (p.discEnabled) {
                    engine.buildDiscKernel();
                    engine.discPass();
                }
                if (p.lightsEnabled) {
                    engine.buildLightsKernel();
                    engine.lightsPass();
                    engine.getLights(sdkBuffer(sink));
                }
                // This switch is drawn apart from withShadows, so the shadow calls also run on an
                // engine without shadow planes.
                if (p.shadowsEnabled) {
                    engine.buildShadowsKernel();
                    engine.shadowsPass();
                    engine.getShadows(sdkBuffer(sink));
                }
                engine.combine();
                engine.getResult(sdkBuffer(sink));
            }

            if (width > 0 && height > 0) {
                const BrightBox box = engine.getBrightBox();
                // An empty box has a minimum above its maximum and marks no pixels, so bounds are
                // checked only when there is something inside.
                if (box.minX <= box.maxX && box.minY <= box.maxY) {
                    EXPECT_GE(box.minX, 0);
                    EXPECT_LT(box.maxX, width);
                    EXPECT_GE(box.minY, 0);
                    EXPECT_LT(box.maxY, height);
                }
            }
            // The temporary blocks for reading and writing frames must be gone when the calls
            // return, before releaseAll could hide a leak.
            EXPECT_EQ(liveBlocks("GlareMachine_setData"), 0);
            EXPECT_EQ(liveBlocks("GlareMachine_getData"), 0);
            engine.releaseAll();
            EXPECT_EQ(liveEngineBlocks(), 0);
        }
        // The engine has been destroyed here, after releaseAll had already emptied it, so the
        // destructor also has to accept a released engine.
        EXPECT_EQ(liveEngineBlocks(), 0) << "round " << round;
    }
}

} // namespace
} // namespace enginetest
