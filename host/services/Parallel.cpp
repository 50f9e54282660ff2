#include "host/services/Parallel.h"

#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace host {

namespace {

// Chunks per thread: enough that a thread held up by the system leaves a
// short tail for the others, few enough that claiming a chunk (one atomic
// add) costs nothing beside the work.
constexpr int32_t chunksPerThread = 16;

// A loop in flight. Shared with the workers, so that one which wakes late, or
// is preempted between chunks, may still look at it after the caller left.
struct Job {
    int64_t begin;
    int64_t end;
    int64_t chunkSize;
    int32_t chunkCount;
    HxParallelBody body;
    void* context;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> finished{0};
    std::atomic<int> wakes{0}; // sleepers still to be woken for this loop
};

// Set on every thread while it runs a loop body, so that a nested loop runs
// serially instead of waiting for workers that are busy with its parent.
thread_local bool insideLoop = false;

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Idle threads look for the next loop for a while before they sleep: loops
// come in quick succession within a frame, and waking a sleeper costs tens
// of microseconds on a busy machine. Between frames, and for other
// processes, the pool sleeps.
constexpr std::chrono::microseconds spinTime{10};

// Spins until ready() or spinTime has passed; true when ready.
template <typename Ready> bool spinUntil(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (ready())
                return true;
            pause();
        }
        if (std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

class Pool {
public:
    explicit Pool(int workers)
    {
        try {
            threads.reserve(static_cast<std::size_t>(workers));
            for (int i = 0; i < workers; ++i)
                threads.emplace_back([this] { serve(); });
        } catch (...) {
            // The threads already started are stopped, or their destruction
            // would end the process.
            stop();
            throw;
        }
    }

    ~Pool() { stop(); }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int size() const { return static_cast<int>(threads.size()) + 1; }

    void run(const std::shared_ptr<Job>& job)
    {
        // At most as many sleepers are woken as there are chunks beyond the
        // caller's first one. Each wake-up is a system call, so the caller
        // makes only the first few and every woken worker passes two on.
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = job;
            generation.fetch_add(1, std::memory_order_release);
            job->wakes.store(std::min(sleepers, job->chunkCount - 1), std::memory_order_relaxed);
        }
        passWakes(*job);
        work(*job);
        // Every chunk is claimed; wait for the ones still running elsewhere.
        if (!spinUntil([&] { return complete(*job); })) {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return complete(*job); });
        }
        std::lock_guard<std::mutex> lock(mutex);
        current.reset();
    }

private:
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            generation.fetch_add(1, std::memory_order_release);
        }
        wake.notify_all();
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }

    // Wakes up to two more sleepers while the loop has chunks left to take.
    void passWakes(Job& job)
    {
        for (int i = 0; i < 2; ++i) {
            int left = job.wakes.load(std::memory_order_relaxed);
            do {
                if (left <= 0 || job.next.load(std::memory_order_relaxed) >= job.chunkCount)
                    return;
            } while (!job.wakes.compare_exchange_weak(left, left - 1, std::memory_order_relaxed));
            wake.notify_one();
        }
    }

    static bool complete(const Job& job) { return job.finished.load(std::memory_order_acquire) == job.chunkCount; }

    // Claims and runs chunks until none is left.
    void work(Job& job)
    {
        for (;;) {
            const int32_t chunk = job.next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= job.chunkCount)
                return;
            const int64_t first = job.begin + chunk * job.chunkSize;
            const int64_t last = std::min(job.end, first + job.chunkSize);
            job.body(job.context, static_cast<int32_t>(first), static_cast<int32_t>(last));
            if (job.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == job.chunkCount) {
                // The lock orders this against the caller's check before it sleeps.
                {
                    std::lock_guard<std::mutex> lock(mutex);
                }
                done.notify_one();
            }
        }
    }

    void serve()
    {
        insideLoop = true;
        uint64_t seen = 0;
        for (;;) {
            spinUntil([&] { return generation.load(std::memory_order_acquire) != seen; });
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (generation.load(std::memory_order_relaxed) == seen) {
                    // Counted under the lock that run() takes to publish a job,
                    // so a job is never published to a sleeper without a wake-up.
                    ++sleepers;
                    wake.wait(lock, [&] { return generation.load(std::memory_order_relaxed) != seen; });
                    --sleepers;
                }
                if (stopping)
                    return;
                seen = generation.load(std::memory_order_relaxed);
                job = current;
            }
            if (job) {
                passWakes(*job);
                work(*job);
            }
        }
    }

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::shared_ptr<Job> current;        // guarded by mutex
    std::atomic<uint64_t> generation{0}; // changed under mutex, read anywhere
    int sleepers = 0;                    // guarded by mutex
    bool stopping = false;               // guarded by mutex
};

#if defined(__linux__)
// The lowest CPU limit on the way from the process's control group (version
// 2) up to the root; 0 when none is set.
int cgroupLimit()
{
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(membership, line))
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    if (path.empty())
        return 0;
    int lowest = 0;
    for (;;) {
        std::ifstream file("/sys/fs/cgroup" + path + "/cpu.max");
        std::string text;
        if (file && std::getline(file, text)) {
            const int cores = coresAllowedBy(text.c_str());
            if (cores > 0 && (lowest == 0 || cores < lowest))
                lowest = cores;
        }
        if (path.empty() || path == "/")
            return lowest;
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
}
#endif

// One loop at a time owns the pool; the lock also guards the pool's rebuild.
std::mutex poolMutex;
std::unique_ptr<Pool> pool;
// The resolved thread count, 0 until the first loop or setThreadCount: the
// cores are counted once, not on every loop.
std::atomic<int> resolvedThreads{0};

int resolvedCount(int wanted) { return wanted > 0 ? wanted : usableCores(); }

// Marks the thread as inside a loop while it lives.
class LoopMark {
public:
    LoopMark() : outer(insideLoop) { insideLoop = true; }
    ~LoopMark() { insideLoop = outer; }
    LoopMark(const LoopMark&) = delete;
    LoopMark& operator=(const LoopMark&) = delete;

private:
    bool outer;
};

void runSerially(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    LoopMark mark;
    body(context, begin, end);
}

} // namespace

int coresAllowedBy(const char* cpuMax)
{
    long long quota = 0;
    long long period = 0;
    if (!cpuMax || std::sscanf(cpuMax, "%lld %lld", &quota, &period) != 2 || quota <= 0 || period <= 0)
        return 0;
    const long long cores = (quota + period - 1) / period;
    return cores > 1 << 20 ? 1 << 20 : static_cast<int>(cores);
}

int usableCores()
{
    int cores = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    const int limit = cgroupLimit();
    if (limit > 0 && (cores == 0 || limit < cores))
        cores = limit;
#endif
    if (cores <= 0)
        cores = static_cast<int>(std::thread::hardware_concurrency());
    return cores > 0 ? cores : 1;
}

void setThreadCount(int count)
{
    std::lock_guard<std::mutex> lock(poolMutex);
    resolvedThreads = resolvedCount(count);
    if (pool && pool->size() != resolvedThreads)
        pool.reset();
}

int threadCount()
{
    int threads = resolvedThreads.load(std::memory_order_relaxed);
    if (threads == 0) {
        threads = resolvedCount(0);
        resolvedThreads.store(threads, std::memory_order_relaxed);
    }
    return threads;
}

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
    auto job = std::make_shared<Job>();
    job->begin = begin;
    job->end = end;
    job->chunkSize = (count + chunks - 1) / chunks;
    job->chunkCount = static_cast<int32_t>((count + job->chunkSize - 1) / job->chunkSize);
    job->body = body;
    job->context = context;
    LoopMark mark;
    pool->run(job);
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
