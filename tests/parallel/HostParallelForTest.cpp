/*
 * Runs host::parallelFor over ordinary, tiny, empty and extreme ranges and checks which indexes
 * and threads its body saw. A body is a plain function with a void* context, so each test puts its
 * counters in a struct, passes its address and reads it once the loop has returned. The thread
 * count is shared by the whole process: tests set it before a loop and the fixture puts the
 * default back. Other tests cover nested and simultaneous loops, and how the default count follows
 * the cores, the affinity mask and a CPU quota.
 */
#include "host/services/Parallel.h"
#include "host/services/ServiceTable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// Restores the default thread count after each test.
class HostParallelFor : public ::testing::Test {
protected:
    // 0 selects the default. Without this, a count set in one test would carry over into the next.
    void TearDown() override { host::setThreadCount(0); }
};

// Counts how often each index of [base, base + size) was visited.
struct Coverage {
    int32_t base = 0;
    std::vector<std::atomic<int>> hits;
    // Indexes beyond the range are counted here instead of being used as a position in hits, so a
    // faulty split fails the test and does not write out of bounds.
    std::atomic<int> outside{0};
    std::atomic<int> calls{0};

    Coverage(int32_t first, std::size_t size) : base(first), hits(size) {}

    static void body(void* context, int32_t begin, int32_t end)
    {
        auto& self = *static_cast<Coverage*>(context);
        ++self.calls;
        // 64 bits, because the distance between two int32_t values may not fit in 32. With base
        // -50, index -50 lands at position 0 and index 49 at 99.
        for (int64_t i = begin; i < end; ++i) {
            const int64_t k = i - self.base;
            if (k < 0 || k >= static_cast<int64_t>(self.hits.size()))
                ++self.outside;
            else
                ++self.hits[static_cast<std::size_t>(k)];
        }
    }

    // Call it only after the loop has returned. It fails for an index that was missed or repeated,
    // and for one outside the range.
    bool eachOnce() const
    {
        for (const auto& h : hits)
            if (h != 1)
                return false;
        return outside == 0;
    }
};

struct CoverageCase {
    // 0 asks for the default count, as in setThreadCount().
    int threads;
    int32_t begin;
    int32_t end;
};

TEST_F(HostParallelFor, VisitsEveryIndexExactlyOnce)
{
    // Besides plain ranges, these cover fewer indexes than threads, sizes just around 64, a
    // negative start, and ranges that touch either end of int32_t, where adding a chunk size to an
    // index could overflow.
    const CoverageCase cases[] = {
        {1, 0, 1000},
        {2, 0, 1000},
        {3, 0, 7},
        {4, -50, 50},
        {16, 0, 1},
        {16, 0, 2},
        {16, 0, 63},
        {16, 0, 64},
        {16, 0, 65},
        {16, 5, 100003},
        {0, 0, 4096},
        {64, 0, 10},
        {7, std::numeric_limits<int32_t>::max() - 100, std::numeric_limits<int32_t>::max()},
        {7, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 100},
    };
    for (const CoverageCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, [" << c.begin << ", " << c.end << ")");
        host::setThreadCount(c.threads);
        Coverage coverage(c.begin, static_cast<std::size_t>(static_cast<int64_t>(c.end) - c.begin));
        host::parallelFor(c.begin, c.end, &Coverage::body, &coverage);
        EXPECT_TRUE(coverage.eachOnce());
    }
}

TEST_F(HostParallelFor, EmptyOrReversedRangeCallsNothing)
{
    for (int threads : {1, 8}) {
        host::setThreadCount(threads);
        // No hits are needed, since the check is on calls: even a single call with an empty range
        // would fail.
        Coverage coverage(0, 0);
        host::parallelFor(5, 5, &Coverage::body, &coverage);
        host::parallelFor(5, -5, &Coverage::body, &coverage);
        EXPECT_EQ(coverage.calls, 0);
    }
}

TEST_F(HostParallelFor, WholeInt32RangeIsSplitWithoutOverflow)
{
    host::setThreadCount(8);
    std::atomic<int64_t> total{0};
    std::atomic<bool> ordered{true};
    // The body must have no captures to convert to a function pointer, so the pointers to both
    // counters travel in this struct.
    struct Context {
        std::atomic<int64_t>* total;
        std::atomic<bool>* ordered;
    } context{&total, &ordered};
    // The range is half open and has 2^32 - 1 indexes, more than int32_t can count. The body adds
    // up chunk lengths, since visiting four billion indexes one by one would take too long.
    host::parallelFor(
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
        [](void* raw, int32_t begin, int32_t end) {
            auto& ctx = *static_cast<Context*>(raw);
            // A chunk whose end wrapped round would have a negative length that others could
            // cancel out in the total, so each chunk is checked by itself as well.
            if (end <= begin)
                *ctx.ordered = false;
            *ctx.total += static_cast<int64_t>(end) - begin;
        },
        &context);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, int64_t{0xFFFFFFFF});
}

// Records the threads that ran the body.
struct ThreadLog {
    // Bodies run at the same time and std::set does not allow concurrent inserts, so each insert
    // takes this lock.
    std::mutex mutex;
    std::set<std::thread::id> ids;

    static void body(void* context, int32_t, int32_t)
    {
        auto& self = *static_cast<ThreadLog*>(context);
        std::lock_guard<std::mutex> lock(self.mutex);
        self.ids.insert(std::this_thread::get_id());
    }
};

TEST_F(HostParallelFor, SerialCasesStayOnTheCallingThread)
{
    // Two separate reasons to stay serial: a count of one with plenty of indexes, then eight
    // threads with the single index 3.
    host::setThreadCount(1);
    ThreadLog serial;
    host::parallelFor(0, 10000, &ThreadLog::body, &serial);

    host::setThreadCount(8);
    ThreadLog single;
    host::parallelFor(3, 4, &ThreadLog::body, &single);

    for (ThreadLog* log : {&serial, &single}) {
        // One id alone is not enough, as it could belong to a worker. It must also be the thread
        // that made the call.
        ASSERT_EQ(log->ids.size(), 1u);
        EXPECT_EQ(*log->ids.begin(), std::this_thread::get_id());
    }
}

TEST_F(HostParallelFor, WorkersShareTheLoop)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core";
    host::setThreadCount(4);
    // The first chunk holds the loop until another thread has run a chunk,
    // which only happens when the pool really hands chunks to workers.
    struct Context {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> helped{false};
    } context;
    host::parallelFor(
        0, 16,
        [](void* raw, int32_t begin, int32_t) {
            // If the caller gets the chunk that starts at 0, it waits there until a worker has run
            // some other chunk; its other chunks return at once. If a worker gets the first chunk,
            // the flag is set straight away.
            auto& ctx = *static_cast<Context*>(raw);
            if (std::this_thread::get_id() != ctx.caller) {
                ctx.helped = true;
                return;
            }
            if (begin != 0)
                return;
            // The time limit turns a pool that never hands out work into a failed check instead of
            // a test that hangs.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ctx.helped && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        },
        &context);
    EXPECT_TRUE(context.helped);
    EXPECT_EQ(host::threadCount(), 4);
}

TEST_F(HostParallelFor, LoopRunsOnAtMostTheThreadCount)
{
    // Bodies that take a while, so that every thread the loop has gets to
    // run one while the others are still busy.
    struct Context {
        std::atomic<int> running{0};
        std::atomic<int> most{0};
    };
    for (int threads : {2, 3, 5}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        host::setThreadCount(threads);
        // A new context for each thread count, so that a peak reached with one count is not
        // carried into the next.
        Context context;
        host::parallelFor(
            0, 96,
            [](void* raw, int32_t begin, int32_t end) {
                auto& ctx = *static_cast<Context*>(raw);
                const int now = ++ctx.running;
                int most = ctx.most.load();
                // Raises the peak without losing a higher one. If this thread has 3 and another
                // stores 4 first, the exchange fails, most is reloaded as 4, and the loop ends
                // because 3 is not greater.
                while (now > most && !ctx.most.compare_exchange_weak(most, now)) {
                }
                // The sleep grows with the chunk, so a chunk of 8 indexes takes at least 1.6 ms
                // and bodies overlap long enough to be counted.
                std::this_thread::sleep_for(std::chrono::microseconds(200) * (end - begin));
                --ctx.running;
            },
            &context);
        // Only the upper limit is checked, and it includes the calling thread. Fewer is allowed,
        // since a busy machine may not wake each worker in time.
        EXPECT_LE(context.most, threads);
    }
}

TEST_F(HostParallelFor, NestedLoopsRunAndFinish)
{
    host::setThreadCount(4);
    struct Context {
        // One counter for each pair of outer and inner index: row 2, index 5 is 2 * 64 + 5 = 133.
        std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(64 * 64);
    } context;
    host::parallelFor(
        0, 64,
        [](void* raw, int32_t begin, int32_t end) {
            for (int32_t row = begin; row < end; ++row) {
                // This lives on the stack of the outer body. That works because the inner
                // parallelFor does not return while any of its bodies may still use it.
                struct Inner {
                    Context* outer;
                    int32_t row;
                } inner{static_cast<Context*>(raw), row};
                // Called from inside a running body, when the other threads may be busy with rows
                // of their own. The inner loop must still finish, so it cannot depend on a free
                // worker turning up.
                host::parallelFor(
                    0, 64,
                    [](void* innerRaw, int32_t b, int32_t e) {
                        auto& in = *static_cast<Inner*>(innerRaw);
                        for (int32_t i = b; i < e; ++i)
                            ++in.outer->hits[static_cast<std::size_t>(in.row * 64 + i)];
                    },
                    &inner);
            }
        },
        &context);
    for (const auto& h : context.hits)
        ASSERT_EQ(h, 1);
}

TEST_F(HostParallelFor, LoopsFromSeveralThreadsAtOnce)
{
    // Four callers share the one pool, each with its own Coverage, so an index handed to the wrong
    // loop shows as a miss or a repeat.
    host::setThreadCount(4);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                Coverage coverage(0, 20000);
                host::parallelFor(0, 20000, &Coverage::body, &coverage);
                // Failures are only counted here and checked on the test's own thread after the
                // joins.
                if (!coverage.eachOnce())
                    ++failures;
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(HostParallelFor, ThreadCountDefaultsToTheUsableCores)
{
    host::setThreadCount(0);
    const int cores = host::usableCores();
    EXPECT_GE(cores, 1);
    const unsigned machine = std::thread::hardware_concurrency();
    // hardware_concurrency() may be 0 when the number is unknown, and then there is no upper bound
    // to compare with.
    if (machine > 0) {
        EXPECT_LE(cores, static_cast<int>(machine));
    }
    EXPECT_EQ(host::threadCount(), cores);
    host::setThreadCount(3);
    EXPECT_EQ(host::threadCount(), 3);
    // A negative count selects the default, just as 0 does.
    host::setThreadCount(-2);
    EXPECT_EQ(host::threadCount(), cores);
}

#if defined(__linux__)
TEST_F(HostParallelFor, UsableCoresFollowTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) < 2)
        GTEST_SKIP() << "one core";
    // The first two cores this thread may use; the mask is the calling
    // thread's, and it is put back before any check can stop the test.
    cpu_set_t two;
    CPU_ZERO(&two);
    int picked = 0;
    // Only cores already in the saved mask are taken, lowest first: from 2, 3 and 5 it picks 2 and
    // 3.
    for (int cpu = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            ++picked;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    // Both values are read while the mask is narrow, so usableCores() must ask the system again
    // and not repeat an earlier answer. Setting the count to 0 then has to pick up the new
    // default.
    const int cores = host::usableCores();
    host::setThreadCount(0);
    const int threads = host::threadCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    // At most 2 and not exactly 2, because a CPU quota may lower the number further.
    EXPECT_LE(cores, 2);
    EXPECT_EQ(threads, cores);
}
#endif

TEST_F(HostParallelFor, CgroupCpuLimitRoundsUp)
{
    // The text is a quota and a period, and the answer is their quotient rounded up: 150000 /
    // 100000 = 1.5 gives 2, and 50000 / 100000 gives 1. "max" gives 0, and so do a null pointer,
    // text that cannot be read and numbers that are not positive.
    const struct {
        const char* text;
        int cores;
    } cases[] = {
        {"max 100000", 0}, {"100000 100000", 1}, {"150000 100000", 2}, {"50000 100000", 1}, {"1600000 100000\n", 16},
        {"", 0},           {"0 100000", 0},      {"-1 100000", 0},     {"200000 0", 0},     {"garbage", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        // Printing a null char pointer is undefined, so the null case gets a text of its own.
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(host::coresAllowedBy(c.text), c.cores);
    }
}

TEST_F(HostParallelFor, FillsItsServiceEntry)
{
    // The table starts with null entries, so a match proves that the fill function set this one.
    HxHostServices table{};
    host::fillParallelServices(table);
    EXPECT_EQ(table.parallelFor, &host::parallelFor);
}

} // namespace
