// What the image back-ends share: their errors, the checks made before a
// file is read or written, and the temporary name and rename that make a
// write atomic.
#pragma once

#include "host/image/ImageIO.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace host::image::files {

// Larger pictures than this many floats are refused before any allocation,
// so that a corrupt header cannot ask for absurd memory.
constexpr std::uint64_t maxFloats = std::uint64_t(1) << 31;

// Throws the ImageError "<path>: <reason>".
[[noreturn]] void fail(const std::string& path, const std::string& reason);

// The extension with its dot, lower-cased: ".exr".
std::string lowerExtension(const std::string& path);

// Refuses a path that does not exist, names a folder, cannot be opened or
// is empty, each with its own reason.
void checkReadable(const std::string& path);

// True when the file starts with these bytes.
bool startsWith(const std::string& path, const std::string& magic);

// The first line of a library's message, trimmed and cut to a sane length.
std::string firstLine(std::string message);

// True when the message holds the lower-case word, in any case.
bool mentions(const std::string& message, const char* word);

// The reason, with the library's own words in brackets; the path, which
// the message starts with anyway, is taken out of them.
std::string withDetail(const std::string& path, const std::string& reason, const std::string& detail);

// Refuses a path whose folder does not exist, or that names a folder.
void checkOutputFolder(const std::string& path);

// Refuses a picture without pixels, or whose pixel count does not match its
// size.
void checkImage(const std::string& path, const Image& image, bool layer = false);

// A name in the target's folder that no other writer uses at the same time;
// it keeps the target's extension, by which a library may pick the format.
// A target that is itself a live temporary file is its own name.
std::filesystem::path temporaryName(const std::filesystem::path& target);

// Ends an atomic write: with an empty reason the temporary file is renamed
// onto the target; otherwise, or when the rename fails, it is removed and
// the reason thrown for `path`. A write into a live temporary file is left
// to whoever listed it, which commits or discards it.
void finishWrite(const std::string& path, const std::filesystem::path& temporary, std::string reason);

} // namespace host::image::files
