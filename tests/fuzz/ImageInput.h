// How an input of the image fuzz target becomes a file: its first byte picks
// the extension, the rest is the file. The fuzz target and the replay of the
// inputs it found share it.
#pragma once

#include <cstdint>

namespace fuzz {

inline const char* imageExtension(uint8_t selector)
{
    static const char* const extensions[] = {".exr", ".tif", ".png", ".hdr", ".pfm", ".jpg"};
    return extensions[selector % 6];
}

} // namespace fuzz
