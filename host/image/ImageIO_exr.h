// OpenEXR files through OpenEXR's own library: every part, channel and
// attribute as stored. The dispatcher (ImageIO.cpp) routes files here by
// their magic number when reading and by the extension when writing.
#pragma once

#include "host/image/ImageIO.h"

#include <string>
#include <vector>

namespace host::image::exr {

// True when the file starts with OpenEXR's magic number.
bool isExr(const std::string& path);

ImageInfo readInfo(const std::string& path);
Image read(const std::string& path);
FileHeader readHeader(const std::string& path);
Part readPart(const std::string& path, int index);

// Write straight to `file`, as ImageBackend's writes do: the reason the file
// could not be written, or empty.
std::string write(const std::string& file, const Image& image);
std::string writeFile(const std::string& file, const std::vector<const Part*>& parts);

} // namespace host::image::exr
