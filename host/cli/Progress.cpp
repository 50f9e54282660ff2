/*
 * Draws the bar by rewriting one stderr line at each step, and erases it in finish(), which the
 * destructor also calls.
 */
#include "host/cli/Progress.h"

#include "host/cli/Platform.h"

#include <cstdio>
#include <string>

namespace host::cli {

namespace {

constexpr int barWidth = 30;

} // namespace

Progress::Progress(int64_t total, bool enabled)
    : total(total), visible(enabled && total > 1 && stderrIsTerminal()), start(std::chrono::steady_clock::now())
{
    draw();
}

Progress::~Progress() { finish(); }

void Progress::finish()
{
    if (shown)
        std::fprintf(stderr, "\r\033[K");
    // Makes a second call harmless and keeps later steps from drawing; seconds() goes on counting.
    shown = false;
    visible = false;
}

void Progress::step()
{
    ++done;
    draw();
}

double Progress::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Progress::draw()
{
    if (!visible)
        return;
    // Rounds down: 15 of 60 frames fill 7 of 30 places. `visible` implies a total above 1, so the
    // division is defined.
    int filled = static_cast<int>(done * barWidth / total);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(barWidth, '.');
    double elapsed = seconds();
    std::string eta;
    if (done > 0 && done < total) {
        // Assumes the mean pace so far: 4 of 10 frames in 10 s leave 15 s.
        double left = elapsed / static_cast<double>(done) * static_cast<double>(total - done);
        char text[32];
        std::snprintf(text, sizeof text, ", %.1f s left", left);
        eta = text;
    }
    std::fprintf(stderr, "\r[%s] %lld/%lld frames, %.1f s%s\033[K", bar.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total), elapsed, eta.c_str());
    std::fflush(stderr);
    shown = true;
}

} // namespace host::cli
