// Image files for the host: one small interface. The native build reads and
// writes OpenEXR through OpenEXR's library and everything else, colour
// management too, through a module over OpenImageIO loaded on first need
// (ImageIO.cpp); the cross builds have a self-contained back-end.
#pragma once

#include "host/image/Parts.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::image {

// Any failure to read or write a file; the message names the file and what
// is wrong, fit for a one-line error.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageInfo {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 0;
    bool isFloat = false; // stored as floating point in the file
    std::string format;   // back-end's name of the format, e.g. "openexr"
    // The file is too short for the pixels its header claims, where the
    // format's file size bounds them (uncompressed TIFF, PFM, HDR).
    bool truncated = false;
};

// Interleaved 32-bit float pixels, `channels` per pixel, rows top to bottom.
// Integer files map to value / max (an 8-bit file to value / 255).
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> pixels;
};

// One named layer of a multi-layer file.
struct Layer {
    std::string name;   // channel prefix, e.g. "Norvane Glare Lights"
    const Image* image; // 3 (RGB) or 4 (RGBA) channels
};

// Reads the header only: no pixel is read.
ImageInfo readInfo(const std::string& path);

// Reads the first subimage of the file.
Image read(const std::string& path);

// True when the extension names a format written as 32-bit float.
bool isFloatFormat(const std::string& path);

// Writes by the extension: float formats as 32-bit float, others as 8 bit.
// The file is written under a temporary name in the same folder and renamed,
// so a failure leaves no file and an existing one as it was.
void write(const std::string& path, const Image& image);

// ---- whole files: every part, channel and attribute --------------------

// Reads every part's header; no pixel is read.
FileHeader readHeader(const std::string& path);

// Reads one part whole, pixels as stored.
Part readPart(const std::string& path, int index);

// Why `path`'s format cannot hold these parts as they are (too many parts or
// channels, a pixel type or compression it lacks), or empty when it can. A
// part's compression names one of compressionNames() or is empty.
std::string refusal(const std::string& path, const std::vector<const Part*>& parts);

// The pixel types a format holds, the first being the one it falls back to
// for a type it lacks; empty when the extension names no known format.
std::vector<PixelType> pixelTypesOf(const std::string& path);
// The compressions a format knows by name.
std::vector<std::string> compressionNames(const std::string& path);

// Writes the parts, in order, with the same atomic write as write(); fails
// for what refusal() names.
void writeFile(const std::string& path, const std::vector<const Part*>& parts);

// ---- colour --------------------------------------------------------------

// True when this build converts colours at all (the built-in back-end
// does not), and when colour management knows the colour space.
bool hasColorManagement();
bool knowsColorSpace(const std::string& name);
// The colour space a part declares ("sRGB", "Gamma2.2", "linear", ...), or
// empty when it declares none.
std::string declaredColorSpace(const Part& part);
// The name of scene-linear light in the colour configuration.
std::string linearColorSpace();
// Converts the RGB of `count` pixels of `channels` floats (3 or 4) in
// place; alpha is left alone.
void convertColors(float* pixels, std::size_t count, int channels, const std::string& from, const std::string& to);

// True when the output's format stores any attribute a part carries;
// the others keep only the attributes they know, such as
// "ImageDescription".
bool keepsAttributes(const std::string& path);

// The format an output path is written in ("openexr", "png", ...), as
// readHeader() names formats; empty when unknown.
std::string formatOf(const std::string& path);

// Threads the library's own reading and writing may use; 0 is every core.
void setThreads(int threads);

} // namespace host::image
