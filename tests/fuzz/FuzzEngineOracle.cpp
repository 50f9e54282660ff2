// The engine against the oracle on small frames and settings taken from the
// input: one to three frames on one engine, every plane, the box, the peak
// and the outputs equal bit for bit (a NaN matching any NaN), on the host's
// parallel-for with a thread count from the input.
#include "host/services/Buffers.h"
#include "host/services/Parallel.h"
#include "host/services/ServiceTable.h"
#include "sdk/RenderBuffer.h"
#include "sdk/Services.h"
#include "source/GlareMachine.h"
#include "tests/support/oracle/OracleGlareMachine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads the input front to back; past its end everything reads as zero.
class Input {
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader.
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Both ends are included: between(0, 20) with byte 25 gives 25 % 21 = 4. A used-up input gives
    // `low`.
    int32_t between(int32_t low, int32_t high) { return low + byte() % (high - low + 1); }
    // Half the values come from a table of edge cases, half are raw bits.
    float value()
    {
        static const float special[] = {NAN,   -NAN,  INFINITY, -INFINITY, 0.0f,  -0.0f,
                                        0.25f, 0.75f, 1.0f,     2.0f,      1e30f, 1e-45f};
        // Byte 27 picks entry 27 % 12 = 3, negative infinity. On a used-up input the byte is 0,
        // which picks the first entry, a NaN.
        const uint8_t pick = byte();
        if (pick < 128)
            return special[pick % (sizeof special / sizeof special[0])];
        // The first byte read becomes the highest, so 3F 80 00 00 gives 1.0f.
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = bits << 8 | byte();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    bool more() const { return at < size; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// The pixels hold width * height * channels floats, the size of the result image they are assigned
// to.
struct Frame {
    GlareParams params;
    std::vector<float> pixels;
};

// The oracle keeps a settings type of its own, with the same fields.
template <typename Params> void copyParams(Params& p, const GlareParams& s)
{
    p.lightsEnabled = s.lightsEnabled;
    p.lightsRadius = s.lightsRadius;
    p.lightsThreshold = s.lightsThreshold;
    p.lightsStrength = s.lightsStrength;
    p.discEnabled = s.discEnabled;
    p.discRadius = s.discRadius;
    p.shadowsEnabled = s.shadowsEnabled;
    p.shadowsRadius = s.shadowsRadius;
    p.shadowsThreshold = s.shadowsThreshold;
    p.shadowsStrength = s.shadowsStrength;
}

sdk::RenderBuffer* handle(host::ImageBuffer& buffer) { return sdk::RenderBuffer::fromHandle(buffer.handle()); }

// Everything the last frame leaves, in one list of floats.
template <typename Engine>
std::vector<float> run(int32_t width, int32_t height, int32_t channels, bool shadowPlanes,
                       const std::vector<Frame>& frames)
{
    // One engine serves all frames, so anything a frame leaves behind and the next one picks up is
    // compared too.
    Engine engine;
    engine.init(width, height, shadowPlanes);
    // The images also live across frames: when a pass is switched off, its image keeps what an
    // earlier frame wrote.
    host::ImageBuffer lights(width, height, 3), shadows(width, height, 4), result(width, height, channels);
    for (const Frame& frame : frames) {
        // The result image is both the input of the frame and the target of its output, so it is
        // refilled each time.
        result.image().pixels = frame.pixels;
        copyParams(engine.getParams(), frame.params);
        engine.setData(handle(result));
        // Kernels are rebuilt for every frame, because each frame brings its own radii.
        if (frame.params.discEnabled) {
            engine.buildDiscKernel();
            engine.discPass();
        }
        if (frame.params.lightsEnabled) {
            engine.buildLightsKernel();
            engine.lightsPass();
            engine.getLights(handle(lights));
        }
        if (frame.params.shadowsEnabled) {
            engine.buildShadowsKernel();
            engine.shadowsPass();
            engine.getShadows(handle(shadows));
        }
        engine.combine();
        engine.getResult(handle(result));
    }
    std::vector<float> out;
    const size_t count = size_t(width) * size_t(height) * 3;
    // Missing planes are skipped. If just one of the two engines lacks a plane, the lists differ
    // in length, which the caller checks first.
    for (const float* plane :
         {engine.getSourcePlane(), engine.getBrightPlane(), engine.getMaskPlane(), engine.getLightsPlane(),
          engine.getDarkPlane(), engine.getShadowsPlane(), engine.getResultPlane()})
        if (plane)
            out.insert(out.end(), plane, plane + count);
    for (const host::ImageBuffer* b : {&lights, &shadows, &result})
        out.insert(out.end(), b->image().pixels.begin(), b->image().pixels.end());
    const auto& box = engine.getBrightBox();
    // The bounds of such small frames convert to float exactly.
    out.insert(out.end(), {engine.getPeak(), engine.getInversePeak(), float(box.minX), float(box.maxX), float(box.minY),
                           float(box.maxY)});
    return out;
}

// Comparing bytes tells 0.0f from -0.0f, which == would not.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Runs once before the first input, so the services are in place when an engine first needs
    // them.
    sdk::setServices(host::serviceTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    // Zero is in the range, so frames without pixels are tried as well.
    const int32_t width = in.between(0, 20);
    const int32_t height = in.between(0, 20);
    const int32_t channels = in.between(3, 4);
    const bool shadowPlanes = in.byte() & 1;
    static const int threadCounts[] = {1, 2, 3, 16};
    host::setThreadCount(threadCounts[in.byte() % 4]);

    std::vector<Frame> frames(size_t(in.between(1, 3)));
    // The order of these reads gives each input byte its meaning; changing it makes saved inputs
    // stand for other frames.
    for (Frame& frame : frames) {
        GlareParams& p = frame.params;
        p.lightsEnabled = in.byte() & 1;
        p.lightsRadius = in.between(-1, 8);
        // 200 of 256 byte values keep the usual threshold, so most frames stay ordinary and the
        // rest get edge cases or raw bits.
        p.lightsThreshold = in.byte() < 200 ? 0.75f : in.value();
        p.lightsStrength = in.byte() < 200 ? 1.0f : in.value();
        p.discEnabled = in.byte() & 1;
        p.discRadius = in.between(-1, 4);
        // Shadows on an engine without shadow planes are a case of their own.
        p.shadowsEnabled = in.byte() & 1;
        p.shadowsRadius = in.between(-1, 8);
        p.shadowsThreshold = in.byte() < 200 ? 0.25f : in.value();
        p.shadowsStrength = 0.5f;
        frame.pixels.resize(size_t(width) * size_t(height) * size_t(channels));
        // One value in eight, on evenly spread bytes, is an edge case or raw bits. The others are
        // multiples of 1/64 up to 255/64, so byte 48 hits the usual lights threshold of 0.75
        // exactly.
        for (float& v : frame.pixels)
            v = in.byte() < 32 ? in.value() : float(in.byte()) / 64.0f;
    }

    const std::vector<float> expected = run<oracle::GlareMachine>(width, height, channels, shadowPlanes, frames);
    const std::vector<float> actual = run<GlareMachine>(width, height, channels, shadowPlanes, frames);
    // Must come before the loop, which indexes both lists by the length of one.
    if (expected.size() != actual.size()) {
        std::fprintf(stderr, "engine and oracle leave %zu and %zu values\n", actual.size(), expected.size());
        std::abort();
    }
    for (size_t i = 0; i < expected.size(); ++i)
        if (!same(expected[i], actual[i])) {
            // Nine significant digits are enough to tell any two floats apart.
            std::fprintf(stderr, "value %zu: oracle %.9g, engine %.9g (%dx%d)\n", i, double(expected[i]),
                         double(actual[i]), width, height);
            std::abort();
        }
    return 0;
}
