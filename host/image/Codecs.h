// Thin wrappers over the third-party codecs of the built-in back-end
// (tinyexr for OpenEXR, stb for PNG and HDR). They work on memory only and
// report failures as text; the back-end adds the file name.
#pragma once

#include "host/image/ImageIO.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host::image::codecs {

struct ExrHeader {
    std::int64_t width = 0; // of the data window
    std::int64_t height = 0;
    std::vector<std::string> channels; // as the file lists them
    int parts = 1;
    bool isFloat = false;     // any half or float channel
    std::uint64_t values = 0; // samples of all parts, which a read decodes
    bool unsupported = false; // on failure: a valid file of a kind this build cannot read
};

// Parses the header of the first part.
bool exrParseHeader(const unsigned char* data, std::size_t size, ExrHeader& header, std::string& error);

// Decodes the first part (data window, level 0) into float pixels. Channels
// come grouped by layer, the unnamed layer first, and in each layer R, G, B,
// A before the others.
bool exrDecode(const unsigned char* data, std::size_t size, Image& image, std::string& error);

// One output channel: channel `index` of `image`, stored as 32-bit float.
struct ExrChannel {
    std::string name;
    const Image* image;
    int index;
};

// Encodes the channels as one full-frame part, ZIP compressed.
bool exrEncode(int width, int height, const std::vector<ExrChannel>& channels, std::string& out, std::string& error);

// ---- whole OpenEXR files -------------------------------------------------

// Every part's header, without pixels: name, windows, pixel aspect,
// channels in their stored types (ordered as exrDecode() orders them),
// compression, the screen window and every other attribute by its type
// name, texts as texts. `unsupported` as for exrParseHeader().
bool exrParts(const unsigned char* data, std::size_t size, std::vector<Part>& parts, bool& unsupported,
              std::string& error);

// Decodes part `index` (level 0) into `part`, its header from exrParts():
// pixels as stored. The parts before it are decoded too, as tinyexr reads
// a multi-part file's chunks in one pass.
bool exrDecodePart(const unsigned char* data, std::size_t size, int index, Part& part, std::string& error);

// The compressions exrEncodeParts() writes.
std::vector<std::string> exrCompressionNames();

// Why exrEncodeParts() cannot write these parts as they are, or empty.
std::string exrRefusal(const std::vector<const Part*>& parts);

// Encodes scan-line parts with their windows, pixel aspect, channels
// (stored sorted by name, as the format requires), compression ("zip"
// when empty) and attributes; fails with exrRefusal()'s reason.
bool exrEncodeParts(const std::vector<const Part*>& parts, std::string& out, std::string& error);

struct StbHeader {
    bool valid = false;
    int width = 0;
    int height = 0;
    int channels = 0;
    bool is16 = false;
};

StbHeader stbHeader(const unsigned char* data, std::size_t size);

// 8-bit samples map to v / 255, 16-bit ones to v / 65535.
bool pngDecode(const unsigned char* data, std::size_t size, const StbHeader& header, Image& image, std::string& error);
bool hdrDecode(const unsigned char* data, std::size_t size, Image& image, std::string& error);

// PNG is written as 8 bit: v * 255 + 0.5 truncated, after clamping to
// [0, 1] (NaN giving 0).
bool pngEncode(const Image& image, std::string& out, std::string& error);
bool hdrEncode(const Image& image, std::string& out, std::string& error);

// Portable float map: our own codec, 1 or 3 channels, rows stored bottom
// to top in either byte order.
struct PfmHeader {
    bool valid = false;
    int width = 0;
    int height = 0;
    int channels = 0;
    bool littleEndian = true;
    std::size_t dataOffset = 0;
};

PfmHeader pfmHeader(const unsigned char* data, std::size_t size);
bool pfmDecode(const unsigned char* data, std::size_t size, const PfmHeader& header, Image& image, std::string& error);
// Writes little-endian; `image` has 1 or 3 channels.
std::string pfmEncode(const Image& image);

} // namespace host::image::codecs
