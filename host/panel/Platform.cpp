/*
 * Turns requests to end the process into a flag that interrupted() reports, and launches the
 * desktop's opener for a URL. On Windows a console handler sets a process-wide flag. Elsewhere the
 * constructor blocks the signals and a watcher thread collects one with sigwait, so nothing runs
 * inside a signal handler; the destructor wakes that thread with a signal and joins it before
 * unblocking.
 */
#include "host/panel/Platform.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h> // with shellapi.h
#else
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
extern char** environ;
#endif

namespace host::panel {

#ifdef _WIN32

namespace {

std::atomic<bool> consoleInterrupted{false};

BOOL WINAPI onConsoleEvent(DWORD)
{
    consoleInterrupted = true;
    // TRUE marks the event as handled, so the default handler, which would end the process, is not
    // reached.
    return TRUE;
}

} // namespace

struct InterruptWatch::State {};

InterruptWatch::InterruptWatch()
{
    consoleInterrupted = false;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() { SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

bool InterruptWatch::interrupted() const { return consoleInterrupted; }

bool openBrowser(const std::string& url)
{
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteA reports success as a value above 32; 2, file not found, gives false.
    return result > 32;
}

#else

struct InterruptWatch::State {
    sigset_t signals;
    std::thread watcher;
    std::atomic<bool> interrupted{false};
    std::atomic<bool> closing{false}; // set before the watcher is woken to end
};

InterruptWatch::InterruptWatch() : state(std::make_unique<State>())
{
    sigemptyset(&state->signals);
    struct sigaction current {};
    // With a null new action, sigaction only reads the current one.
    if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
        sigaddset(&state->signals, SIGINT);
    sigaddset(&state->signals, SIGTERM);
    // Must come before the thread starts, since it inherits this mask and sigwait needs its
    // signals blocked.
    pthread_sigmask(SIG_BLOCK, &state->signals, nullptr);
    state->watcher = std::thread([watched = state.get()] {
        int signal = 0;
        sigwait(&watched->signals, &signal);
        if (!watched->closing)
            watched->interrupted = true;
    });
}

InterruptWatch::~InterruptWatch()
{
    state->closing = true;
    // SIGTERM, unlike SIGINT, is in the set in every case, so sigwait is sure to take it.
    pthread_kill(state->watcher.native_handle(), SIGTERM);
    state->watcher.join();
    pthread_sigmask(SIG_UNBLOCK, &state->signals, nullptr);
}

bool InterruptWatch::interrupted() const { return state->interrupted; }

bool openBrowser(const std::string& url)
{
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // The browser hears Ctrl-C and the like as usual, whatever this process
    // blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    char* arguments[] = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = 0;
    const int result = posix_spawnp(&child, opener, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return false;
    // The opener hands the URL to the browser and ends; waiting for it
    // keeps it from staying a zombie for as long as the panel serves.
    std::thread([child] {
        // Retries when a signal cuts the wait short; `child` is captured by value because this
        // thread outlives the call.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
            continue;
    }).detach();
    return true;
}

#endif

} // namespace host::panel
