// The fast quality against the exact one: one 1920 x 1080 synthetic frame
// through the glow passes at radii 8, 64, 200 and 500, lights alone and
// lights with shadows, on every core. Arguments: radius, quality (0 exact,
// 1 fast), shadows.
#include "Frames.h"
#include "host/services/Buffers.h"
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"
#include "source/GlareMachine.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int32_t frameWidth = 1920;
constexpr int32_t frameHeight = 1080;

const host::image::Image& picture()
{
    static const host::image::Image frame = bench::syntheticFrame(frameWidth, frameHeight);
    return frame;
}

void glowPasses(benchmark::State& state)
{
    sdk::setServices(host::serviceTable());
    host::ImageBuffer buffer{picture()};
    sdk::RenderBuffer* rgba = sdk::RenderBuffer::fromHandle(buffer.handle());
    const int32_t radius = static_cast<int32_t>(state.range(0));
    const bool shadows = state.range(2) != 0;
    GlareMachine engine;
    engine.init(frameWidth, frameHeight, shadows ? 1 : 0);
    GlareParams& p = engine.getParams();
    p.lightsEnabled = 1;
    p.lightsRadius = radius;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = 1.0f;
    p.shadowsEnabled = shadows ? 1 : 0;
    p.shadowsRadius = radius;
    p.shadowsThreshold = 0.25f;
    p.quality = static_cast<int32_t>(state.range(1));
    engine.buildLightsKernel();
    engine.buildShadowsKernel();
    for (auto _ : state) {
        // The passes accumulate into the planes setData clears.
        state.PauseTiming();
        engine.setData(rgba);
        state.ResumeTiming();
        engine.lightsPass();
        if (shadows)
            engine.shadowsPass();
    }
}

BENCHMARK(glowPasses)
    ->ArgNames({"radius", "fast", "shadows"})
    ->ArgsProduct({{8, 64, 200, 500}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
