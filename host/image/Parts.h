// A file as production files are: one or more parts, each with its data and
// display windows, named channels in their own pixel types, compression and
// attributes, and its pixels as stored. Back-end independent; ImageIO.h
// reads and writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::image {

enum class PixelType { uint8, uint16, uint32, half, float32 };

std::size_t sizeOf(PixelType type);
// "uint8", "uint16", "uint32", "half", "float".
const char* nameOf(PixelType type);
// The inverse of nameOf; nullopt for any other text.
std::optional<PixelType> pixelTypeNamed(const std::string& name);
bool isFloat(PixelType type);

// A rectangle of pixels: origin and size.
struct Window {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Window& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

struct Channel {
    std::string name; // "R", "diffuse.R", "Z", ...
    PixelType type = PixelType::float32;
};

// One metadata attribute as the back-end that read it stores it: its own
// type, by name where the back-end names its types (OpenEXR: "m44f", its
// value serialized as in the file) or else by code, and the value's bytes;
// texts apart, as texts, so that any back-end writes them. Carried, never
// interpreted.
struct Attribute {
    std::string name;
    std::string typeName;
    int type[4] = {0, 0, 0, 0};
    std::vector<unsigned char> bytes;
    std::vector<std::string> texts;
};

struct Part {
    std::string name; // empty for an unnamed part
    Window data;      // the pixels stored
    Window display;   // the frame they belong to
    float pixelAspect = 1.0f;
    std::vector<Channel> channels;
    std::string compression; // the back-end's name; empty: the format's default
    std::vector<Attribute> attributes;
    // Pixels of the data window, rows top to bottom, each pixel's channels
    // one after the other, each in its own type. Empty in a header.
    std::vector<unsigned char> pixels;

    std::size_t pixelBytes() const;
    std::size_t pixelCount() const;
    std::size_t offsetOf(int channel) const;    // bytes into a pixel
    int find(const std::string& channel) const; // -1 when absent

    // The text of an attribute stored as a text; empty when absent.
    std::string text(const std::string& attribute) const;
    void setText(const std::string& attribute, const std::string& value);
    void remove(const std::string& attribute);
};

struct FileHeader {
    std::string format; // "openexr", "png", ...
    std::vector<Part> parts;
    bool truncated = false; // a format whose size bounds its pixels, and the file is too short for them
};

// Reads one channel of every pixel as 32-bit float into out[i * stride]:
// integers as value / maximum, half and float exactly.
void readChannel(const Part& part, int channel, float* out, std::size_t stride);
// Writes in[i * stride] into one channel in its type: integers as the
// value times the maximum, rounded, clamped to the type's range (NaN to
// 0), half rounded to nearest even.
void writeChannel(Part& part, int channel, const float* in, std::size_t stride);
// The same for several channels in one pass: channels[k] to or from
// floats[i * stride + k].
void readChannels(const Part& part, const std::vector<int>& channels, float* out, std::size_t stride);
void writeChannels(Part& part, const std::vector<int>& channels, const float* in, std::size_t stride);

// Threads readChannel() and writeChannel() share a large part among; 0 is
// every core.
void setConversionThreads(int threads);

// The float nearest as IEEE half, rounded to nearest even; and back.
uint16_t toHalf(float value);
float fromHalf(uint16_t bits);

} // namespace host::image
