// What the panel asks of the operating system: to hear Ctrl-C, and to show
// a URL in the desktop's browser. The only file of the panel with platform
// #ifdefs is Platform.cpp.
#pragma once

#include <memory>
#include <string>

namespace host::panel {

// Hears Ctrl-C (and SIGTERM, or the console closing) while it lives,
// instead of letting it end the process. On POSIX systems it blocks those
// signals in the calling thread, and threads made later inherit that, so it
// must be made before any other thread. A SIGINT that the process was
// started to ignore (a shell's background job) stays ignored.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Starts the desktop's browser on `url` without waiting for it; false when
// it could not be started.
bool openBrowser(const std::string& url);

} // namespace host::panel
