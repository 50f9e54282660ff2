// Google Benchmark programs of the engine's operations on a 1920 x 1080
// synthetic frame. The second argument of each is the thread count of the
// host's parallel-for (0: every core).
#include "Frames.h"
#include "GlareMachine.h"
#include "host/services/Buffers.h"
#include "host/services/Parallel.h"
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int32_t frameWidth = 1920;
constexpr int32_t frameHeight = 1080;

// One frame, loaded once per process; every benchmark sizes its own engine.
const host::image::Image& picture()
{
    // Built on the first call, which comes from a Setup and so falls outside the timed loops.
    static const host::image::Image frame = bench::syntheticFrame(frameWidth, frameHeight);
    return frame;
}

// Does everything a benchmark needs before its timed loop, so that a pass can be called straight
// away. Input and output share one buffer, which getResult overwrites.
struct Setup {
    host::ImageBuffer buffer{picture()};
    GlareMachine engine;

    Setup(const benchmark::State& state, int32_t radius, bool shadows)
    {
        // Services and thread count are set before init, so that the engine's set-up already runs
        // under them.
        sdk::setServices(host::serviceTable());
        host::setThreadCount(static_cast<int>(state.range(1)));
        engine.init(frameWidth, frameHeight, shadows ? 1 : 0);
        GlareParams& p = engine.getParams();
        p.lightsEnabled = 1;
        p.lightsRadius = radius;
        p.lightsThreshold = 0.75f;
        p.lightsStrength = 1.0f;
        p.discEnabled = 0;
        p.discRadius = radius;
        p.shadowsEnabled = shadows ? 1 : 0;
        p.shadowsRadius = radius;
        p.shadowsThreshold = 0.25f;
        p.shadowsStrength = 0.5f;
        // Loads the frame once under the parameters above, for the benchmarks that never call
        // setData themselves.
        engine.setData(rgba());
    }
    // The thread count outlives this object, so it goes back to every core.
    ~Setup() { host::setThreadCount(0); }

    sdk::RenderBuffer* rgba() { return sdk::RenderBuffer::fromHandle(buffer.handle()); }
};

void setData(benchmark::State& state)
{
    Setup s(state, 8, state.range(0) != 0);
    for (auto _ : state)
        s.engine.setData(s.rgba());
    // One item is one pixel, 2,073,600 per iteration, so the report gives pixels per second.
    state.SetItemsProcessed(state.iterations() * frameWidth * frameHeight);
}

void buildLightsKernel(benchmark::State& state)
{
    Setup s(state, static_cast<int32_t>(state.range(0)), false);
    for (auto _ : state)
        s.engine.buildLightsKernel();
}

void discPass(benchmark::State& state)
{
    Setup s(state, static_cast<int32_t>(state.range(0)), false);
    // The radius is fixed for the run, so one kernel serves every iteration and its cost stays out
    // of the timing.
    s.engine.buildDiscKernel();
    for (auto _ : state) {
        // The pass replaces the bright pixels by its mask: start afresh.
        state.PauseTiming();
        s.engine.setData(s.rgba());
        state.ResumeTiming();
        s.engine.discPass();
    }
}

void lightsPass(benchmark::State& state)
{
    Setup s(state, static_cast<int32_t>(state.range(0)), false);
    s.engine.buildLightsKernel();
    for (auto _ : state)
        s.engine.lightsPass();
}

void shadowsPass(benchmark::State& state)
{
    Setup s(state, static_cast<int32_t>(state.range(0)), true);
    s.engine.buildShadowsKernel();
    for (auto _ : state)
        s.engine.shadowsPass();
}

void combine(benchmark::State& state)
{
    Setup s(state, 8, state.range(0) != 0);
    s.engine.buildLightsKernel();
    // Run once before the loop, so that combine has computed lights to work on and is timed alone.
    s.engine.lightsPass();
    for (auto _ : state)
        s.engine.combine();
    state.SetItemsProcessed(state.iterations() * frameWidth * frameHeight);
}

void getResult(benchmark::State& state)
{
    Setup s(state, 8, false);
    // Prepares the result that the loop reads out repeatedly; overwriting the input buffer does no
    // harm, as setData is not called again.
    s.engine.combine();
    for (auto _ : state)
        s.engine.getResult(s.rgba());
    state.SetItemsProcessed(state.iterations() * frameWidth * frameHeight);
}

// {first argument, threads} for one thread and for every core.
void withThreads(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> firsts)
{
    // Threads vary fastest: {8, 64} registers (8, 1), (8, 0), (64, 1), (64, 0), so serial and
    // parallel rows of a case stand together.
    for (int64_t first : firsts)
        for (int64_t threads : {1, 0})
            b->Args({first, threads});
    // Wall-clock time, because the calling thread's CPU time would leave out work done on other
    // threads.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(setData)->ArgNames({"shadows", "threads"})->Apply([](auto* b) { withThreads(b, {0, 1}); });
BENCHMARK(buildLightsKernel)->ArgNames({"radius", "threads"})->Apply([](auto* b) { withThreads(b, {8, 64}); });
BENCHMARK(discPass)->ArgNames({"radius", "threads"})->Apply([](auto* b) { withThreads(b, {2, 8}); });
BENCHMARK(lightsPass)->ArgNames({"radius", "threads"})->Apply([](auto* b) { withThreads(b, {8, 32, 64}); });
BENCHMARK(shadowsPass)->ArgNames({"radius", "threads"})->Apply([](auto* b) { withThreads(b, {8}); });
BENCHMARK(combine)->ArgNames({"shadows", "threads"})->Apply([](auto* b) { withThreads(b, {0, 1}); });
BENCHMARK(getResult)->ArgNames({"channels", "threads"})->Apply([](auto* b) { withThreads(b, {4}); });

} // namespace

BENCHMARK_MAIN();
