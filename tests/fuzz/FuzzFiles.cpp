/*
 * Keeps one folder under the system's temporary directory, made on first use and named after the
 * process id, so that fuzzers running side by side do not overwrite each other's files.
 */
#include "tests/fuzz/FuzzFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path& scratch()
{
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("halvix-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        std::atexit([] { fs::remove_all(scratch()); });
        return path;
    }();
    return folder;
}

} // namespace

std::string scratchPath(const std::string& name) { return (scratch() / name).string(); }

std::string writeScratch(const std::string& name, const uint8_t* data, size_t size)
{
    const fs::path path = scratch() / name;
    // Truncating matters when a name is reused: a shorter input must not keep the tail of a longer
    // one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path.string();
}

} // namespace fuzz
