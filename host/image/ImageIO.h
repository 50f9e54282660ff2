// Image files for the host: one small interface, with a back-end per build
// (OpenImageIO where it exists, a self-contained one for the cross builds).
#pragma once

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

// Writes one OpenEXR file whose channels carry the layer names
// ("<name>.R", "<name>.G", ...); the first layer with an empty name gives
// the plain R, G, B, A channels. Same atomic write as write().
void writeLayers(const std::string& path, const std::vector<Layer>& layers);

} // namespace host::image
