// Helpers of the image back-ends' tests: a picture of awkward floats, files
// as bytes, and the error an image call throws.
#pragma once

#include "host/image/ImageIO.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace imagetest {

// Values that an 8-bit file cannot hold exactly, plus the awkward floats.
inline host::image::Image floatPicture(int width, int height, int channels)
{
    host::image::Image picture{width, height, channels, {}};
    const float values[] = {0.1f, -2.5f, 1e-30f, 65504.5f, 3.14159265f, 0.0f, -0.0f, 1.0f / 3.0f, 7e7f};
    for (int i = 0; i < width * height * channels; ++i)
        picture.pixels.push_back(values[i % 9] * static_cast<float>(1 + i));
    return picture;
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    out << bytes;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message of the error `action` throws, which must begin with the
// file's path and be one line.
inline std::string errorOf(const std::function<void()>& action, const std::string& path)
{
    try {
        action();
    } catch (const host::image::ImageError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        return message;
    }
    ADD_FAILURE() << "no error for " << path;
    return {};
}

} // namespace imagetest
