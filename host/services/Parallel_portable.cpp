// The host's own pool of worker threads, for the builds without oneTBB: a
// loop is cut into 16 chunks per thread, claimed one atomic add at a time;
// idle workers spin briefly and then sleep. One loop at a time runs on the
// pool; nested loops and loops of other threads meanwhile run on their
// calling thread.
#include "host/services/ParallelBackEnd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host::parallel {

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

// One loop at a time owns the pool; the lock also guards the pool's rebuild.
std::mutex poolMutex;
std::unique_ptr<Pool> pool;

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

void run(int threads, int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    if (insideLoop) {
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

    const int64_t count = static_cast<int64_t>(end) - begin;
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

void resize(int threads)
{
    std::lock_guard<std::mutex> lock(poolMutex);
    if (pool && pool->size() != threads)
        pool.reset();
}

} // namespace host::parallel
