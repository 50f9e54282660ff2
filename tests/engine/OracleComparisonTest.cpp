// The engine against the oracle, the plain transcription of the same
// arithmetic: every plane, the box, the peak and every output must match bit
// for bit, on every thread count of the host and without the host's
// parallel-for, on every vector path this processor runs, over frames full
// of NaN, infinities, negatives and values above 1.
//
// A NaN matches any NaN. When both operands of a commutative operation are
// NaN, the processor returns the first one, and which operand comes first is
// the compiler's choice: the plain code itself gives NaN in screen() and -NaN
// for the same inputs in its inlined copy inside combine(). Every other value,
// -0, infinities and denormals included, must match bit for bit.
#include "EngineTestSupport.h"
#include "GlareMachine_internal.h"
#include "host/services/Parallel.h"
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"
#include "tests/support/oracle/OracleGlareMachine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace enginetest {
namespace {

// A frame with every kind of value: mostly ordinary colours, some above 1,
// negatives, NaN, both infinities and denormals. `brightShare` of the pixels
// are pushed well above 1 and `darkShare` near 0, so that both passes have
// sources.
host::ImageBuffer hostileFrame(int32_t width, int32_t height, int32_t channels, uint32_t seed, double brightShare,
                               double darkShare)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    host::ImageBuffer frame(width, height, channels);
    static const float special[] = {NAN,
                                    -NAN,
                                    INFINITY,
                                    -INFINITY,
                                    -1.0f,
                                    -0.0f,
                                    0.0f,
                                    1.0f,
                                    0.75f,
                                    0.25f,
                                    1e30f,
                                    -1e30f,
                                    std::numeric_limits<float>::denorm_min()};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            float* p = frame.pixel(x, y);
            const float kind = unit(random);
            for (int32_t c = 0; c < channels; ++c) {
                if (kind < brightShare)
                    p[c] = 0.8f + 3.0f * unit(random);
                else if (kind < brightShare + darkShare)
                    p[c] = 0.1f * unit(random);
                else
                    p[c] = 0.2f + 0.5f * unit(random);
                if (unit(random) < 0.01f)
                    p[c] = special[random() % (sizeof special / sizeof special[0])];
            }
        }
    return frame;
}

struct Settings {
    int32_t lightsRadius;
    int32_t discEnabled;
    int32_t discRadius;
    int32_t shadowsEnabled;
    int32_t shadowsRadius;
    float lightsStrength;
};

struct FrameCase {
    int32_t width;
    int32_t height;
    int32_t channels;
    double brightShare;
    Settings settings;
};

template <typename Params> void apply(Params& p, const Settings& s)
{
    p.lightsEnabled = 1;
    p.lightsRadius = s.lightsRadius;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = s.lightsStrength;
    p.discEnabled = s.discEnabled;
    p.discRadius = s.discRadius;
    p.shadowsEnabled = s.shadowsEnabled;
    p.shadowsRadius = s.shadowsRadius;
    p.shadowsThreshold = 0.25f;
    p.shadowsStrength = 0.5f;
}

// The engine's looks, which the oracle does not have, at the defaults the
// node's parameter table gives them: the comparison holds that they leave
// the plain glare's bits.
void apply(GlareParams& p, const Settings& s)
{
    apply<GlareParams>(p, s);
    p.lightsKnee = 0.0f;
    p.shadowsKnee = 0.0f;
    p.lightsClamp = 0.0f;
    for (float& channel : p.lightsTint)
        channel = 1.0f;
    p.quality = glareQualityExact;
}

// Everything a frame leaves: the planes, the scalars and the three outputs.
struct Outcome {
    std::vector<std::pair<std::string, std::vector<float>>> parts;
    BrightBox box{};

    void add(const std::string& name, const float* data, std::size_t count)
    {
        parts.emplace_back(name, data ? std::vector<float>(data, data + count) : std::vector<float>());
    }
};

// One frame of a run: its picture and its settings.
struct Step {
    const host::ImageBuffer* input;
    Settings settings;
};

// Runs the frames as the node does, on one fresh engine of either kind sized
// by the case, and keeps what the last one left.
template <typename Engine> Outcome runFrames(const FrameCase& c, const std::vector<Step>& steps)
{
    Engine engine;
    engine.init(c.width, c.height, c.settings.shadowsEnabled);
    host::ImageBuffer lights(c.width, c.height, 3), shadows(c.width, c.height, 4);
    host::ImageBuffer result(c.width, c.height, c.channels);
    for (const Step& step : steps) {
        result.image().pixels = step.input->image().pixels;
        apply(engine.getParams(), step.settings);
        engine.setData(sdkBuffer(result));
        if (step.settings.discEnabled) {
            engine.buildDiscKernel();
            engine.discPass();
        }
        engine.buildLightsKernel();
        engine.lightsPass();
        engine.getLights(sdkBuffer(lights));
        if (step.settings.shadowsEnabled) {
            engine.buildShadowsKernel();
            engine.shadowsPass();
            engine.getShadows(sdkBuffer(shadows));
        }
        engine.combine();
        engine.getResult(sdkBuffer(result));
    }

    Outcome out;
    const std::size_t count = static_cast<std::size_t>(c.width) * c.height * 3;
    out.add("sourcePlane", engine.getSourcePlane(), count);
    out.add("brightPlane", engine.getBrightPlane(), count);
    out.add("maskPlane", engine.getMaskPlane(), count);
    out.add("lightsPlane", engine.getLightsPlane(), count);
    out.add("darkPlane", engine.getDarkPlane(), count);
    out.add("shadowsPlane", engine.getShadowsPlane(), count);
    out.add("resultPlane", engine.getResultPlane(), count);
    const float scalars[2] = {engine.getPeak(), engine.getInversePeak()};
    out.add("peak", scalars, 2);
    out.add("lights layer", lights.image().pixels.data(), lights.image().pixels.size());
    out.add("shadows layer", shadows.image().pixels.data(), shadows.image().pixels.size());
    out.add("result", result.image().pixels.data(), result.image().pixels.size());
    const auto& box = engine.getBrightBox();
    out.box = BrightBox{box.minX, box.maxX, box.minY, box.maxY};
    return out;
}

std::string show(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[48];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(v), bits);
    return text;
}

bool sameValue(float a, float b) { return (std::isnan(a) && std::isnan(b)) || sameBits(a, b); }

// The first element that differs, as "name[index] expected vs actual".
std::string firstDifference(const Outcome& expected, const Outcome& actual)
{
    for (std::size_t p = 0; p < expected.parts.size(); ++p) {
        const auto& e = expected.parts[p].second;
        const auto& a = actual.parts[p].second;
        if (e.size() != a.size())
            return expected.parts[p].first + " sizes differ";
        for (std::size_t i = 0; i < e.size(); ++i)
            if (!sameValue(e[i], a[i]))
                return expected.parts[p].first + "[" + std::to_string(i) + "] " + show(e[i]) + " vs " + show(a[i]);
    }
    const BrightBox& e = expected.box;
    const BrightBox& a = actual.box;
    if (e.minX != a.minX || e.maxX != a.maxX || e.minY != a.minY || e.maxY != a.maxY)
        return "brightBox";
    return "";
}

const char* pathName(glare::VectorPath path)
{
    switch (path) {
    case glare::VectorPath::avx512:
        return "AVX-512";
    case glare::VectorPath::avx2:
        return "AVX2";
    default:
        return "baseline";
    }
}

// The vector paths this processor runs, each forced in turn.
std::vector<glare::VectorPath> runnablePaths()
{
    std::vector<glare::VectorPath> paths;
    for (glare::VectorPath path : {glare::VectorPath::baseline, glare::VectorPath::avx2, glare::VectorPath::avx512})
        if (glare::supports(path))
            paths.push_back(path);
    return paths;
}

// The host's parallel-for on 1, 2, 3 and 16 threads, and a host without it,
// on every vector path.
class OracleComparison : public ::testing::Test {
protected:
    void SetUp() override
    {
        serial = *host::serviceTable();
        serial.parallelFor = nullptr;
        widest = glare::currentPath();
    }
    void TearDown() override
    {
        sdk::setServices(host::serviceTable());
        host::setThreadCount(0);
        glare::usePath(widest);
    }

    void expectIdentical(const FrameCase& c, uint32_t seed)
    {
        const host::ImageBuffer input = hostileFrame(c.width, c.height, c.channels, seed, c.brightShare, 0.15);
        expectIdentical(c, {Step{&input, c.settings}});
    }

    void expectIdentical(const FrameCase& c, const std::vector<Step>& steps)
    {
        sdk::setServices(host::serviceTable());
        const Outcome expected = runFrames<oracle::GlareMachine>(c, steps);
        struct Run {
            const HxHostServices* table;
            int threads;
        };
        for (glare::VectorPath path : runnablePaths()) {
            ASSERT_TRUE(glare::usePath(path));
            for (const Run& run : {Run{&serial, 1}, Run{host::serviceTable(), 1}, Run{host::serviceTable(), 2},
                                   Run{host::serviceTable(), 3}, Run{host::serviceTable(), 16}}) {
                sdk::setServices(run.table);
                host::setThreadCount(run.threads);
                const Outcome actual = runFrames<GlareMachine>(c, steps);
                EXPECT_EQ(firstDifference(expected, actual), "")
                    << c.width << "x" << c.height << " lights r " << c.settings.lightsRadius << ", disc "
                    << c.settings.discEnabled << " r " << c.settings.discRadius << ", shadows "
                    << c.settings.shadowsEnabled << " r " << c.settings.shadowsRadius << ", " << steps.size()
                    << " frames, "
                    << (run.table == &serial ? "no parallel-for" : std::to_string(run.threads) + " threads") << ", "
                    << pathName(path) << " path";
            }
        }
    }

    HxHostServices serial{};
    glare::VectorPath widest = glare::VectorPath::baseline;
};

TEST_F(OracleComparison, PassesRunTheWidestPathTheProcessorHas)
{
    const std::vector<glare::VectorPath> paths = runnablePaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), glare::VectorPath::baseline);
    EXPECT_EQ(widest, paths.back());
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
    EXPECT_EQ(glare::supports(glare::VectorPath::avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(glare::supports(glare::VectorPath::avx512), __builtin_cpu_supports("avx512f") != 0);
#endif
}

TEST_F(OracleComparison, AnUnsupportedPathIsRefused)
{
    for (glare::VectorPath path : {glare::VectorPath::avx2, glare::VectorPath::avx512})
        if (!glare::supports(path)) {
            EXPECT_FALSE(glare::usePath(path));
            EXPECT_EQ(glare::currentPath(), widest);
        }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t scale = 1; // sanitizer build: smaller frames
#else
constexpr int32_t scale = 2;
#endif

TEST_F(OracleComparison, EveryRadiusOnOddFrames)
{
    const int32_t radii[] = {0, 1, 2, 8, 31, 32, 33, 100};
    uint32_t seed = 1;
    for (int32_t r : radii) {
        // Sparse highlights for the large radii keep the oracle's time small.
        const double bright = r > 8 ? 0.02 : 0.1;
        expectIdentical({37 * scale, 29 * scale, 4, bright, {r, 0, 0, 0, 0, 1.0f}}, seed++);
        expectIdentical({37 * scale, 29 * scale, 4, bright, {r, 1, r % 5, 1, r, 2.0f}}, seed++);
    }
}

TEST_F(OracleComparison, DegenerateShapes)
{
    const int32_t shapes[][2] = {{1, 1}, {1, 57}, {57, 1}, {2, 3}, {3, 2}, {63, 65}, {65, 63}, {129, 3}, {3, 129}};
    uint32_t seed = 100;
    for (const auto& shape : shapes)
        for (int32_t r : {0, 2, 8}) {
            expectIdentical({shape[0], shape[1], 4, 0.1, {r, 1, 1, 1, r, 1.0f}}, seed++);
            expectIdentical({shape[0], shape[1], 3, 0.1, {r, 0, 0, 1, r + 1, 0.5f}}, seed++);
        }
}

TEST_F(OracleComparison, BlocksAndWordsOfTheFastCode)
{
    // Heights across several row blocks, widths across several 64-bit words
    // of the source bits, and a band split finer than the footprint.
    uint32_t seed = 200;
    expectIdentical({130 * scale, 70 * scale, 4, 0.05, {8, 1, 2, 1, 8, 1.0f}}, seed++);
    expectIdentical({67 * scale, 131 * scale, 4, 0.05, {5, 0, 0, 1, 3, 3.0f}}, seed++);
    expectIdentical({200 * scale, 40, 3, 0.01, {60, 1, 4, 0, 0, 1.0f}}, seed++);
    // Large radii over rows with more sources in reach than one group of
    // the row-at-a-time loop holds, and column stretches of every length.
    expectIdentical({150 * scale, 37, 4, 0.9, {40, 0, 0, 1, 35, 1.0f}}, seed++);
    expectIdentical({90, 61 * scale, 3, 0.6, {70, 1, 1, 1, 64, 2.0f}}, seed++);
}

TEST_F(OracleComparison, SuccessiveFramesOnOneEngine)
{
    // Frames with other pictures and settings on the same planes: a frame
    // with the shadows off keeps an old darkPlane, a disc frame leaves its
    // mask, a frame without the disc has the bright colours again.
    const FrameCase c{45, 38, 4, 0.1, {3, 1, 2, 1, 4, 1.0f}};
    const host::ImageBuffer first = hostileFrame(c.width, c.height, c.channels, 300, 0.1, 0.15);
    const host::ImageBuffer second = hostileFrame(c.width, c.height, c.channels, 301, 0.2, 0.3);
    const Settings plain{5, 0, 0, 0, 2, 0.5f};
    expectIdentical(c, {Step{&first, c.settings}, Step{&second, plain}});
    expectIdentical(c, {Step{&first, c.settings}, Step{&second, plain}, Step{&first, c.settings}});
    expectIdentical(c, {Step{&second, plain}, Step{&first, {1, 1, 3, 1, 2, 2.0f}}});
}

} // namespace
} // namespace enginetest
