// Frame sequences: file names with a run of '#' standing for the frame
// number ("shot.####.exr" -> "shot.0042.exr"), and frame ranges "A-B".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host::cli {

struct FramePattern {
    std::string head;
    std::string tail;
    int padding = 0; // number of '#'; 0 when the name is a plain file name

    bool isSequence() const { return padding > 0; }
    // The file of one frame; numbers wider than the padding keep all digits.
    std::string path(int64_t frame) const;
};

// A name with more than one run of '#' is a usage error.
FramePattern parsePattern(const std::string& name);

struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t count() const { return last - first + 1; }
};

// "A-B" with 0 <= A <= B, or a single frame "N"; nullopt when malformed.
std::optional<FrameRange> parseFrameRange(const std::string& text);

} // namespace host::cli
