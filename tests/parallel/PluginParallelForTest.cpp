/*
 * Runs hostif::parallelFor against three service tables and checks which index pieces reach the
 * loop body. pieces() installs a table with sdk::setServices, runs a body that notes its bounds,
 * and returns them sorted, so the checks don't depend on which thread finishes first. The
 * installed table is shared state that points into the fixture, so it is set again for each run
 * and cleared at the end.
 */
#include "host/services/Parallel.h"
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"
#include "source/HostInterface.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The plug-in's loops against three hosts: one offering the host's
// parallel-for, one whose entry is null, and an older one whose table ends
// before the entry.
class PluginParallelFor : public ::testing::Test {
protected:
    void SetUp() override
    {
        withService.size = static_cast<int32_t>(sizeof(HxHostServices));
        host::fillParallelServices(withService);
        withoutService.size = withService.size;
        // A full copy, so the entry's pointer is still in it: only the smaller size, ending at the
        // offset of parallelFor, tells the wrapper not to use it.
        olderHost = withService;
        olderHost.size = static_cast<int32_t>(offsetof(HxHostServices, parallelFor));
        host::setThreadCount(8);
    }
    void TearDown() override
    {
        // The table is a member of this fixture, so the pointer must be gone before the fixture
        // is.
        sdk::setServices(nullptr);
        host::setThreadCount(0);
    }

    // The pieces the wrapper handed to the body, sorted.
    std::vector<std::pair<int32_t, int32_t>> pieces(const HxHostServices* table, int32_t begin, int32_t end,
                                                    int32_t grain)
    {
        sdk::setServices(table);
        std::mutex mutex;
        std::vector<std::pair<int32_t, int32_t>> seen;
        auto record = [&](int32_t first, int32_t last) {
            // Pieces may run on several threads at once, and a vector can't take concurrent
            // appends.
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(first, last);
        };
        hostif::parallelFor(begin, end, grain, record);
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    HxHostServices withService{};
    HxHostServices withoutService{};
    HxHostServices olderHost{};
};

TEST_F(PluginParallelFor, HostSplitsIntoWholeGrains)
{
    const auto got = pieces(&withService, 10, 1010, 64);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().first, 10);
    EXPECT_EQ(got.back().second, 1010);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ((got[i].first - 10) % 64, 0);
        // The 1000 indices are 15 grains of 64 and 40 left over, so the last piece may end off a
        // grain boundary; pieces before it may not.
        if (i + 1 < got.size()) {
            EXPECT_EQ(got[i].second, got[i + 1].first);
            EXPECT_EQ((got[i].second - 10) % 64, 0);
        }
    }
}

TEST_F(PluginParallelFor, WithoutTheServiceTheWholeRangeRunsAtOnce)
{
    using Pieces = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(pieces(&withoutService, 0, 5000, 16), (Pieces{{0, 5000}}));
    EXPECT_EQ(pieces(&olderHost, 0, 5000, 16), (Pieces{{0, 5000}}));
}

TEST_F(PluginParallelFor, ShortOrEmptyRanges)
{
    using Pieces = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(pieces(&withService, 0, 16, 16), (Pieces{{0, 16}}));
    // A grain of 0 must still run the single index 3.
    EXPECT_EQ(pieces(&withService, 3, 4, 0), (Pieces{{3, 4}}));
    EXPECT_TRUE(pieces(&withService, 4, 4, 1).empty());
    EXPECT_TRUE(pieces(&withService, 4, 0, 1).empty());
}

TEST_F(PluginParallelFor, SameResultWithAndWithoutTheService)
{
    // Each index writes its own slot, so any split must give the same array.
    auto fill = [](const HxHostServices* table) {
        sdk::setServices(table);
        // 100003 is 14286 grains of 7 and one index more, so the uneven tail is covered too.
        std::vector<float> out(100003);
        auto body = [&](int32_t first, int32_t last) {
            for (int32_t i = first; i < last; ++i)
                out[static_cast<std::size_t>(i)] = static_cast<float>(i) * 0.1f + 1.0f / static_cast<float>(i + 1);
        };
        hostif::parallelFor(0, static_cast<int32_t>(out.size()), 7, body);
        return out;
    };
    const std::vector<float> serial = fill(&withoutService);
    EXPECT_EQ(fill(&withService), serial);
    host::setThreadCount(1);
    EXPECT_EQ(fill(&withService), serial);
}

} // namespace
