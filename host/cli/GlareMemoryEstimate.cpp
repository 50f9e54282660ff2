#include "host/cli/GlareMemoryEstimate.h"

#include "host/cli/ByteSizes.h"
#include "host/cli/Failure.h"

#include <limits>

namespace host::cli {

namespace {

// The engine's planes: five always (source, bright, lights, result, mask),
// two more with shadows (dark, shadows), each 3 floats per pixel.
constexpr uint64_t planeBytes = 3 * sizeof(float);
constexpr uint64_t planesWithoutShadows = 5;
constexpr uint64_t planesWithShadows = 7;
// The fast quality's scratch while a glow spreads: its sources and the sums
// along x, each at most a plane.
constexpr uint64_t fastScratchPlanes = 2;
// The host's render buffers: RGBA, and RGB for each layer.
constexpr uint64_t rgbaBytes = 4 * sizeof(float);
constexpr uint64_t layerBytes = 3 * sizeof(float);

bool isOn(HxNode& node, const ParameterSet& params, const char* symbol)
{
    const ParamSpec* param = params.find(symbol);
    return param ? parameterValue(node, param->id).asInt() != 0 : true;
}

std::string sizeText(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

} // namespace

RenderCost renderCostOf(HxNode& node, const ParameterSet& params, int64_t width, int64_t height, int channels)
{
    RenderCost cost;
    cost.width = width;
    cost.height = height;
    cost.channels = channels;
    const bool lights = isOn(node, params, "VP_GLARE_LIGHTS");
    cost.shadows = isOn(node, params, "VP_GLARE_SHADOWS");
    cost.layers = (lights && isOn(node, params, "VP_GLARE_LIGHTS_LAYER")) +
                  (cost.shadows && isOn(node, params, "VP_GLARE_SHADOWS_LAYER"));
    // Quality 0 is exact; a plug-in without the setting is costed at its most.
    cost.fast = isOn(node, params, "VP_GLARE_QUALITY");
    return cost;
}

uint64_t estimateBytes(const RenderCost& cost)
{
    // Per pixel: the planes and the host's buffers, plus the copies the tool
    // holds around a frame: the processed part as read and the result to
    // write (each in the file's channels), a copy of the RGBA (the colours
    // encoded for an integer output), and every layer's file.
    const uint64_t layers = static_cast<uint64_t>(cost.layers);
    const uint64_t channels = static_cast<uint64_t>(cost.channels);
    uint64_t perPixel = (cost.shadows ? planesWithShadows : planesWithoutShadows) * planeBytes;
    if (cost.fast)
        perPixel += fastScratchPlanes * planeBytes;
    perPixel += rgbaBytes + layers * layerBytes;
    perPixel += 2 * channels * sizeof(float) + rgbaBytes + layers * layerBytes;
    // Sizes come from headers already checked against the index limit, so
    // the product cannot overflow 64 bits.
    return static_cast<uint64_t>(cost.width) * static_cast<uint64_t>(cost.height) * perPixel + cost.otherPartBytes;
}

void checkIndexable(const std::string& file, int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0)
        workError(file, "the header gives an empty size (" + sizeText(width, height) + ")");
    constexpr int64_t maxIndex = std::numeric_limits<int32_t>::max();
    if (width > maxIndex / 3 || height > maxIndex / 3 / width)
        workError(file, sizeText(width, height) +
                            " pixels is more than the engine can index (width x height x 3 must stay below 2^31)");
}

void checkCost(const std::string& file, const RenderCost& cost, uint64_t maxBytes)
{
    checkIndexable(file, cost.width, cost.height);
    uint64_t bytes = estimateBytes(cost);
    if (bytes > maxBytes)
        workError(file, sizeText(cost.width, cost.height) + " needs about " + formatBytes(bytes) +
                            " to render, more than the " + formatBytes(maxBytes) + " allowed (--max-memory)");
}

} // namespace host::cli
