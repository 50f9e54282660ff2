#include "host/cli/Progress.h"

#include "host/cli/Platform.h"

#include <cstdio>
#include <string>

namespace host::cli {

namespace {

constexpr int barWidth = 30;

} // namespace

Progress::Progress(int64_t total, bool enabled)
    : total_(total), visible_(enabled && total > 1 && stderrIsTerminal()), start_(std::chrono::steady_clock::now())
{
    draw();
}

Progress::~Progress() { finish(); }

void Progress::finish()
{
    if (shown_)
        std::fprintf(stderr, "\r\033[K");
    shown_ = false;
    visible_ = false;
}

void Progress::step()
{
    ++done_;
    draw();
}

double Progress::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::draw()
{
    if (!visible_)
        return;
    int filled = static_cast<int>(done_ * barWidth / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(barWidth, '.');
    double elapsed = seconds();
    std::string eta;
    if (done_ > 0 && done_ < total_) {
        double left = elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_);
        char text[32];
        std::snprintf(text, sizeof text, ", %.1f s left", left);
        eta = text;
    }
    std::fprintf(stderr, "\r[%s] %lld/%lld frames, %.1f s%s\033[K", bar.c_str(), static_cast<long long>(done_),
                 static_cast<long long>(total_), elapsed, eta.c_str());
    std::fflush(stderr);
    shown_ = true;
}

} // namespace host::cli
