// Uncompressed baseline TIFF: the reader and writer of the built-in image
// back-end. Reads 8/16/32-bit unsigned integer and 32-bit float samples,
// grey or RGB with extra channels, in strips, chunky or planar, either byte
// order. Writes one IFD of chunky strips.
#pragma once

#include "host/image/ImageIO.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace host::image::tiff {

enum class Sample { UInt8, UInt16, Float32 };
enum class ByteOrder { Little, Big };

// True when the first bytes are a TIFF signature (at least 4 bytes needed).
bool isTiff(const unsigned char* bytes, std::size_t size);

// Reads the first IFD only. `path` names the file in error messages.
ImageInfo readInfo(std::istream& in, const std::string& path);

// Reads the first image; integer samples map to value / max. The header's
// size is checked against the file's length and against `maxFloats` before
// anything is allocated.
Image read(std::istream& in, const std::string& path, std::uint64_t maxFloats);

// The complete file for `image`. Floats become integer samples as
// v * max + 0.5 truncated, after clamping to [0, 1] (NaN giving 0).
std::string encode(const Image& image, Sample sample, ByteOrder order = ByteOrder::Little);

} // namespace host::image::tiff
