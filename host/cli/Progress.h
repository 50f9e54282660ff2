// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace host::cli {

class Progress {
public:
    // Shows nothing unless `enabled`, more than one step and stderr a terminal.
    Progress(int64_t total, bool enabled);
    // Clears the bar.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step();   // one more step done
    void finish(); // clears the bar, so that lines after it start clean
    double seconds() const;

private:
    void draw();

    int64_t total;
    int64_t done = 0;
    bool visible;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
};

} // namespace host::cli
