// A private scratch folder per fuzzing process, for the targets whose code
// under test reads files by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Writes the bytes to `name` in the scratch folder and answers its path.
// The folder is removed when the process exits.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);

// The path of `name` in the scratch folder.
std::string scratchPath(const std::string& name);

} // namespace fuzz
