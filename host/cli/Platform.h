// What the tool asks of the operating system. The only file with platform
// #ifdefs is Platform.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace host::cli {

// Paths are UTF-8 in every std::string of the tool.
inline std::filesystem::path toPath(const std::string& text) { return std::filesystem::u8path(text); }
inline std::string fromPath(const std::filesystem::path& path) { return path.u8string(); }

// The memory available to a new allocation now (free memory and what the
// system can reclaim, not what is installed), 0 when it cannot be told.
uint64_t availableMemory();
bool stderrIsTerminal();

} // namespace host::cli
