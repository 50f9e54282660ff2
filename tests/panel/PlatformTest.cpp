// Starting the desktop's browser: the opener named on PATH gets the URL,
// and it is waited for once it ends.

#include "host/panel/Platform.h"

#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(__linux__)

// Children of this process named `name` that have ended and not been
// waited for.
int zombieChildren(const std::string& name)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Process folders in /proc are named by pid, so a name with anything but digits is not a
        // process.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), {});
        // A line such as "1234 (xdg-open) Z 1200 ..." gives the name xdg-open, state Z and parent
        // 1200. The name may itself hold spaces or parentheses, hence the last ')' as its end. A
        // process that vanished since the listing leaves the text empty and is skipped.
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (stat.substr(open + 1, close - open - 1) == name && state == 'Z' && parent == getpid())
            ++count;
    }
    return count;
}

// Runs openBrowser with PATH set to `folder` alone.
bool openWithPath(const fs::path& folder, const std::string& url)
{
    const char* path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = path ? path : "";
    setenv("PATH", folder.c_str(), 1);
    const bool started = host::panel::openBrowser(url);
    setenv("PATH", saved.c_str(), 1);
    return started;
}

TEST(OpenBrowser, TheOpenerGetsTheUrlAndIsWaitedFor)
{
    TempDir dir;
    const fs::path opener = dir.path() / "xdg-open";
    {
        // The block closes the script before it is run: its text is flushed, and Linux refuses to
        // execute a file still open for writing.
        std::ofstream script(opener);
        script << "#!/bin/sh\necho \"$1\" > \"${0%/*}/opened\"\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    const std::string url = "http://127.0.0.1:8123/?token=abc";
    ASSERT_TRUE(openWithPath(dir.path(), url));

    const fs::path opened = dir.path() / "opened";
    // The opener runs on its own after openBrowser returns, so its effects are polled for, with a
    // limit that turns a hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(fs::exists(opened) && zombieChildren("xdg-open") == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(opened);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, url + "\n");
    EXPECT_EQ(zombieChildren("xdg-open"), 0);
}

#endif

} // namespace
