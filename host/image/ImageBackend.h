// The table of an image back-end: what ImageIO.h promises, for the files one
// back-end reads and writes. The OpenImageIO back-end is a module of its own,
// loaded only when a file or a colour question needs it, and hands its table
// over through one C entry; the dispatcher (ImageIO.cpp) routes each call.
#pragma once

#include "host/image/ImageIO.h"

#include <cstddef>
#include <string>
#include <vector>

namespace host::image {

// Reads throw ImageError naming the path. Writes go straight to `file`, a
// temporary file the dispatcher made after its own checks and commits
// afterwards; they give the reason the file could not be written, or empty.
struct ImageBackend {
    ImageInfo (*readInfo)(const std::string& path);
    Image (*read)(const std::string& path);
    FileHeader (*readHeader)(const std::string& path);
    Part (*readPart)(const std::string& path, int index);
    std::string (*write)(const std::string& file, const Image& image);
    std::string (*writeFile)(const std::string& file, const std::vector<const Part*>& parts);
    bool (*knowsColorSpace)(const std::string& name);
    std::string (*linearColorSpace)();
    void (*convertColors)(float* pixels, std::size_t count, int channels, const std::string& from,
                          const std::string& to);
    void (*setThreads)(int threads);
};

} // namespace host::image

// The module's one export, and its file name beside the host:
// <folder of the executable>/../lib/halvix/halvix-oiio.so.
#define HALVIX_OIIO_ENTRY "halvix_oiio_backend"
extern "C" const host::image::ImageBackend* halvix_oiio_backend();
