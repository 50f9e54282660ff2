#include "host/services/Parallel.h"

#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

namespace {

// Chunks per thread: enough to even out uneven chunks, few enough that the
// hand-out costs nothing beside the work.
constexpr int32_t chunksPerThread = 4;

struct Job {
    int32_t begin;
    int32_t end;
    int32_t chunkSize;
    int32_t chunkCount;
    HxParallelBody body;
    void* context;
    std::atomic<int32_t> next{0};
};

// Claims chunks until none is left.
void work(Job& job)
{
    for (;;) {
        const int32_t chunk = job.next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= job.chunkCount)
            return;
        const int64_t first = job.begin + static_cast<int64_t>(chunk) * job.chunkSize;
        const int64_t last = std::min<int64_t>(job.end, first + job.chunkSize);
        job.body(job.context, static_cast<int32_t>(first), static_cast<int32_t>(last));
    }
}

// Set on every thread while it runs a loop body, so that a nested loop runs
// serially instead of waiting for workers that are busy with its parent.
thread_local bool insideLoop = false;

// A worker waits for the next loop awake for a while before it sleeps:
// loops often come in quick succession (one per block of rows, with the
// caller's serial work in between), and waking a sleeping thread costs far
// more than the wait. First a busy wait, then yielding the core to others.
void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
constexpr int spinRounds = 2000;                     // busy, some 50 to 100 microseconds
constexpr std::chrono::microseconds yieldTime{2000}; // then yielding

class Pool {
public:
    explicit Pool(int workers)
    {
        threads.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([this] { serve(); });
    }

    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            generation.fetch_add(1, std::memory_order_release);
        }
        wake.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

    int size() const { return static_cast<int>(threads.size()) + 1; }

    void run(Job& job)
    {
        // Only as many sleepers are woken as there are chunks beyond the
        // caller's first one; each wake-up is a system call.
        // The sleepers are counted under the lock: a worker changes the count
        // as soon as it is released.
        int toWake = 0;
        bool wakeAll = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = &job;
            generation.fetch_add(1, std::memory_order_release);
            toWake = std::min(sleepers, job.chunkCount - 1);
            wakeAll = toWake == sleepers;
        }
        if (wakeAll)
            wake.notify_all();
        else
            for (int i = 0; i < toWake; ++i)
                wake.notify_one();
        work(job);
        // Every chunk is claimed now; close the job to latecomers and wait
        // for the workers still inside it.
        std::unique_lock<std::mutex> lock(mutex);
        current = nullptr;
        done.wait(lock, [this] { return active == 0; });
    }

private:
    void serve()
    {
        insideLoop = true;
        uint64_t seen = 0;
        for (;;) {
            for (int i = 0; i < spinRounds && generation.load(std::memory_order_acquire) == seen; ++i)
                pause();
            if (generation.load(std::memory_order_acquire) == seen) {
                const auto until = std::chrono::steady_clock::now() + yieldTime;
                while (generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
            std::unique_lock<std::mutex> lock(mutex);
            if (generation.load(std::memory_order_relaxed) == seen) {
                // Counted under the lock that run() takes to publish a job, so
                // a job is never published to a sleeper without a wake-up.
                ++sleepers;
                wake.wait(lock, [&] { return generation.load(std::memory_order_relaxed) != seen; });
                --sleepers;
            }
            if (stopping)
                return;
            seen = generation.load(std::memory_order_relaxed);
            Job* job = current;
            if (!job)
                continue;
            ++active;
            lock.unlock();
            work(*job);
            lock.lock();
            if (--active == 0)
                done.notify_all();
        }
    }

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    Job* current = nullptr;              // guarded by mutex
    std::atomic<uint64_t> generation{0}; // changed under mutex, read anywhere
    int sleepers = 0;                    // guarded by mutex
    int active = 0;                      // guarded by mutex
    bool stopping = false;               // guarded by mutex
};

int coreCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// One loop at a time owns the pool; the lock also guards the pool's rebuild.
std::mutex poolMutex;
std::unique_ptr<Pool> pool;
std::atomic<int> wantedThreads{0};

int resolvedCount(int wanted) { return wanted > 0 ? wanted : coreCount(); }

void runSerially(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    const bool outer = insideLoop;
    insideLoop = true;
    body(context, begin, end);
    insideLoop = outer;
}

} // namespace

void setThreadCount(int count)
{
    std::lock_guard<std::mutex> lock(poolMutex);
    wantedThreads = count;
    if (pool && pool->size() != resolvedCount(count))
        pool.reset();
}

int threadCount() { return resolvedCount(wantedThreads); }

namespace {

void runLoop(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    if (!body || end <= begin)
        return;
    // Widened to 64 bits: end - begin can exceed the 32-bit range.
    const int64_t count = static_cast<int64_t>(end) - begin;
    const int threads = threadCount();
    if (threads == 1 || count == 1 || insideLoop) {
        runSerially(begin, end, body, context);
        return;
    }
    std::unique_lock<std::mutex> lock(poolMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        runSerially(begin, end, body, context);
        return;
    }
    if (!pool || pool->size() != threads)
        pool = std::make_unique<Pool>(threads - 1);

    const int64_t chunks = std::min<int64_t>(count, static_cast<int64_t>(threads) * chunksPerThread);
    Job job;
    job.begin = begin;
    job.end = end;
    job.chunkSize = static_cast<int32_t>((count + chunks - 1) / chunks);
    job.chunkCount = static_cast<int32_t>((count + job.chunkSize - 1) / job.chunkSize);
    job.body = body;
    job.context = context;
    insideLoop = true;
    pool->run(job);
    insideLoop = false;
}

} // namespace

// The pool can fail only before it hands out the first chunk (its lock, its
// threads), so a loop that fails there still runs, on the calling thread.
void parallelFor(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    guarded<runLoop, runSerially>(begin, end, body, context);
}

void fillParallelServices(HxHostServices& table) { table.parallelFor = &parallelFor; }

} // namespace host
