#include "host/services/Parallel.h"

#include "host/services/Guard.h"
#include "host/services/ParallelBackEnd.h"
#include "host/services/ServiceTable.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace host {

namespace {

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

// The resolved thread count, 0 until the first loop or setThreadCount: the
// cores are counted once, not on every loop.
std::atomic<int> resolvedThreads{0};

int resolvedCount(int wanted) { return wanted > 0 ? wanted : usableCores(); }

void runSerially(int32_t begin, int32_t end, HxParallelBody body, void* context) { body(context, begin, end); }

void runLoop(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    if (!body || end <= begin)
        return;
    const int threads = threadCount();
    // Widened to 64 bits: end - begin can exceed the 32-bit range.
    if (threads == 1 || static_cast<int64_t>(end) - begin == 1)
        runSerially(begin, end, body, context);
    else
        parallel::run(threads, begin, end, body, context);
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
    const int threads = resolvedCount(count);
    resolvedThreads.store(threads, std::memory_order_relaxed);
    parallel::resize(threads);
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

// Either back-end can fail only before it runs the first piece (its lock, its
// threads), so a loop that fails there still runs, on the calling thread.
void parallelFor(int32_t begin, int32_t end, HxParallelBody body, void* context)
{
    guarded<runLoop, runSerially>(begin, end, body, context);
}

void fillParallelServices(HxHostServices& table) { table.parallelFor = &parallelFor; }

} // namespace host
