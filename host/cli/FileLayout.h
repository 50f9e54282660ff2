// How a frame's files are laid out: where the effect's layer sits in an
// input, and how the result and the layer files are made from that input
// (channel types, compression, colour, the record).
#pragma once

#include "host/cli/FrameRender.h"
#include "host/image/Parts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace host::cli {

inline constexpr const char* colourNames[] = {"R", "G", "B", "A"};

// True when the list has the item (a format's types or compressions).
template <typename T> bool holds(const std::vector<T>& list, const T& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Where the effect's layer sits in a file: its part and the part's R, G, B
// and (or -1) A channels.
struct LayerAt {
    int part = -1;
    int channels[4] = {-1, -1, -1, -1};
    int count() const { return channels[3] >= 0 ? 4 : 3; }
};

// "diffuse.R" in any part, or "R" in a part named "diffuse"; the unnamed
// layer is "R" itself.
std::optional<LayerAt> findLayer(const image::FileHeader& header, const std::string& layer);
// "the unnamed R, G, B, A, Z and the layers diffuse, N", for a file
// without the layer asked for.
std::string layersText(const image::FileHeader& header);
int totalChannels(const image::FileHeader& header);

// How one frame's outputs are made from its input.
struct Layout {
    LayerAt layer;
    std::vector<image::Channel> resultChannels; // of the processed part
    std::vector<int> from;                      // the input channel each comes from, -1 for a new one
    image::PixelType colourType = image::PixelType::float32;
    std::string compression;               // of the processed part and the layer files
    std::vector<std::string> compressions; // of every part of the result
    std::string space;                     // the colour space the layer is decoded from; empty: none
    bool encode = false;                   // integer outputs go back into `space`
};

// Each channel of the layer in the asked type, or its own where the output
// holds it, else the output's fallback; other channels as they are; the
// input's compression where the output is of the same format; colour as
// --colorspace says.
Layout layoutOf(const image::FileHeader& header, const LayerAt& layer, const std::string& output,
                const FileOptions& options, const std::vector<std::string>& layerNames);

// The processed part as the result holds it, without pixels.
image::Part resultHeader(const image::Part& part, const Layout& layout, const FileOptions& options,
                         const std::string& output);
// A layer file's part, without pixels: the result's windows and
// attributes, RGB in the result's colour type.
image::Part layerHeader(const image::Part& result, const Layout& layout);

// Fills `to` (a header) from `from`: each channel from its source channel,
// bytes as they are when the type is the same, through float otherwise;
// a source of -1 leaves zeros.
void fill(image::Part& to, const image::Part& from, const std::vector<int>& sources);
// Same channel names and types, in the same order.
bool sameLayout(const image::Part& a, const image::Part& b);

} // namespace host::cli
