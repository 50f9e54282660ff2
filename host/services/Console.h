// The host console: the lines plug-ins print, kept in order and echoed on
// stderr unless silenced.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace host {

class Console {
public:
    // Appends one line (and echoes it on stderr when echo is on).
    void print(const std::string& line);
    // Every line printed since the last clear, oldest first.
    std::vector<std::string> lines() const;
    void clear();
    // Echo on stderr is on by default.
    void setEcho(bool on);
    bool echo() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> printed;
    bool echoing = true;
};

// The one console of the process.
Console& console();

} // namespace host
