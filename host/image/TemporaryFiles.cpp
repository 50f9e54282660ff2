#include "host/image/TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <time.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace host::image::temporary {
namespace {

constexpr const char* marker = ".part-";

int currentProcess()
{
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

bool processRuns(long id)
{
#if defined(_WIN32)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

// The live list, fixed in size and lock-free, so that a signal handler can
// walk it: a slot is free (0), being filled (1) or holds a live path (2).
// A path that finds no slot, or is too long for one, is written all the
// same; only a signal would leave it behind.
struct Slot {
    std::atomic<int> state{0};
    char path[4096];
};
Slot slots[64];

void list(const fs::path& path)
{
    const std::string text = path.string();
    if (text.size() >= sizeof slots[0].path)
        return;
    for (Slot& slot : slots) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(slot.path, text.c_str(), text.size() + 1);
        slot.state.store(2);
        return;
    }
}

void unlist(const fs::path& path)
{
    const std::string text = path.string();
    for (Slot& slot : slots)
        if (slot.state.load() == 2 && text == slot.path) {
            slot.state.store(0);
            return;
        }
}

bool listed(const fs::path& path)
{
    const std::string text = path.string();
    for (const Slot& slot : slots)
        if (slot.state.load() == 2 && text == slot.path)
            return true;
    return false;
}

// Set once a signal ends the process: no new temporary name is handed out.
std::atomic<bool> ending{false};

void removeLive()
{
    for (Slot& slot : slots)
        if (slot.state.load() == 2)
#if defined(_WIN32)
            _unlink(slot.path);
#else
            unlink(slot.path);
#endif
}

// Other threads may be writing files side by side: one that listed its
// name just before the signal can create the file just after the first
// pass, so the list is swept again after a pause before the process ends.
extern "C" void removeLiveAndExit(int signal)
{
    ending.store(true);
    removeLive();
    for (int pass = 0; pass < 3; ++pass) {
#if defined(_WIN32)
        Sleep(20);
#else
        const struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
#endif
        removeLive();
    }
    _exit(128 + signal);
}

// Removes ".<name>.part-<process>-<n><extension>" files of processes that no
// longer run.
void removeStale(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::size_t at = name.rfind(marker);
        if (name.empty() || name[0] != '.' || at == std::string::npos)
            continue;
        char* stop = nullptr;
        const long id = std::strtol(name.c_str() + at + std::strlen(marker), &stop, 10);
        if (id <= 0 || *stop != '-' || id == currentProcess() || processRuns(id))
            continue;
        std::error_code ignored;
        fs::remove(entry->path(), ignored);
    }
}

} // namespace

fs::path destination(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_symlink(path, error))
        return path;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

fs::path create(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    static std::mutex mutex;
    static std::set<fs::path> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (swept.insert(target.parent_path()).second)
            removeStale(target.parent_path());
    }
    const std::string name = "." + target.filename().u8string() + marker + std::to_string(currentProcess()) + "-" +
                             std::to_string(counter++) + target.extension().u8string();
    const fs::path path = target.parent_path() / fs::u8path(name);
    // A writer that starts while a signal ends the process waits for the
    // end instead of making a file that nothing would remove.
    while (ending.load())
        std::this_thread::sleep_for(std::chrono::seconds(1));
    list(path);
    return path;
}

bool isLive(const fs::path& path) { return listed(path); }

std::error_code commit(const fs::path& temporary, const fs::path& target)
{
    std::error_code error;
    const fs::file_status existing = fs::status(target, error);
    if (!error && fs::is_regular_file(existing))
        fs::permissions(temporary, existing.permissions(), error);
    error.clear();
    fs::rename(temporary, target, error);
    if (!error)
        unlist(temporary);
    return error;
}

void discard(const fs::path& temporary)
{
    std::error_code error;
    fs::remove(temporary, error);
    unlist(temporary);
}

void removeOnSignals()
{
    std::signal(SIGINT, removeLiveAndExit);
    std::signal(SIGTERM, removeLiveAndExit);
#if !defined(_WIN32)
    std::signal(SIGHUP, removeLiveAndExit);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace host::image::temporary
