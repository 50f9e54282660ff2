// Small helpers for driving a GlareMachine against the host's services.
#pragma once

#include "host/services/Buffers.h"
#include "host/services/MemoryLedger.h"
#include "source/GlareMachine.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

using Rgb = std::array<float, 3>;
using Rgba = std::array<float, 4>;

inline const char* const engineTags[] = {"GlareMachine", "GlareMachine_setData", "GlareMachine_process",
                                         "GlareMachine_getData", "GlareMachine_fast"};

// Live blocks of one tag, or of all the engine tags.
int64_t liveBlocks(const std::string& tag);
int64_t liveEngineBlocks();
// Blocks ever served under the tag.
int64_t servedBlocks(const std::string& tag);

// An RGBA buffer with the pixels given row by row (y * width + x).
host::ImageBuffer makeBuffer(int32_t width, int32_t height, const std::vector<Rgba>& pixels);
// A width x height buffer of one colour with 3 or 4 channels.
host::ImageBuffer fillBuffer(int32_t width, int32_t height, int32_t channels, const Rgba& colour);
// An RGBA buffer of black pixels, with one pixel set.
host::ImageBuffer onePixel(int32_t width, int32_t height, int32_t x, int32_t y, const Rgba& colour);

sdk::RenderBuffer* sdkBuffer(host::ImageBuffer& buffer);

// The three channels of pixel (x, y) of a plane.
Rgb planeAt(const GlareMachine& engine, const float* plane, int32_t x, int32_t y);

// Bitwise equality, so that NaN and -0 compare as stored.
bool sameBits(float a, float b);

// Makes the `index`-th allocation (0-based) of `tag` from now on return null,
// while the object lives.
class FailAt {
public:
    FailAt(const std::string& tag, int64_t index);
    ~FailAt();
    FailAt(const FailAt&) = delete;
    FailAt& operator=(const FailAt&) = delete;
};

} // namespace enginetest
