// Any bytes as an image file for the back-end of this build: the header, the
// whole read and the read of every part must each end in a picture or an
// ImageError, without a sanitizer report, a hang or a leak.
#include "host/image/ImageIO.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/ImageInput.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path =
        fuzz::writeScratch(std::string("input") + fuzz::imageExtension(data[0]), data + 1, size - 1);
    try {
        host::image::readInfo(path);
    } catch (const host::image::ImageError&) {
    }
    try {
        host::image::read(path);
    } catch (const host::image::ImageError&) {
    }
    try {
        const host::image::FileHeader header = host::image::readHeader(path);
        for (std::size_t index = 0; index < header.parts.size(); ++index)
            host::image::readPart(path, static_cast<int>(index));
    } catch (const host::image::ImageError&) {
    }
    return 0;
}
