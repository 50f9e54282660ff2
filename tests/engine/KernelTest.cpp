// The Gaussian and disc kernels: entries, shape, rebuilds and failed allocations.
#include "EngineTestSupport.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace enginetest {
namespace {

// Copies the bits with memcpy because reading an integer through a cast float pointer would break
// the aliasing rules. 0x3e800000 comes back as 0.25.
float fromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Which kernel a case is about, with its radius setter and read access.
enum class Which { Lights, Shadows, Disc };

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Which. With it, failure messages show a word instead of a raw value.
void PrintTo(Which which, std::ostream* out)
{
    *out << (which == Which::Lights ? "lights" : which == Which::Shadows ? "shadows" : "disc");
}

// Changes the parameter only. The kernel keeps its old table and size until build() runs for the
// same Which.
void setRadius(GlareMachine& engine, Which which, int32_t radius)
{
    GlareParams& p = engine.getParams();
    (which == Which::Lights ? p.lightsRadius : which == Which::Shadows ? p.shadowsRadius : p.discRadius) = radius;
}

void build(GlareMachine& engine, Which which)
{
    switch (which) {
    case Which::Lights:
        engine.buildLightsKernel();
        break;
    case Which::Shadows:
        engine.buildShadowsKernel();
        break;
    case Which::Disc:
        engine.buildDiscKernel();
        break;
    }
}

// The Gaussian tables hold floats and the disc table int32_t, so the common type is a plain
// pointer, good for null checks but not for reading entries.
const void* table(const GlareMachine& engine, Which which)
{
    switch (which) {
    case Which::Lights:
        return engine.getLightsKernel();
    case Which::Shadows:
        return engine.getShadowsKernel();
    case Which::Disc:
        return engine.getDiscKernel();
    }
    // Reached only if which holds none of the enumerators; it gives every path a return value.
    return nullptr;
}

int32_t size(const GlareMachine& engine, Which which)
{
    switch (which) {
    case Which::Lights:
        return engine.getLightsKernelSize();
    case Which::Shadows:
        return engine.getShadowsKernelSize();
    case Which::Disc:
        return engine.getDiscKernelSize();
    }
    return 0;
}

// For Lights and Shadows only: Disc would build the disc and then return the shadows table. The
// engine owns the returned table and a rebuild replaces it, so callers fetch the pointer again for
// each radius.
const float* const* gaussian(GlareMachine& engine, Which which, int32_t radius)
{
    setRadius(engine, which, radius);
    build(engine, which);
    return which == Which::Lights ? engine.getLightsKernel() : engine.getShadowsKernel();
}

class GaussianKernel : public ::testing::TestWithParam<Which> {};

TEST_P(GaussianKernel, SmallRadiiHaveTheExactEntries)
{
    GlareMachine engine;
    // Indexed by radius, then row, then column. The entries of each table add up to about 0.25:
    // for radius 1, 0.16017 + 2 * 0.03994 + 0.00996.
    const std::vector<std::vector<uint32_t>> expected[] = {
        {{0x3e800000}},
        {{0x3e24028c, 0x3d2395c1}, {0x3d2395c1, 0x3c23293f}},
        {{0x3dc21dde, 0x3d516a7d, 0x3c0377dc},
         {0x3d516a7d, 0x3ce1ebcc, 0x3b8dd471},
         {0x3c0377dc, 0x3b8dd471, 0x3a3213cb}},
    };
    for (int32_t radius = 0; radius < 3; ++radius) {
        const float* const* k = gaussian(engine, GetParam(), radius);
        // ASSERT rather than EXPECT: with a wrong size the loops below would index past the rows
        // or through a null table.
        ASSERT_EQ(size(engine, GetParam()), radius + 1);
        for (int32_t a = 0; a <= radius; ++a)
            for (int32_t b = 0; b <= radius; ++b)
                EXPECT_TRUE(sameBits(k[a][b], fromBits(expected[radius][a][b])))
                    << "radius " << radius << " [" << a << "][" << b << "] = " << k[a][b];
    }
}

TEST_P(GaussianKernel, RadiusFiveMatchesItsSpread)
{
    GlareMachine engine;
    const float* const* k = gaussian(engine, GetParam(), 5);
    ASSERT_EQ(size(engine, GetParam()), 6);
    EXPECT_NEAR(k[0][0], 0.0330212f, 1e-7);
    // The corner lies at squared distance 25 + 25 = 50. With sigma 1.8 it is the centre times
    // exp(-50 / 6.48), about 0.000446, hence the much tighter tolerance than for the centre.
    EXPECT_NEAR(k[5][5], 0.0000147148f, 1e-10);
    // Exact bits: these move with the single-precision sigma (1.79999995) and
    // with a sum that adds the unrounded entries.
    const uint32_t row0[] = {0x3d074147, 0x3ce7d383, 0x3c91ea44, 0x3c06e78e, 0x3b3734e5, 0x3a36bb5d};
    for (int32_t b = 0; b < 6; ++b)
        EXPECT_TRUE(sameBits(k[0][b], fromBits(row0[b]))) << "[0][" << b << "] = " << k[0][b];
    EXPECT_TRUE(sameBits(k[5][5], fromBits(0x3776dfc0)));
    // Summed in double so that the rounding of this sum stays far below the tolerance.
    double quarter = 0.0;
    for (int32_t a = 0; a < 6; ++a)
        for (int32_t b = 0; b < 6; ++b)
            quarter += k[a][b];
    EXPECT_NEAR(quarter, 0.25, 1e-6);
}

// Weights over the whole footprint as the passes apply them: row 0 and column
// 0 twice, the centre once, every other entry four times.
TEST_P(GaussianKernel, FootprintWeightsAddUpToLessThanOne)
{
    // Pairs of radius and expected total. For radius 1: 0.16017 + 4 * 0.03994 + 4 * 0.00996 =
    // 0.35975.
    const std::pair<int32_t, double> cases[] = {{0, 0.25},    {1, 0.35975},  {2, 0.47904},
                                                {5, 0.66959}, {10, 0.79569}, {50, 0.94977}};
    GlareMachine engine;
    for (const auto& [radius, total] : cases) {
        const float* const* k = gaussian(engine, GetParam(), radius);
        double sum = 0.0;
        // Counting each entry four times would give 4 * 0.25 = 1. Row 0 and column 0 count less,
        // which keeps the total below 1, and their share shrinks as the radius grows.
        for (int32_t a = 0; a <= radius; ++a)
            for (int32_t b = 0; b <= radius; ++b)
                sum += (a == 0 ? 1 : 2) * (b == 0 ? 1 : 2) * static_cast<double>(k[a][b]);
        EXPECT_NEAR(sum, total, 1e-5) << "radius " << radius;
    }
}

TEST_P(GaussianKernel, IsSymmetricAndFallsOffFromTheCentre)
{
    GlareMachine engine;
    for (const int32_t radius : {1, 2, 3, 5, 8, 13, 30}) {
        const float* const* k = gaussian(engine, GetParam(), radius);
        for (int32_t a = 0; a <= radius; ++a)
            for (int32_t b = 0; b <= radius; ++b) {
                EXPECT_TRUE(sameBits(k[a][b], k[b][a])) << "radius " << radius << " [" << a << "][" << b << "]";
                EXPECT_GT(k[a][b], 0.0f);
                // The last column has no right neighbour, as the last row has none below. Equal
                // neighbours are accepted, a rise is not.
                if (b < radius) {
                    EXPECT_GE(k[a][b], k[a][b + 1]);
                }
                if (a < radius) {
                    EXPECT_GE(k[a][b], k[a + 1][b]);
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(LightsAndShadows, GaussianKernel, ::testing::Values(Which::Lights, Which::Shadows),
                         [](const ::testing::TestParamInfo<Which>& info) {
                             // Becomes part of the test name, so it must be unique in the suite
                             // and hold only letters, digits and underscores.
                             return info.param == Which::Lights ? "Lights" : "Shadows";
                         });

TEST(DiscKernel, MarksTheOffsetsShorterThanRadiusPlusHalf)
{
    // Lists the offsets whose entry is 0; the others must be 1. For radius 2, (2, 2) has length
    // 2.83, not below 2.5, while (1, 2) with 2.24 is inside. Radius 1 has no zeros, since (1, 1)
    // has length 1.41, below 1.5.
    const std::pair<int32_t, std::set<std::pair<int32_t, int32_t>>> cases[] = {
        {0, {}},
        {1, {}},
        {2, {{2, 2}}},
        {3, {{2, 3}, {3, 2}, {3, 3}}},
        {5, {{3, 5}, {4, 4}, {4, 5}, {5, 3}, {5, 4}, {5, 5}}},
    };
    GlareMachine engine;
    for (const auto& [radius, zeros] : cases) {
        engine.getParams().discRadius = radius;
        engine.buildDiscKernel();
        ASSERT_EQ(engine.getDiscKernelSize(), radius + 1);
        const int32_t* const* k = engine.getDiscKernel();
        for (int32_t a = 0; a <= radius; ++a)
            for (int32_t b = 0; b <= radius; ++b)
                EXPECT_EQ(k[a][b], zeros.count({a, b}) ? 0 : 1) << "radius " << radius << " [" << a << "][" << b << "]";
    }
}

// Holds the allocation rules common to the three kernels, so its tests reach them through table()
// and size() and never read entries.
class AnyKernel : public ::testing::TestWithParam<Which> {};

TEST_P(AnyKernel, RebuildLeavesOnlyTheNewRows)
{
    GlareMachine engine;
    setRadius(engine, GetParam(), 5);
    build(engine, GetParam());
    // One block for the table and one for each of the six rows.
    EXPECT_EQ(liveBlocks("GlareMachine_process"), 7);
    setRadius(engine, GetParam(), 2);
    build(engine, GetParam());
    EXPECT_EQ(size(engine, GetParam()), 3);
    // The new table and its three rows. Old blocks left behind would raise the count, up to 7 + 4
    // = 11.
    EXPECT_EQ(liveBlocks("GlareMachine_process"), 4);
}

TEST_P(AnyKernel, NegativeRadiusLeavesTheKernelReleased)
{
    GlareMachine engine;
    for (const int32_t radius : {-1, -2, std::numeric_limits<int32_t>::min()}) {
        // Builds a valid kernel first in each round, so that the negative radius has something to
        // release.
        setRadius(engine, GetParam(), 3);
        build(engine, GetParam());
        setRadius(engine, GetParam(), radius);
        build(engine, GetParam());
        EXPECT_EQ(table(engine, GetParam()), nullptr);
        EXPECT_EQ(size(engine, GetParam()), 0);
        EXPECT_EQ(liveBlocks("GlareMachine_process"), 0);
    }
}

TEST_P(AnyKernel, ReleaseIsIdempotent)
{
    GlareMachine engine;
    setRadius(engine, GetParam(), 4);
    build(engine, GetParam());
    for (int i = 0; i < 2; ++i) {
        // Releases all three although only one was built, so the calls also meet kernels that
        // never existed, and in the second round one already released.
        engine.releaseLightsKernel();
        engine.releaseShadowsKernel();
        engine.releaseDiscKernel();
        EXPECT_EQ(table(engine, GetParam()), nullptr);
        EXPECT_EQ(size(engine, GetParam()), 0);
    }
    EXPECT_EQ(liveBlocks("GlareMachine_process"), 0);
}

// Radius 3 takes five blocks: the table, then four rows.
TEST_P(AnyKernel, FailedAllocationLeavesTheKernelReleased)
{
    // The index picks the block that fails: at 0 there is no table yet, at 3 the table and two
    // rows already exist and must be given back.
    for (int64_t failing = 0; failing < 5; ++failing) {
        GlareMachine engine;
        setRadius(engine, GetParam(), 3);
        {
            // The inner block ends the life of failure before the checks and the second build,
            // which has to succeed.
            FailAt failure("GlareMachine_process", failing);
            build(engine, GetParam());
        }
        EXPECT_EQ(table(engine, GetParam()), nullptr) << "allocation " << failing;
        EXPECT_EQ(size(engine, GetParam()), 0);
        EXPECT_EQ(liveBlocks("GlareMachine_process"), 0);
        // The radius is still 3, so a retry on the same engine must give the full size of 4: a
        // failed build may not leave the engine unusable.
        build(engine, GetParam());
        EXPECT_EQ(size(engine, GetParam()), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, AnyKernel, ::testing::Values(Which::Lights, Which::Shadows, Which::Disc),
                         [](const ::testing::TestParamInfo<Which>& info) {
                             return info.param == Which::Lights    ? "Lights"
                                    : info.param == Which::Shadows ? "Shadows"
                                                                   : "Disc";
                         });

} // namespace
} // namespace enginetest
