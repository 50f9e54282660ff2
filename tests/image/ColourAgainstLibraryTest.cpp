// The tool's colour conversion against OpenImageIO's own, bit for bit. In an
// executable of its own: this one links OpenImageIO to compute the expected
// values, while the image suite, like the tool, reaches it only through the
// module.
#include "host/image/ImageIO.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <cstddef>
#include <gtest/gtest.h>
#include <vector>

namespace image = host::image;

namespace {

TEST(ColourAgainstLibrary, SrgbToLinearIsOpenImageIOs)
{
    ASSERT_TRUE(image::knowsColorSpace("sRGB"));
    std::vector<float> rgba;
    for (int v = 0; v < 256; ++v)
        for (float x : {v / 255.0f, (255 - v) / 255.0f, v / 510.0f, v / 1024.0f})
            rgba.push_back(x);
    OIIO::ImageBuf expected(OIIO::ImageSpec(256, 1, 4, OIIO::TypeDesc::FLOAT), rgba.data());
    // The pixels' alpha stays apart from their colour, as read.
    expected = OIIO::ImageBufAlgo::colorconvert(expected, "sRGB", image::linearColorSpace(), false);
    image::convertColors(rgba.data(), 256, 4, "sRGB", image::linearColorSpace());
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(rgba[static_cast<std::size_t>(x * 4 + c)], expected.getchannel(x, 0, 0, c)) << x << " " << c;
}

} // namespace
