/*
 * Connects the engine tests to the host and supplies their frames, plane reads and allocation
 * checks. Before the first test the host's service table is handed to the SDK, which the engine
 * needs for its allocations and buffers. Block counts and forced failures both go through the one
 * host ledger, so a FailAt affects the whole process while it lives.
 */
#include "EngineTestSupport.h"

#include "host/services/ServiceTable.h"
#include "sdk/Services.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace enginetest {

namespace {

// The engine reaches the host only through the SDK's service table.
class ServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { sdk::setServices(host::serviceTable()); }
};

// Initialising this variable registers the environment before the tests run. GoogleTest owns the
// object and deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ServicesEnvironment);

} // namespace

int64_t liveBlocks(const std::string& tag) { return host::ledger().stats(tag).liveBlocks; }

int64_t liveEngineBlocks()
{
    int64_t blocks = 0;
    for (const char* tag : engineTags)
        blocks += liveBlocks(tag);
    return blocks;
}

int64_t servedBlocks(const std::string& tag) { return host::ledger().stats(tag).totalBlocks; }

host::ImageBuffer makeBuffer(int32_t width, int32_t height, const std::vector<Rgba>& pixels)
{
    // Too few pixels make at() throw, so a short list cannot be read past its end.
    host::ImageBuffer buffer(width, height, 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(buffer.pixel(x, y), pixels.at(static_cast<std::size_t>(y) * width + x).data(), sizeof(Rgba));
    return buffer;
}

host::ImageBuffer fillBuffer(int32_t width, int32_t height, int32_t channels, const Rgba& colour)
{
    host::ImageBuffer buffer(width, height, channels);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(buffer.pixel(x, y), colour.data(), sizeof(float) * static_cast<std::size_t>(channels));
    return buffer;
}

host::ImageBuffer onePixel(int32_t width, int32_t height, int32_t x, int32_t y, const Rgba& colour)
{
    host::ImageBuffer buffer = fillBuffer(width, height, 4, {0.0f, 0.0f, 0.0f, 1.0f});
    std::memcpy(buffer.pixel(x, y), colour.data(), sizeof(Rgba));
    return buffer;
}

sdk::RenderBuffer* sdkBuffer(host::ImageBuffer& buffer) { return sdk::RenderBuffer::fromHandle(buffer.handle()); }

Rgb planeAt(const GlareMachine& engine, const float* plane, int32_t x, int32_t y)
{
    const int32_t i = engine.planeIndex(x, y);
    return {plane[i], plane[i + 1], plane[i + 2]};
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

FailAt::FailAt(const std::string& tag, int64_t index)
{
    // The count is shared so that copies of the predicate advance the same number.
    auto seen = std::make_shared<int64_t>(0);
    host::ledger().failWhen([tag, index, seen](const std::string& requested, int32_t, std::size_t) {
        // Other tags stop at the first comparison and do not advance the count. Only the request
        // that finds the count equal to index is refused; later ones succeed.
        return requested == tag && (*seen)++ == index;
    });
}

FailAt::~FailAt() { host::ledger().clearFailure(); }

} // namespace enginetest
