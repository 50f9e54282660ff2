// Frame sequences: file names with a frame-number token ("shot.####.exr",
// "shot.%04d.exr" or "shot.@@@@.exr" -> "shot.0042.exr"), and the frames to
// render: ranges "A-B", stepped ranges "A-BxS" and comma lists of both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::cli {

struct FramePattern {
    std::string head;
    std::string tail;
    int padding = 0; // digits the token asks for; 0 when the name is a plain file name

    bool isSequence() const { return padding > 0; }
    // The file of one frame; numbers wider than the padding keep all digits.
    std::string path(int64_t frame) const;
    // The pattern of a layer's files, "<base>_<layer>.<frame>.<ext>": the
    // suffix goes before the separator ('.', '_' or '-') that ends the head,
    // so that the frame number stays last ("glare/shot_lights.####.exr").
    FramePattern withLayer(const std::string& suffix) const;
};

// A name with more than one token, or a malformed "%d" token, is a usage
// error naming it.
FramePattern parsePattern(const std::string& name);

struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t step = 1;
    // Frames first, first + step, ... up to last.
    int64_t count() const { return (last - first) / step + 1; }
    int64_t at(int64_t index) const { return first + index * step; }
    bool contains(int64_t frame) const { return frame >= first && frame <= last && (frame - first) % step == 0; }
};

// "A-B" with 0 <= A <= B, "A-BxS" with S >= 1, or a single frame "N";
// nullopt when malformed.
std::optional<FrameRange> parseFrameRange(const std::string& text);

// The frames of a comma list of ranges, in the order given; made on demand,
// since a range can be long.
class FrameList {
public:
    explicit FrameList(std::vector<FrameRange> ranges);
    int64_t count() const { return total; }
    int64_t at(int64_t index) const;
    const std::vector<FrameRange>& ranges() const { return parts; }

private:
    std::vector<FrameRange> parts;
    std::vector<int64_t> starts; // index of each range's first frame
    int64_t total = 0;
};

// A comma list of ranges; refuses, as a usage error naming "--frames TEXT",
// a malformed entry, an empty list and ranges that share a frame.
FrameList parseFrameList(const std::string& text);

} // namespace host::cli
