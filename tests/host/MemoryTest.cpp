/*
 * Exercises the memory services that a plug-in allocates with, and the ledger that records each
 * block under a tag together with its size and line. Blocks are requested and freed through the
 * function table, while the ledger is asked directly for counts, live blocks and unknown releases.
 * The ledger is one object for the whole process, so tests keep apart through their own tags and
 * by comparing totals with an earlier reading.
 */
#include "host/services/MemoryLedger.h"
#include "host/services/ServiceTable.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::fillMemoryServices(table);
        // Cleared both before and after each test, since a failure rule left in the shared ledger
        // would refuse allocations in tests that follow.
        host::ledger().clearFailure();
    }
    void TearDown() override { host::ledger().clearFailure(); }

    // Each test uses tags of its own, so that the process-wide ledger's
    // history from other tests does not matter.
    static std::string tag(const char* suffix)
    {
        // The running test's name comes first: the suffix "zero" in ZeroBytesGiveDistinctBlocks
        // gives "ZeroBytesGiveDistinctBlocks_zero".
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + suffix;
    }

    HxHostServices table{};
};

TEST_F(MemoryTest, BlocksAreZeroFilledAndCountedPerTag)
{
    const std::string a = tag("a");
    const std::string b = tag("b");
    const int64_t liveBefore = host::ledger().liveBlocks();

    void* first = table.memAlloc(100, 10, a.c_str());
    void* second = table.memAlloc(50, 11, a.c_str());
    void* third = table.memAlloc(7, 12, b.c_str());
    ASSERT_TRUE(first && second && third);
    const auto* bytes = static_cast<const unsigned char*>(first);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    // The result is a snapshot, so it has to be fetched again after each change.
    host::TagStats stats = host::ledger().stats(a);
    EXPECT_EQ(stats.liveBlocks, 2);
    EXPECT_EQ(stats.liveBytes, 150);
    EXPECT_EQ(stats.peakBytes, 150);
    EXPECT_EQ(stats.totalBlocks, 2);
    EXPECT_EQ(host::ledger().stats(b).liveBytes, 7);
    EXPECT_EQ(host::ledger().liveBlocks(), liveBefore + 3);

    // Live blocks are listed in the order they were allocated, which the checks by index rely on.
    const std::vector<host::LiveBlock> live = host::ledger().live(a);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].address, first);
    EXPECT_EQ(live[0].bytes, 100u);
    EXPECT_EQ(live[0].line, 10);
    EXPECT_EQ(live[1].address, second);

    table.memFree(&first);
    EXPECT_EQ(first, nullptr);
    stats = host::ledger().stats(a);
    EXPECT_EQ(stats.liveBlocks, 1);
    EXPECT_EQ(stats.liveBytes, 50);
    EXPECT_EQ(stats.peakBytes, 150);

    // Live bytes are now 50 + 20 = 70, below the earlier 100 + 50 = 150, so the peak must not
    // move. The total counts allocations ever made, so the freed block still belongs to the 3.
    void* fourth = table.memAlloc(20, 13, a.c_str());
    stats = host::ledger().stats(a);
    EXPECT_EQ(stats.peakBytes, 150) << "peak stays at the high-water mark";
    EXPECT_EQ(stats.totalBlocks, 3);

    table.memFree(&second);
    table.memFree(&third);
    table.memFree(&fourth);
    EXPECT_EQ(host::ledger().stats(a).liveBlocks, 0);
    EXPECT_EQ(host::ledger().stats(a).liveBytes, 0);
    EXPECT_TRUE(host::ledger().live(a).empty());
    EXPECT_EQ(host::ledger().liveBlocks(), liveBefore);
}

TEST_F(MemoryTest, ZeroBytesGiveDistinctBlocks)
{
    const std::string t = tag("zero");
    // An empty request still gets an address of its own and counts as a live block of 0 bytes, so
    // null keeps meaning failure and each block can be released by itself.
    void* first = table.memAlloc(0, 1, t.c_str());
    void* second = table.memAlloc(0, 2, t.c_str());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(host::ledger().stats(t).liveBlocks, 2);
    EXPECT_EQ(host::ledger().stats(t).liveBytes, 0);
    table.memFree(&first);
    table.memFree(&second);
    EXPECT_EQ(host::ledger().stats(t).liveBlocks, 0);
}

TEST_F(MemoryTest, AbsurdSizesFailCleanly)
{
    const std::string t = tag("huge");
    // Adding even a small overhead to the largest size would wrap round to a tiny one, so the size
    // has to be checked before any such sum. The last value is just one byte over the ledger's own
    // limit.
    for (std::size_t bytes : {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() / 2,
                              host::ledger().blockLimit() + 1}) {
        EXPECT_EQ(table.memAlloc(bytes, 1, t.c_str()), nullptr) << bytes;
    }
    EXPECT_EQ(host::ledger().stats(t).totalBlocks, 0);
}

TEST_F(MemoryTest, FailureInjectionPicksAllocations)
{
    const std::string t = tag("fail");
    // The rule holds a reference to the local tag, so it must be gone before the tag is; TearDown
    // sees to that even if the test stops early. It also calls back into the ledger, which would
    // hang if a plain lock were held while it runs.
    host::ledger().failWhen([&](const std::string& name, int32_t line, std::size_t bytes) {
        // The predicate may use the ledger itself.
        (void)host::ledger().stats(name);
        return name == t && (line == 2 || bytes == 333);
    });
    void* kept = table.memAlloc(8, 1, t.c_str());
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(table.memAlloc(8, 2, t.c_str()), nullptr);
    EXPECT_EQ(table.memAlloc(333, 3, t.c_str()), nullptr);
    // Matches both the line and the size, but the tag differs, so it must be served.
    void* other = table.memAlloc(333, 2, "someone else");
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(host::ledger().stats(t).totalBlocks, 1) << "refused requests are not counted";

    host::ledger().clearFailure();
    void* again = table.memAlloc(8, 2, t.c_str());
    EXPECT_NE(again, nullptr);
    table.memFree(&kept);
    table.memFree(&other);
    table.memFree(&again);
}

TEST_F(MemoryTest, ReleaseOfNullOrUnknownDoesNothing)
{
    table.memFree(nullptr);
    void* none = nullptr;
    table.memFree(&none);
    EXPECT_EQ(none, nullptr);

    const int64_t unknownBefore = host::ledger().unknownReleases();
    int local = 0;
    // An address on the stack, which the ledger cannot have handed out, so it must be reported and
    // counted but not freed.
    void* stranger = &local;
    ::testing::internal::CaptureStderr();
    table.memFree(&stranger);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stranger, &local) << "a block the host never served is left with its holder";
    EXPECT_EQ(host::ledger().unknownReleases(), unknownBefore + 1);
    EXPECT_NE(message.find("never served"), std::string::npos);

    // A second release of the same block is just as unknown.
    void* block = table.memAlloc(4, 1, tag("twice").c_str());
    // Freeing clears only the pointer it is given, so this copy keeps the old address for the
    // second release.
    void* copy = block;
    table.memFree(&block);
    ::testing::internal::CaptureStderr();
    table.memFree(&copy);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(host::ledger().unknownReleases(), unknownBefore + 2);
}

TEST_F(MemoryTest, ConcurrentUseKeepsTheCountsRight)
{
    const std::string t = tag("threads");
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                void* block = table.memAlloc(16, i, t.c_str());
                // A fatal assertion inside the lambda only leaves the lambda, so it ends this one
                // worker and not the test.
                ASSERT_NE(block, nullptr);
                table.memFree(&block);
            }
        });
    }
    // The workers use the local tag and the table by reference, so they must finish before the
    // test returns, and before the counts are read.
    for (auto& worker : workers)
        worker.join();
    const host::TagStats stats = host::ledger().stats(t);
    EXPECT_EQ(stats.liveBlocks, 0);
    EXPECT_EQ(stats.totalBlocks, 8 * 500);
    // Each worker holds at most one 16-byte block at a time, so 8 of them can never have more than
    // 128 bytes live.
    EXPECT_LE(stats.peakBytes, 8 * 16);
}

} // namespace
