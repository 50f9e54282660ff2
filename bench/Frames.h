// Frames for the benchmarks: a deterministic synthetic render, or a picture
// read from a file, as RGBA float pixels.
#pragma once

#include "host/image/ImageIO.h"

#include <cstdint>
#include <string>

namespace bench {

// How much of a synthetic frame is painted with highlights and with deep
// shadows (before overlaps; the defaults give about 3.3 % bright and 10 %
// dark pixels, {0.11, 0.6} about 8 % and 44 %).
struct FrameMix {
    double highlights = 0.045;
    double shadows = 0.08;
};

// A render-like RGBA frame: mostly mid-tones, small highlights above a
// luminance of 0.75 (many of them above 1), and deep shadows below 0.25. The
// same size and mix always give the same pixels.
host::image::Image syntheticFrame(int32_t width, int32_t height, FrameMix mix = {});

// The picture of an image file as RGBA (grey spread to R, G, B; alpha 1
// where the file has none). Throws host::image::ImageError.
host::image::Image loadFrame(const std::string& path);

// Shares of the pixels by luminance, for the report.
struct FrameShares {
    double bright = 0;   // luminance >= 0.75
    double aboveOne = 0; // some channel > 1
    double dark = 0;     // luminance <= 0.25
};
FrameShares measureShares(const host::image::Image& frame);

} // namespace bench
