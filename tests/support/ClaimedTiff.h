// Small TIFF files whose headers claim more pixels than they hold, for the
// checks that must refuse a claim before allocating for it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

// A 216-byte little-endian 8-bit RGB TIFF whose header claims width x height
// pixels in one strip at byte 200 of `stripBytes` bytes, stored with
// `compression` (1 none, 8 deflate); the bytes after the header are `filler`.
inline std::string tiffClaiming(uint32_t width, uint32_t height, uint32_t compression, uint32_t stripBytes, char filler)
{
    std::string tiff = "II*";
    tiff += '\0';
    auto u16 = [&](uint16_t v) { tiff += static_cast<char>(v & 0xff), tiff += static_cast<char>(v >> 8); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            tiff += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    u32(8);
    const uint32_t tags[][4] = {{256, 4, 1, width},      {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, compression},
                                {262, 3, 1, 2},          {273, 4, 1, 200},    {277, 3, 1, 3}, {278, 4, 1, height},
                                {279, 4, 1, stripBytes}, {284, 3, 1, 1}};
    u16(static_cast<uint16_t>(std::size(tags)));
    for (const auto& tag : tags) {
        u16(static_cast<uint16_t>(tag[0]));
        u16(static_cast<uint16_t>(tag[1]));
        u32(tag[2]);
        if (tag[1] == 3)
            u16(static_cast<uint16_t>(tag[3])), u16(0);
        else
            u32(tag[3]);
    }
    u32(0);
    tiff.resize(216, filler);
    return tiff;
}
