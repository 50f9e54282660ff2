// The host's pool on a machine it does not have to itself: more threads than
// cores, and neighbours that keep every core busy. Every loop must still
// finish, visit each index once, and the engine's frames must keep their bits.
#include "GlareMachine.h"
#include "host/services/Buffers.h"
#include "host/services/Parallel.h"
#include "host/services/ServiceTable.h"
#include "sdk/RenderBuffer.h"
#include "sdk/Services.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

int machineCores()
{
    // The library may answer 0 when it cannot tell. Taking 1 instead keeps the thread counts below
    // at 2 or more and leaves at least one neighbour running.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// Threads that spin on every core until the object goes.
class BusyNeighbours {
public:
    explicit BusyNeighbours(int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                // The volatile counter gives the loop work that the compiler must keep, so the
                // thread really occupies a core. Relaxed order is enough for the flag, since no
                // other data is passed with it.
                volatile uint64_t sink = 0;
                while (!stop.load(std::memory_order_relaxed))
                    sink = sink + 1;
            });
    }
    ~BusyNeighbours()
    {
        // The flag must be set before the joins, as the threads spin until they see it and join
        // would otherwise never return.
        stop = true;
        for (std::thread& t : threads)
            t.join();
    }
    // The running threads hold this object's address, so a copy could not take them over.
    BusyNeighbours(const BusyNeighbours&) = delete;
    BusyNeighbours& operator=(const BusyNeighbours&) = delete;

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

// A deterministic frame with highlights and shadows for both passes.
host::ImageBuffer frame(int32_t width, int32_t height)
{
    host::ImageBuffer buffer(width, height, 4);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same picture on
    // each call.
    uint32_t state = 12345;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Of the values 0 to 99, 0 to 5 give a highlight, 6 to 19 a shadow and the rest a
            // middle grey. With the thresholds of renderFrame(), a highlight's lowest channel is
            // 2.5 * 0.6 = 1.5, above 0.75; a shadow's highest is 0.05, below 0.25; grey lies
            // between them at 0.3 to 0.5.
            const float level = (state >> 8) % 100 < 6 ? 2.5f : (state >> 8) % 100 < 20 ? 0.05f : 0.5f;
            float* p = buffer.pixel(x, y);
            p[0] = level;
            p[1] = level * 0.8f;
            p[2] = level * 0.6f;
            p[3] = 1.0f;
        }
    return buffer;
}

std::vector<float> renderFrame(const host::ImageBuffer& input)
{
    const int32_t w = input.image().width, h = input.image().height;
    // The engine writes its result back into the buffer it reads, so it works on a copy and the
    // input stays the same for later rounds.
    host::ImageBuffer buffer(w, h, 4);
    buffer.image().pixels = input.image().pixels;
    GlareMachine engine;
    engine.init(w, h, 1);
    auto& p = engine.getParams();
    p.lightsEnabled = 1;
    p.lightsRadius = 12;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = 1.0f;
    p.shadowsEnabled = 1;
    p.shadowsRadius = 6;
    p.shadowsThreshold = 0.25f;
    p.shadowsStrength = 0.5f;
    sdk::RenderBuffer* target = sdk::RenderBuffer::fromHandle(buffer.handle());
    engine.setData(target);
    // Each kernel is built after the radius is set and before the pass that belongs to it;
    // combine() comes once both passes are done.
    engine.buildLightsKernel();
    engine.lightsPass();
    engine.buildShadowsKernel();
    engine.shadowsPass();
    engine.combine();
    engine.getResult(target);
    // Both planes have three floats per pixel. They are returned together with the final picture,
    // so a difference in one pass shows even if combining would hide it.
    const std::size_t count = static_cast<std::size_t>(w) * h * 3;
    std::vector<float> out(engine.getLightsPlane(), engine.getLightsPlane() + count);
    out.insert(out.end(), engine.getShadowsPlane(), engine.getShadowsPlane() + count);
    out.insert(out.end(), buffer.image().pixels.begin(), buffer.image().pixels.end());
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ here. The sizes are
    // compared first, so memcmp never reads past the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class BusyMachine : public ::testing::Test {
protected:
    // The engine reaches the host through this global table, so it is set before each test and
    // cleared after it, along with the thread count.
    void SetUp() override { sdk::setServices(host::serviceTable()); }
    void TearDown() override
    {
        host::setThreadCount(0);
        sdk::setServices(nullptr);
    }
};

TEST_F(BusyMachine, LoopsFinishWithMoreThreadsThanCoresAmongBusyNeighbours)
{
    const int cores = machineCores();
    const int32_t sizes[] = {2, 3, 17, 64, 1000, 4099, 100003};
    for (int threads : {cores + 1, 3 * cores}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads on " << cores << " cores");
        host::setThreadCount(threads);
        // The neighbours live for one pass of the outer loop and are joined at its end, before the
        // thread count changes again. On 4 cores the loops run with 5 and then 12 threads.
        BusyNeighbours neighbours(cores);
        for (int round = 0; round < 30; ++round)
            for (int32_t size : sizes) {
                std::vector<std::atomic<int>> hits(static_cast<std::size_t>(size));
                // The counters are read straight after the call, so this also relies on
                // parallelFor returning only when all its chunks are done.
                host::parallelFor(
                    0, size,
                    [](void* raw, int32_t begin, int32_t end) {
                        auto& h = *static_cast<std::vector<std::atomic<int>>*>(raw);
                        for (int32_t i = begin; i < end; ++i)
                            ++h[static_cast<std::size_t>(i)];
                    },
                    &hits);
                for (const auto& h : hits)
                    ASSERT_EQ(h, 1) << "size " << size << ", round " << round;
            }
    }
}

TEST_F(BusyMachine, FramesKeepTheirBitsWithMoreThreadsThanCoresAmongBusyNeighbours)
{
    const host::ImageBuffer input = frame(301, 173);
    host::setThreadCount(1);
    // The reference is made on one thread before any neighbours start. The later frames must match
    // it exactly, and four rounds give the scheduler several chances to order the chunks
    // differently.
    const std::vector<float> serial = renderFrame(input);
    const int cores = machineCores();
    for (int threads : {cores + 1, 4 * cores}) {
        host::setThreadCount(threads);
        BusyNeighbours neighbours(cores);
        for (int round = 0; round < 4; ++round)
            EXPECT_TRUE(sameBits(renderFrame(input), serial)) << threads << " threads, round " << round;
    }
}

} // namespace
