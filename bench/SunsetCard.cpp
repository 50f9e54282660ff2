// Writes the sunset test card: a sky whose luminance climbs smoothly from a
// dusky top through the lights threshold to a bright horizon glow around a
// low sun, the kind of picture on which a hard threshold cuts a visible edge
// into smooth light.
//   halvix-card OUTPUT.exr [WIDTH HEIGHT]
#include "host/image/ImageIO.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

host::image::Image sunsetCard(int width, int height)
{
    host::image::Image card;
    card.width = width;
    card.height = height;
    card.channels = 4;
    card.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    const float sunX = 0.62f, sunY = 0.78f, horizon = 0.82f;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
            // Sky: deep blue at the top to warm orange at the horizon; the
            // ground below the horizon is dark.
            const float t = std::fmin(v / horizon, 1.0f);
            float r = 0.10f + 0.95f * t * t, g = 0.12f + 0.62f * t * t, b = 0.30f + 0.12f * t;
            if (v > horizon) {
                const float fade = std::exp(-(v - horizon) * 30.0f);
                r = 0.05f + (r - 0.05f) * fade;
                g = 0.04f + (g - 0.04f) * fade;
                b = 0.05f + (b - 0.05f) * fade;
            }
            // The sun: a small very bright disc and a wide soft halo.
            const float d2 = ((u - sunX) * (u - sunX) * (width * width) + (v - sunY) * (v - sunY) * (height * height)) /
                             (static_cast<float>(height) * height);
            const float halo = 0.9f * std::exp(-d2 * 40.0f);
            const float disc = d2 < 0.0009f ? 30.0f : 0.0f;
            float* p = &card.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = r + halo + disc;
            p[1] = g + 0.75f * halo + 0.9f * disc;
            p[2] = b + 0.4f * halo + 0.7f * disc;
            p[3] = 1.0f;
        }
    return card;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: halvix-card OUTPUT.exr [WIDTH HEIGHT]\n");
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 512;
    const int height = argc == 4 ? std::atoi(argv[3]) : 256;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "halvix-card: WIDTH and HEIGHT are positive\n");
        return 2;
    }
    try {
        host::image::write(argv[1], sunsetCard(width, height));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halvix-card: %s\n", error.what());
        return 1;
    }
    return 0;
}
