#include "host/cli/Budget.h"

#include "host/cli/Failure.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace host::cli {

namespace {

// The engine's planes: five always (source, bright, lights, result, mask),
// two more with shadows (dark, shadows), each 3 floats per pixel.
constexpr uint64_t planeBytes = 3 * sizeof(float);
constexpr uint64_t planesWithoutShadows = 5;
constexpr uint64_t planesWithShadows = 7;
// The host's render buffers: RGBA, and RGB for each layer.
constexpr uint64_t rgbaBytes = 4 * sizeof(float);
constexpr uint64_t layerBytes = 3 * sizeof(float);

} // namespace

std::optional<uint64_t> parseByteSize(const std::string& text)
{
    double number = 0.0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || !std::isfinite(number) || number < 0.0)
        return std::nullopt;
    std::string unit(stop, text.data() + text.size());
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "IB") == 0)
        unit.resize(unit.size() - 2);
    else if (unit.size() >= 2 && unit.back() == 'B')
        unit.pop_back();
    else if (unit == "B")
        unit.clear();
    double scale = 1.0;
    if (unit == "K")
        scale = 1024.0;
    else if (unit == "M")
        scale = 1024.0 * 1024.0;
    else if (unit == "G")
        scale = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "T")
        scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    else if (!unit.empty())
        return std::nullopt;
    double bytes = std::floor(number * scale);
    if (bytes >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

std::string formatBytes(uint64_t bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

uint64_t estimateBytes(const RenderCost& cost)
{
    // Per pixel: the planes and the host's buffers, plus the copies the tool
    // holds around a frame: the file as read and the result to write (each
    // in the file's channels), the frame passed in and taken out as RGBA,
    // and one copy of every layer.
    const uint64_t layers = static_cast<uint64_t>(cost.layers);
    const uint64_t channels = static_cast<uint64_t>(cost.channels);
    uint64_t perPixel = (cost.shadows ? planesWithShadows : planesWithoutShadows) * planeBytes;
    perPixel += rgbaBytes + layers * layerBytes;
    perPixel += 2 * channels * sizeof(float) + 2 * rgbaBytes + layers * layerBytes;
    // Sizes come from headers already checked against the index limit, so
    // the product cannot overflow 64 bits.
    return static_cast<uint64_t>(cost.width) * static_cast<uint64_t>(cost.height) * perPixel;
}

namespace {

std::string sizeText(int64_t width, int64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

} // namespace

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
