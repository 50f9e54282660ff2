/*
 * Converts between the stored bytes of a part, where each pixel's channels lie packed side by side
 * in their own types, and arrays of 32-bit floats. Readers and writers split the pixels into
 * slices for several threads; each slice takes one channel after another, stepping by the size of
 * a whole pixel. Channel sizes decide every position, so the channel list must not change under
 * pixels already stored.
 */
#include "host/image/Parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace host::image {

namespace {

// Copies bytes instead of casting the pointer, because packed channels can leave a value
// unaligned: a float32 after one uint8 starts at byte 1 of its pixel.
template <typename T> T load(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> void store(unsigned char* at, T value) { std::memcpy(at, &value, sizeof value); }

// v times the type's maximum, rounded half up, within the type's range;
// NaN and everything below 0 give 0.
template <typename T> T quantised(float v)
{
    constexpr double most = static_cast<double>(std::numeric_limits<T>::max());
    // Negated so that NaN, for which every ordered comparison is false, is caught here; converting
    // it to an integer would be undefined.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return std::numeric_limits<T>::max();
    // For uint8, 0.5 becomes 127.5 + 0.5 = 128. The 32-bit maximum doesn't fit a float's 24-bit
    // significand and would turn into 4294967296, so that type works in double.
    if constexpr (sizeof(T) < 4)
        return static_cast<T>(v * static_cast<float>(most) + 0.5f);
    else
        return static_cast<T>(static_cast<double>(v) * most + 0.5);
}

std::atomic<int> conversionThreads{0};

// Runs body(first, end) over [0, count) in as many slices as there are
// threads, each at least a quarter of a megapixel, the calling thread
// taking the first.
template <typename Body> void sliced(std::size_t count, const Body& body)
{
    constexpr std::size_t least = 1 << 18;
    const int asked = conversionThreads.load();
    // The division rounds down, so fewer than 524288 pixels stay on the calling thread; the outer
    // maximum also covers a core count reported as 0. With 1000000 pixels and eight cores, this
    // gives 3.
    const std::size_t threads =
        std::max<std::size_t>(1, std::min<std::size_t>(count / least, asked > 0 ? static_cast<std::size_t>(asked)
                                                                                : std::thread::hardware_concurrency()));
    if (threads <= 1)
        return body(std::size_t(0), count);
    std::vector<std::thread> workers;
    // Rounded up so that the slices cover every pixel: 333334 in that example, the clamps below
    // ending the last at 1000000, not 1000002.
    const std::size_t slice = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(
            [&body, t, slice, count] { body(std::min(count, t * slice), std::min(count, (t + 1) * slice)); });
    body(std::size_t(0), std::min(count, slice));
    // The workers hold a reference to body, so they must finish before this returns.
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace

// Each conversion reads this once at its start, so a change affects later calls; negative counts
// act like 0.
void setConversionThreads(int threads) { conversionThreads = threads; }

std::size_t sizeOf(PixelType type)
{
    switch (type) {
    case PixelType::uint8:
        return 1;
    case PixelType::uint16:
    case PixelType::half:
        return 2;
    case PixelType::uint32:
    case PixelType::float32:
        break;
    }
    return 4;
}

const char* nameOf(PixelType type)
{
    switch (type) {
    case PixelType::uint8:
        return "uint8";
    case PixelType::uint16:
        return "uint16";
    case PixelType::uint32:
        return "uint32";
    case PixelType::half:
        return "half";
    case PixelType::float32:
        break;
    }
    return "float";
}

std::optional<PixelType> pixelTypeNamed(const std::string& name)
{
    for (PixelType type : {PixelType::uint8, PixelType::uint16, PixelType::uint32, PixelType::half, PixelType::float32})
        if (name == nameOf(type))
            return type;
    return std::nullopt;
}

bool isFloat(PixelType type) { return type == PixelType::half || type == PixelType::float32; }

std::size_t Part::pixelBytes() const
{
    std::size_t bytes = 0;
    for (const Channel& channel : channels)
        bytes += sizeOf(channel.type);
    return bytes;
}

std::size_t Part::pixelCount() const
{
    // Widened before multiplying, since 50000 by 50000 pixels overflows a 32-bit int. Neither size
    // may be negative.
    return static_cast<std::size_t>(data.width) * static_cast<std::size_t>(data.height);
}

// With three half channels and then a float32, channel 3 starts at byte 6 of a 10-byte pixel. The
// index isn't checked, so find's -1 must be caught beforehand.
std::size_t Part::offsetOf(int channel) const
{
    std::size_t offset = 0;
    for (int c = 0; c < channel; ++c)
        offset += sizeOf(channels[static_cast<std::size_t>(c)].type);
    return offset;
}

int Part::find(const std::string& channel) const
{
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (channels[c].name == channel)
            return static_cast<int>(c);
    return -1;
}

std::string Part::text(const std::string& attribute) const
{
    // Attributes with no text or several are passed over. An empty result can also mean a stored
    // empty text.
    for (const Attribute& a : attributes)
        if (a.name == attribute && a.texts.size() == 1)
            return a.texts.front();
    return {};
}

void Part::setText(const std::string& attribute, const std::string& value)
{
    // Clears every attribute of that name, whatever its type, so the new text is the only one
    // left, at the end of the list.
    remove(attribute);
    Attribute a;
    a.name = attribute;
    a.texts = {value};
    attributes.push_back(std::move(a));
}

void Part::remove(const std::string& attribute)
{
    attributes.erase(
        std::remove_if(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == attribute; }),
        attributes.end());
}

uint16_t toHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) // infinity, or NaN kept quiet and non-zero
        return static_cast<uint16_t>(sign | 0x7c00u |
                                     (magnitude > 0x7f800000u ? 0x200u | ((magnitude >> 13) & 0x3ffu) : 0u));
    // 0x477ff000 is 65520, midway between 65504 and the next step, 65536; the tie goes to even,
    // which here is infinity.
    if (magnitude >= 0x477ff000u) // rounds to beyond 65504
        return static_cast<uint16_t>(sign | 0x7c00u);
    if (magnitude < 0x38800000u) { // below the smallest normal half
        if (magnitude < 0x33000000u)
            return sign; // below half the smallest subnormal
        // Subnormal halves count in steps of 2^-24, so the significand, hidden bit included, is
        // shifted until its last bit has that worth. For 2^-24 itself the exponent is 103, the
        // shift 23 and the result 1.
        const uint32_t exponent = magnitude >> 23;
        const uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        const uint32_t shift = 126 - exponent; // 14 + the normal offset
        uint32_t result = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1);
        // A carry up to 0x400 is right as it stands: that is the smallest normal half.
        if (rest > halfway || (rest == halfway && (result & 1u)))
            ++result;
        return static_cast<uint16_t>(sign | result);
    }
    // 1.0 is 0x3f800000, which becomes 0x07800000 and, shifted by 13, 0x3c00. A rounding carry
    // moves into the exponent and gives the next power of two; the check at 65520 keeps it below
    // infinity.
    uint32_t result = magnitude - 0x38000000u; // rebias the exponent by 112
    const uint32_t rest = result & 0x1fffu;
    result >>= 13;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u)))
        ++result;
    return static_cast<uint16_t>(sign | result);
}

float fromHalf(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1fu;
    uint32_t mantissa = half & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the biases, 127 - 15: the half 0x3c00 has exponent 15, which
        // becomes 127, so 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else { // subnormal: normalise
        // Each shift lowers the exponent by one until the hidden bit appears at 0x400. The
        // smallest half, 1, takes ten shifts and ends with exponent 103, which is 2^-24.
        exponent = 113;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {

// Every half's float, for reading half channels by lookup.
const std::array<float, 65536>& halfFloats()
{
    // Built on first use. Slices running at once may all ask for it; one fills it while the others
    // wait.
    static const std::array<float, 65536> table = [] {
        std::array<float, 65536> values{};
        for (uint32_t half = 0; half < values.size(); ++half)
            values[half] = fromHalf(static_cast<uint16_t>(half));
        return values;
    }();
    return table;
}

#if defined(__x86_64__) || defined(__i386__)
// Compiled for F16C whatever the rest of the program targets, so it may run only after hasF16c has
// said yes.
__attribute__((target("f16c"))) void storeHalvesF16c(unsigned char* at, std::size_t step, const float* in,
                                                     std::size_t stride, std::size_t first, std::size_t end)
{
    for (std::size_t i = first; i < end; ++i, at += step)
        store(at, static_cast<uint16_t>(_cvtss_sh(in[i * stride], _MM_FROUND_TO_NEAREST_INT)));
}

// F16C is encoded as AVX is, so it also needs the system to keep the AVX
// registers, which the AVX check includes.
bool hasF16c()
{
    static const bool has = [] {
        unsigned int a = 0, b = 0, c = 0, d = 0;
        __builtin_cpu_init();
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0 && __builtin_cpu_supports("avx") != 0;
    }();
    return has;
}
#endif

// Halves of in[i * stride] into `at`, `step` bytes apart, by the processor's
// own conversion (F16C) where it has one: it rounds to nearest even and
// keeps a NaN quiet with its leading payload bits, exactly as toHalf does.
void storeHalves(unsigned char* at, std::size_t step, const float* in, std::size_t stride, std::size_t first,
                 std::size_t end)
{
#if defined(__x86_64__) || defined(__i386__)
    if (hasF16c())
        return storeHalvesF16c(at, step, in, stride, first, end);
#endif
    for (std::size_t i = first; i < end; ++i, at += step)
        store(at, toHalf(in[i * stride]));
}

void readRange(const Part& part, int channel, float* out, std::size_t stride, std::size_t first, std::size_t end)
{
    const std::size_t step = part.pixelBytes();
    // For channel 2 of three halves and first 100, this is byte 4 + 600 = 604. Output is indexed
    // by i itself, so slices write to separate places. The part must hold its pixels, not just a
    // header.
    const unsigned char* at = part.pixels.data() + part.offsetOf(channel) + first * step;
    switch (part.channels[static_cast<std::size_t>(channel)].type) {
    case PixelType::uint8:
        for (std::size_t i = first; i < end; ++i, at += step)
            out[i * stride] = static_cast<float>(*at) / 255.0f;
        break;
    case PixelType::uint16:
        for (std::size_t i = first; i < end; ++i, at += step)
            out[i * stride] = static_cast<float>(load<uint16_t>(at)) / 65535.0f;
        break;
    case PixelType::uint32:
        for (std::size_t i = first; i < end; ++i, at += step)
            out[i * stride] = static_cast<float>(static_cast<double>(load<uint32_t>(at)) / 4294967295.0);
        break;
    case PixelType::half: {
        const std::array<float, 65536>& floats = halfFloats();
        for (std::size_t i = first; i < end; ++i, at += step)
            out[i * stride] = floats[load<uint16_t>(at)];
        break;
    }
    case PixelType::float32:
        for (std::size_t i = first; i < end; ++i, at += step)
            out[i * stride] = load<float>(at);
        break;
    }
}

void writeRange(Part& part, int channel, const float* in, std::size_t stride, std::size_t first, std::size_t end)
{
    const std::size_t step = part.pixelBytes();
    unsigned char* at = part.pixels.data() + part.offsetOf(channel) + first * step;
    switch (part.channels[static_cast<std::size_t>(channel)].type) {
    case PixelType::uint8:
        for (std::size_t i = first; i < end; ++i, at += step)
            *at = quantised<uint8_t>(in[i * stride]);
        break;
    case PixelType::uint16:
        for (std::size_t i = first; i < end; ++i, at += step)
            store(at, quantised<uint16_t>(in[i * stride]));
        break;
    case PixelType::uint32:
        for (std::size_t i = first; i < end; ++i, at += step)
            store(at, quantised<uint32_t>(in[i * stride]));
        break;
    case PixelType::half:
        storeHalves(at, step, in, stride, first, end);
        break;
    case PixelType::float32:
        for (std::size_t i = first; i < end; ++i, at += step)
            store(at, in[i * stride]);
        break;
    }
}

} // namespace

// Slices run over pixels and handle all channels inside, so threads start once for the whole list.
// The stride must be at least the number of channels, or pixels overlap. With channels {2, 0} and
// stride 4, pixel 1 puts channel 2 in out[4] and channel 0 in out[5].
void readChannels(const Part& part, const std::vector<int>& channels, float* out, std::size_t stride)
{
    sliced(part.pixelCount(), [&](std::size_t first, std::size_t end) {
        for (std::size_t k = 0; k < channels.size(); ++k)
            readRange(part, channels[k], out + k, stride, first, end);
    });
}

// Channels not listed keep their bytes. If one is listed twice, the later entry wins, as k runs
// upwards within a slice.
void writeChannels(Part& part, const std::vector<int>& channels, const float* in, std::size_t stride)
{
    sliced(part.pixelCount(), [&](std::size_t first, std::size_t end) {
        for (std::size_t k = 0; k < channels.size(); ++k)
            writeRange(part, channels[k], in + k, stride, first, end);
    });
}

void readChannel(const Part& part, int channel, float* out, std::size_t stride)
{
    readChannels(part, {channel}, out, stride);
}

void writeChannel(Part& part, int channel, const float* in, std::size_t stride)
{
    writeChannels(part, {channel}, in, stride);
}

} // namespace host::image
