/*
 * Points the standard error descriptor at a temporary file on construction; destruction restores
 * it and replays the captured lines that lack the prefix.
 */
#include "host/image/StderrFilter.h"

#include <unistd.h>

namespace host::image {

namespace {

std::mutex& streamMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

StderrFilter::StderrFilter(std::string prefix) : lock(streamMutex()), prefix(std::move(prefix))
{
    captured = std::tmpfile();
    if (!captured)
        return;
    // Text buffered earlier must leave before the switch, or it would land in the capture.
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    if (saved < 0 || dup2(fileno(captured), STDERR_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        saved = -1;
        std::fclose(captured);
        captured = nullptr;
    }
}

StderrFilter::~StderrFilter()
{
    if (!captured)
        return;
    // Flushed before the descriptor is restored, so pending text still reaches the file and gets
    // filtered.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::rewind(captured);
    const auto pass = [&](const std::string& line) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            std::fputs(line.c_str(), stderr);
    };
    std::string line;
    for (int c = std::fgetc(captured); c != EOF; c = std::fgetc(captured)) {
        line += static_cast<char>(c);
        if (c == '\n') {
            pass(line);
            line.clear();
        }
    }
    // A last line without a newline is still filtered.
    pass(line);
    std::fflush(stderr);
    std::fclose(captured);
}

} // namespace host::image
