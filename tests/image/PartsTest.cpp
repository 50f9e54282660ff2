// The pixel conversions every back-end shares: half floats and the integer
// types, as the channels of a part store them.
#include "host/image/Parts.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

namespace image = host::image;

float bitsToFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(Parts, HalfRoundsToNearestEven)
{
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff}, // below the midpoint to infinity
        {65520.0f, 0x7c00}, // the midpoint rounds to even: infinity
        {1e10f, 0x7c00},    // overflow
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},     // a tie goes to the even mantissa
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02}, // ... up when that is even
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},
        {std::ldexp(1.0f, -14), 0x0400}, // the smallest normal
        {std::ldexp(1.0f, -24), 0x0001}, // the smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000}, // half of it: a tie, to even
        {std::ldexp(1.5f, -25), 0x0001},
        {std::ldexp(3.0f, -25), 0x0002},    // 1.5 units: a tie, to even
        {std::ldexp(1023.5f, -24), 0x0400}, // rounds up out of the subnormals
        {std::ldexp(1.0f, -30), 0x0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image::toHalf(c.value), c.half) << c.value;
    const uint16_t nan = image::toHalf(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7c00, 0x7c00);
    EXPECT_NE(nan & 0x03ff, 0);
    EXPECT_EQ(image::toHalf(bitsToFloat(0xff800001u)) & 0xfc00, 0xfc00) << "a negative NaN keeps its sign";
}

TEST(Parts, EveryHalfSurvivesTheRoundTrip)
{
    for (uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const uint16_t half = static_cast<uint16_t>(bits);
        const float value = image::fromHalf(half);
        if ((half & 0x7c00) == 0x7c00 && (half & 0x03ff) != 0) {
            EXPECT_TRUE(std::isnan(value)) << bits;
            continue;
        }
        ASSERT_EQ(image::toHalf(value), half) << bits;
    }
    EXPECT_EQ(image::fromHalf(0x3555), 0.333251953125f);
    EXPECT_EQ(image::fromHalf(0x0001), std::ldexp(1.0f, -24));
}

uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Half channels convert in bulk exactly as toHalf and fromHalf do one value:
// every half, the floats beside it and beside each tie with its neighbour,
// overflow, NaNs of every kind, both signs; written from every other float.
TEST(Parts, HalfChannelsConvertAsTheSingleValuesDo)
{
    std::vector<float> values;
    auto around = [&](uint32_t bits) {
        for (uint32_t near = bits - 1; near != bits + 2; ++near)
            for (uint32_t sign : {0u, 0x80000000u})
                values.push_back(bitsToFloat(near ^ sign));
    };
    for (uint32_t half = 0; half < 0x7c00; ++half) {
        const float low = image::fromHalf(static_cast<uint16_t>(half));
        const float high = half + 1 < 0x7c00 ? image::fromHalf(static_cast<uint16_t>(half + 1)) : 65536.0f;
        around(floatBits(low));
        around(floatBits(low + (high - low) / 2));
    }
    for (uint32_t bits : {0x7f800000u, 0x7f800001u, 0x7f802000u, 0x7fa00000u, 0x7fc00000u, 0x7fffffffu, 0x33000000u,
                          0x00000001u, 0x00800000u, 0x477ff000u, 0x4f000000u})
        around(bits);

    image::Part part;
    part.data = {0, 0, static_cast<int>(values.size()), 1};
    part.channels = {{"Y", image::PixelType::half}};
    part.pixels.resize(part.pixelCount() * 2);
    std::vector<float> spaced(values.size() * 2, -7.0f); // every other float is not the channel's
    for (std::size_t i = 0; i < values.size(); ++i)
        spaced[i * 2] = values[i];
    image::writeChannels(part, {0}, spaced.data(), 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        uint16_t half;
        std::memcpy(&half, &part.pixels[i * 2], sizeof half);
        ASSERT_EQ(half, image::toHalf(values[i])) << std::hex << floatBits(values[i]);
    }

    image::Part halves;
    halves.data = {0, 0, 65536, 1};
    halves.channels = {{"Y", image::PixelType::half}};
    for (uint32_t half = 0; half <= 0xffff; ++half) {
        halves.pixels.push_back(static_cast<unsigned char>(half & 0xff));
        halves.pixels.push_back(static_cast<unsigned char>(half >> 8));
    }
    std::vector<float> read(65536);
    image::readChannel(halves, 0, read.data(), 1);
    for (uint32_t half = 0; half <= 0xffff; ++half)
        ASSERT_EQ(floatBits(read[half]), floatBits(image::fromHalf(static_cast<uint16_t>(half)))) << std::hex << half;
}

// A part of mixed channel types whose values go in and come back out.
TEST(Parts, ChannelsConvertInTheirOwnTypes)
{
    image::Part part;
    part.data = {0, 0, 4, 1};
    part.channels = {{"R", image::PixelType::uint8},
                     {"G", image::PixelType::uint16},
                     {"B", image::PixelType::half},
                     {"Z", image::PixelType::float32},
                     {"id", image::PixelType::uint32}};
    EXPECT_EQ(part.pixelBytes(), 1u + 2 + 2 + 4 + 4);
    EXPECT_EQ(part.offsetOf(3), 5u);
    part.pixels.assign(part.pixelCount() * part.pixelBytes(), 0);

    const float values[] = {-0.5f, 0.5f, 1.0f, 2.0f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float withNan[] = {nan, 0.25f, 1.0f / 3.0f, 1e-3f};
    for (int c = 0; c < 5; ++c)
        image::writeChannel(part, c, c == 0 ? withNan : values, 1);

    float out[4];
    struct Case {
        int channel;
        float expected[4];
    };
    const Case cases[] = {
        {0, {0.0f, 64.0f / 255.0f, 85.0f / 255.0f, 0.0f}}, // NaN to 0; 0.25 * 255 + 0.5 = 64.25
        {1, {0.0f, 32768.0f / 65535.0f, 1.0f, 1.0f}},      // clamped to the range
        {2, {-0.5f, 0.5f, 1.0f, 2.0f}},                    // exact in half
        {3, {-0.5f, 0.5f, 1.0f, 2.0f}},
        {4, {0.0f, static_cast<float>(2147483648.0 / 4294967295.0), 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        image::readChannel(part, c.channel, out, 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.expected[i]) << part.channels[static_cast<std::size_t>(c.channel)].name << " " << i;
    }
    // 8-bit v reads as the float nearest v / 255, as files always did.
    image::Part bytes;
    bytes.data = {0, 0, 256, 1};
    bytes.channels = {{"Y", image::PixelType::uint8}};
    for (int v = 0; v < 256; ++v)
        bytes.pixels.push_back(static_cast<unsigned char>(v));
    float all[256];
    image::readChannel(bytes, 0, all, 1);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(all[v], static_cast<float>(v) / 255.0f) << v;
    image::writeChannel(bytes, 0, all, 1);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(bytes.pixels[static_cast<std::size_t>(v)], v) << "8-bit values survive the round trip";
}

TEST(Parts, TypesByName)
{
    for (const char* name : {"uint8", "uint16", "uint32", "half", "float"})
        EXPECT_STREQ(image::nameOf(*image::pixelTypeNamed(name)), name);
    EXPECT_FALSE(image::pixelTypeNamed("double"));
    EXPECT_FALSE(image::pixelTypeNamed("Half"));
}

} // namespace
