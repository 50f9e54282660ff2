// Sizes in bytes as people write and read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host::cli {

// "1024", "512M", "8G", "1.5T" (binary units, an optional trailing "B" or
// "iB"); nullopt when malformed.
std::optional<uint64_t> parseByteSize(const std::string& text);
// "12.3 GiB".
std::string formatBytes(uint64_t bytes);

} // namespace host::cli
