// image_diff A B [MAX_RELATIVE]: compares two pictures value by value, as
// the cross-platform checks need: bit-identical, or the largest absolute and
// relative differences and where they are. Exits 0 when the pictures have
// the same shape and no value differs by more than MAX_RELATIVE (default
// 1e-6) relative to the larger of the two, 1 otherwise, 2 when a file
// cannot be read.
#include "host/image/ImageIO.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Worst {
    double value = 0.0;
    std::size_t index = 0;
};

void where(const host::image::Image& image, std::size_t index, char* text, std::size_t size)
{
    const std::size_t pixel = index / std::size_t(image.channels);
    std::snprintf(text, size, "(%zu, %zu) channel %zu", pixel % std::size_t(image.width),
                  pixel / std::size_t(image.width), index % std::size_t(image.channels));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: image_diff A B [MAX_RELATIVE]\n");
        return 2;
    }
    const double limit = argc == 4 ? std::strtod(argv[3], nullptr) : 1e-6;
    host::image::Image a, b;
    try {
        a = host::image::read(argv[1]);
        b = host::image::read(argv[2]);
    } catch (const host::image::ImageError& e) {
        std::fprintf(stderr, "image_diff: %s\n", e.what());
        return 2;
    }
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        std::printf("%s vs %s: %d x %d x %d against %d x %d x %d\n", argv[1], argv[2], a.width, a.height, a.channels,
                    b.width, b.height, b.channels);
        return 1;
    }

    std::size_t differing = 0;
    Worst absolute, relative;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const float x = a.pixels[i], y = b.pixels[i];
        if (std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)))
            continue;
        ++differing;
        const double d = std::fabs(double(x) - double(y));
        const double scale = std::fmax(std::fabs(double(x)), std::fabs(double(y)));
        const double r = std::isfinite(d) ? (scale > 0.0 ? d / scale : 0.0) : INFINITY;
        if (!(d <= absolute.value))
            absolute = {d, i};
        if (!(r <= relative.value))
            relative = {r, i};
    }
    std::printf("%s vs %s: %d x %d x %d, %zu values: ", argv[1], argv[2], a.width, a.height, a.channels,
                a.pixels.size());
    if (differing == 0) {
        std::printf("bit-identical\n");
        return 0;
    }
    char at[96], atRelative[96];
    where(a, absolute.index, at, sizeof at);
    where(a, relative.index, atRelative, sizeof atRelative);
    std::printf("%zu differ; max abs %.3g at %s (%.9g vs %.9g); max rel %.3g at %s (%.9g vs %.9g)\n", differing,
                absolute.value, at, double(a.pixels[absolute.index]), double(b.pixels[absolute.index]), relative.value,
                atRelative, double(a.pixels[relative.index]), double(b.pixels[relative.index]));
    return relative.value <= limit ? 0 : 1;
}
