// Lines a library prints on the standard error stream by itself (libpng's
// "libpng error: ..."), which the tool's own one-line message already
// carries.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace host::image {

// While it lives, the standard error stream goes to a temporary file; when it
// ends, the lines that start with `prefix` are dropped and the others are
// written out as they came. One filter at a time: the stream is the
// process's, so a second waits for the first to end.
class StderrFilter {
public:
    explicit StderrFilter(std::string prefix);
    ~StderrFilter();
    StderrFilter(const StderrFilter&) = delete;
    StderrFilter& operator=(const StderrFilter&) = delete;

private:
    std::unique_lock<std::mutex> lock;
    std::string prefix;
    std::FILE* captured = nullptr;
    int saved = -1;
};

} // namespace host::image
