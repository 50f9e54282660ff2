#include "host/image/Codecs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#define STBI_ONLY_PNG
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_THREAD 0
#define TINYEXR_USE_OPENMP 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>

namespace host::image::codecs {
namespace {

std::string takeError(const char* err, const char* fallback)
{
    std::string text = err ? err : fallback;
    if (err)
        FreeEXRErrorMessage(err);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The headers of a file, freed with it.
class ExrHeaders {
public:
    ~ExrHeaders()
    {
        if (single_) {
            FreeEXRHeader(&header_);
        }
        for (int i = 0; i < count_; ++i) {
            FreeEXRHeader(parts_[i]);
            std::free(parts_[i]);
        }
        std::free(parts_);
    }

    // `unsupported` tells a valid file that this build cannot read from a
    // damaged one.
    bool parse(const unsigned char* data, std::size_t size, std::string& error, bool& unsupported)
    {
        unsupported = false;
        if (ParseEXRVersionFromMemory(&version_, data, size) != TINYEXR_SUCCESS) {
            error = "bad version field";
            return false;
        }
        if (version_.non_image) {
            error = "deep OpenEXR images cannot be read by this build";
            unsupported = true;
            return false;
        }
        const char* err = nullptr;
        int status;
        if (version_.multipart) {
            status = checkParts(data, size, &err);
            if (status == TINYEXR_SUCCESS)
                status = ParseEXRMultipartHeaderFromMemory(&parts_, &count_, &version_, data, size, &err);
            if (status == TINYEXR_SUCCESS && count_ < 1)
                status = TINYEXR_ERROR_INVALID_HEADER;
        } else {
            InitEXRHeader(&header_);
            single_ = true;
            status = ParseEXRHeaderFromMemory(&header_, &version_, data, size, &err);
        }
        if (status == TINYEXR_ERROR_UNSUPPORTED_FORMAT) {
            takeError(err, "");
            error = "OpenEXR files of this compression cannot be read by this build (it reads uncompressed, RLE, "
                    "ZIP and PIZ)";
            unsupported = true;
            return false;
        }
        if (status != TINYEXR_SUCCESS) {
            error = takeError(err, "bad header");
            return false;
        }
        return true;
    }

    EXRHeader& first() { return version_.multipart ? *parts_[0] : header_; }
    bool multipart() const { return version_.multipart != 0; }
    int count() const { return count_; }
    EXRHeader** parts() { return parts_; }

private:
    // tinyexr's multipart parser leaks the attribute values of the parts it
    // has read when a later part fails, and it parses every part against
    // the whole rest of the file. Each part is parsed alone first, within
    // its own bounds (a failed single header is freed whole), so that the
    // multipart parser only meets headers that parse.
    int checkParts(const unsigned char* data, std::size_t size, const char** err) const
    {
        std::size_t at = 8; // past the version field
        while (at < size && data[at] != 0) {
            EXRHeader part;
            InitEXRHeader(&part);
            const int status = ParseEXRHeaderFromMemory(&part, &version_, data + at - 8, size - at + 8, err);
            const std::size_t length = part.header_len;
            const bool chunked = part.chunk_count > 0;
            FreeEXRHeader(&part);
            if (status != TINYEXR_SUCCESS)
                return status;
            if (!chunked || length == 0)
                return TINYEXR_ERROR_INVALID_HEADER;
            at += length;
        }
        return at < size ? TINYEXR_SUCCESS : TINYEXR_ERROR_INVALID_HEADER;
    }

    EXRVersion version_{};
    EXRHeader header_{};
    bool single_ = false;
    EXRHeader** parts_ = nullptr;
    int count_ = 0;
};

// Images of every part, freed together.
struct ExrImages {
    std::vector<EXRImage> images;
    std::size_t loaded = 0;
    ~ExrImages()
    {
        for (std::size_t i = 0; i < loaded; ++i)
            FreeEXRImage(&images[i]);
    }
};

bool fillHeader(EXRHeader& h, ExrHeader& header, std::string& error)
{
    header.width = std::int64_t(h.data_window.max_x) - h.data_window.min_x + 1;
    header.height = std::int64_t(h.data_window.max_y) - h.data_window.min_y + 1;
    header.channels.clear();
    header.isFloat = false;
    for (int c = 0; c < h.num_channels; ++c) {
        header.channels.emplace_back(h.channels[c].name);
        header.isFloat = header.isFloat || h.channels[c].pixel_type != TINYEXR_PIXELTYPE_UINT;
        if (h.channels[c].x_sampling > 1 || h.channels[c].y_sampling > 1) {
            error = "subsampled channels are not supported";
            return false;
        }
    }
    if (h.num_channels < 1) {
        error = "no channels";
        return false;
    }
    return true;
}

// tinyexr frees a failed decode's channel planes by the image's channel
// count, which it sets only on success; setting it first frees them all.
void prepare(EXRImage& image, const EXRHeader& header)
{
    InitEXRImage(&image);
    image.num_channels = header.num_channels;
}

// Order of a channel on reading: layer, then R, G, B, A, then the rest.
std::tuple<bool, std::string, int, std::string> channelKey(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::string layer = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string suffix = dot == std::string::npos ? name : name.substr(dot + 1);
    static const char* const order[] = {"R", "G", "B", "A"};
    int rank = 4;
    for (int i = 0; i < 4; ++i)
        if (suffix == order[i] || (i == 0 && suffix == "Y"))
            rank = i;
    return {!layer.empty(), layer, rank, suffix};
}

float sample(const unsigned char* plane, int type, std::size_t index)
{
    if (type == TINYEXR_PIXELTYPE_UINT)
        return float(reinterpret_cast<const unsigned int*>(plane)[index]) / 4294967295.0f;
    return reinterpret_cast<const float*>(plane)[index];
}

std::uint8_t toByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

bool isLittleEndian()
{
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

void appendBytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

// One header line as stb reads it: up to the newline, at most 1023 bytes,
// compared up to its first NUL.
std::string hdrLine(const unsigned char* data, std::size_t size, std::size_t& at)
{
    std::string line;
    while (at < size && data[at] != '\n') {
        if (line.size() < 1023)
            line += char(data[at]);
        ++at;
    }
    if (at < size)
        ++at;
    return line.substr(0, line.find('\0'));
}

// stb's HDR decoder reads past the end of its data as zeros and loops for
// ever on a run or dump of length 0, so a truncated or damaged file can hang
// it. This walks the header and the scanline structure as stb will, without
// allocating, and accepts only files whose every scanline is there and
// well formed.
bool hdrComplete(const unsigned char* data, std::size_t size, std::string& error)
{
    std::size_t at = 0;
    const std::string magic = hdrLine(data, size, at);
    if (magic != "#?RADIANCE" && magic != "#?RGBE") {
        error = "not HDR";
        return false;
    }
    bool rgbe = false;
    for (std::string line = hdrLine(data, size, at); !line.empty(); line = hdrLine(data, size, at))
        rgbe = rgbe || line == "FORMAT=32-bit_rle_rgbe";
    const std::string layout = hdrLine(data, size, at);
    const char* p = layout.c_str();
    if (!rgbe || std::strncmp(p, "-Y ", 3) != 0) {
        error = "unsupported HDR format";
        return false;
    }
    char* end = nullptr;
    const int height = static_cast<int>(std::strtol(p + 3, &end, 10));
    while (*end == ' ')
        ++end;
    if (std::strncmp(end, "+X ", 3) != 0) {
        error = "unsupported HDR format";
        return false;
    }
    const int width = static_cast<int>(std::strtol(end + 3, nullptr, 10));
    if (width <= 0 || height <= 0 || width > STBI_MAX_DIMENSIONS || height > STBI_MAX_DIMENSIONS) {
        error = "bad HDR size";
        return false;
    }
    const std::uint64_t flatBytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    const auto truncated = [&] {
        error = "the pixel data ends early";
        return false;
    };
    if (width < 8 || width >= 32768)
        return size - at >= flatBytes || truncated();
    for (int y = 0; y < height; ++y) {
        if (size - at < 4)
            return truncated();
        const unsigned char* row = data + at;
        // A scanline without the run-length mark makes stb read the whole
        // picture flat from here on.
        if (row[0] != 2 || row[1] != 2 || (row[2] & 0x80))
            return size - at >= flatBytes || truncated();
        if ((int(row[2]) << 8 | row[3]) != width) {
            error = "invalid decoded scanline length";
            return false;
        }
        at += 4;
        for (int channel = 0; channel < 4; ++channel)
            for (int x = 0; x < width;) {
                if (at >= size)
                    return truncated();
                const int count = data[at] > 128 ? data[at] - 128 : data[at];
                const bool run = data[at] > 128;
                ++at;
                if (count == 0 || count > width - x) {
                    error = "bad RLE data in HDR";
                    return false;
                }
                const std::size_t bytes = run ? 1 : std::size_t(count);
                if (size - at < bytes)
                    return truncated();
                at += bytes;
                x += count;
            }
    }
    return true;
}

} // namespace

bool exrParseHeader(const unsigned char* data, std::size_t size, ExrHeader& header, std::string& error)
{
    ExrHeaders headers;
    if (!headers.parse(data, size, error, header.unsupported) || !fillHeader(headers.first(), header, error))
        return false;
    header.values = 0;
    for (int i = 0; i < std::max(1, headers.count()); ++i) {
        const EXRHeader& part = headers.multipart() ? *headers.parts()[i] : headers.first();
        const std::uint64_t w = std::uint64_t(std::int64_t(part.data_window.max_x) - part.data_window.min_x + 1);
        const std::uint64_t h = std::uint64_t(std::int64_t(part.data_window.max_y) - part.data_window.min_y + 1);
        header.values += w * h * std::uint64_t(std::max(0, part.num_channels));
    }
    return true;
}

bool exrDecode(const unsigned char* data, std::size_t size, Image& image, std::string& error)
{
    ExrHeaders headers;
    ExrHeader info;
    if (!headers.parse(data, size, error, info.unsupported) || !fillHeader(headers.first(), info, error))
        return false;
    EXRHeader& h = headers.first();
    for (int c = 0; c < h.num_channels; ++c)
        if (h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
            h.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;

    ExrImages images;
    const char* err = nullptr;
    if (headers.multipart()) {
        images.images.resize(std::size_t(headers.count()));
        std::vector<const EXRHeader*> parts(headers.parts(), headers.parts() + headers.count());
        for (std::size_t i = 0; i < parts.size(); ++i)
            prepare(images.images[i], *parts[i]);
        if (LoadEXRMultipartImageFromMemory(images.images.data(), parts.data(), unsigned(parts.size()), data, size,
                                            &err) != TINYEXR_SUCCESS) {
            error = takeError(err, "cannot decode the pixels");
            return false;
        }
        images.loaded = images.images.size();
    } else {
        images.images.resize(1);
        prepare(images.images[0], h);
        if (LoadEXRImageFromMemory(&images.images[0], &h, data, size, &err) != TINYEXR_SUCCESS) {
            error = takeError(err, "cannot decode the pixels");
            return false;
        }
        images.loaded = 1;
    }
    const EXRImage& exr = images.images[0];

    std::vector<int> order(std::size_t(h.num_channels));
    for (int c = 0; c < h.num_channels; ++c)
        order[std::size_t(c)] = c;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return channelKey(h.channels[a].name) < channelKey(h.channels[b].name); });

    const int channels = h.num_channels;
    image.width = exr.width;
    image.height = exr.height;
    image.channels = channels;
    image.pixels.assign(std::size_t(exr.width) * std::size_t(exr.height) * std::size_t(channels), 0.0f);
    const auto put = [&](unsigned char** planes, std::size_t src, std::size_t dst) {
        for (int k = 0; k < channels; ++k) {
            const int c = order[std::size_t(k)];
            image.pixels[dst * std::size_t(channels) + std::size_t(k)] =
                sample(planes[c], h.requested_pixel_types[c], src);
        }
    };
    if (exr.tiles) {
        for (int t = 0; t < exr.num_tiles; ++t) {
            const EXRTile& tile = exr.tiles[t];
            for (int j = 0; j < tile.height; ++j) {
                const int y = tile.offset_y * h.tile_size_y + j;
                for (int i = 0; i < tile.width; ++i) {
                    const int x = tile.offset_x * h.tile_size_x + i;
                    if (x < exr.width && y < exr.height)
                        put(tile.images, std::size_t(j) * std::size_t(h.tile_size_x) + std::size_t(i),
                            std::size_t(y) * std::size_t(exr.width) + std::size_t(x));
                }
            }
        }
    } else {
        const std::size_t pixels = std::size_t(exr.width) * std::size_t(exr.height);
        for (std::size_t p = 0; p < pixels; ++p)
            put(exr.images, p, p);
    }
    return true;
}

bool exrEncode(int width, int height, std::vector<ExrChannel> channels, std::string& out, std::string& error)
{
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ExrChannel& a, const ExrChannel& b) { return a.name < b.name; });
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const int count = static_cast<int>(channels.size());
    std::vector<EXRChannelInfo> infos(channels.size());
    std::vector<std::vector<float>> planes(channels.size());
    std::vector<unsigned char*> pointers(channels.size());
    std::vector<int> types(channels.size(), TINYEXR_PIXELTYPE_FLOAT);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const ExrChannel& ch = channels[c];
        if (ch.name.empty() || ch.name.size() > 255) {
            error = "channel name '" + ch.name + "' must have 1 to 255 bytes";
            return false;
        }
        std::memset(&infos[c], 0, sizeof(EXRChannelInfo));
        std::memcpy(infos[c].name, ch.name.c_str(), ch.name.size() + 1);
        infos[c].x_sampling = 1;
        infos[c].y_sampling = 1;
        planes[c].resize(pixels);
        const std::size_t stride = std::size_t(ch.image->channels);
        for (std::size_t p = 0; p < pixels; ++p)
            planes[c][p] = ch.image->pixels[p * stride + std::size_t(ch.index)];
        pointers[c] = reinterpret_cast<unsigned char*>(planes[c].data());
    }

    EXRHeader header;
    InitEXRHeader(&header);
    header.num_channels = count;
    header.channels = infos.data();
    header.pixel_types = types.data();
    header.requested_pixel_types = types.data();
    header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;

    EXRImage image;
    InitEXRImage(&image);
    image.num_channels = count;
    image.images = pointers.data();
    image.width = width;
    image.height = height;

    unsigned char* memory = nullptr;
    const char* err = nullptr;
    const std::size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
    if (size == 0) {
        error = takeError(err, "cannot encode OpenEXR");
        return false;
    }
    out.assign(reinterpret_cast<const char*>(memory), size);
    std::free(memory);
    return true;
}

StbHeader stbHeader(const unsigned char* data, std::size_t size)
{
    StbHeader header;
    const int length = static_cast<int>(std::min<std::size_t>(size, INT32_MAX));
    header.valid = stbi_info_from_memory(data, length, &header.width, &header.height, &header.channels) != 0;
    header.is16 = header.valid && stbi_is_16_bit_from_memory(data, length) != 0;
    if (header.valid || size < 33 || std::memcmp(data, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) != 0)
        return header;
    // stb refuses to look at pictures it would not decode; the size still
    // comes from the PNG header, so that it can be reported.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
               data[at + 3];
    };
    const std::uint32_t width = be32(16), height = be32(20);
    static const int channels[] = {1, 0, 3, 3, 2, 0, 4};
    const unsigned type = data[25];
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || type > 6 || channels[type] == 0)
        return header;
    header.valid = true;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    header.channels = channels[type];
    header.is16 = data[24] == 16;
    return header;
}

bool pngDecode(const unsigned char* data, std::size_t size, const StbHeader& header, Image& image, std::string& error)
{
    if (size > std::size_t(INT32_MAX)) {
        error = "file too large";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    void* raw = header.is16
                    ? static_cast<void*>(stbi_load_16_from_memory(data, int(size), &width, &height, &channels, 0))
                    : static_cast<void*>(stbi_load_from_memory(data, int(size), &width, &height, &channels, 0));
    if (!raw) {
        error = stbi_failure_reason();
        return false;
    }
    std::unique_ptr<void, void (*)(void*)> owner(raw, stbi_image_free);
    image.width = width;
    image.height = height;
    image.channels = channels;
    const std::size_t count = std::size_t(width) * std::size_t(height) * std::size_t(channels);
    image.pixels.resize(count);
    if (header.is16) {
        const auto* p = static_cast<const std::uint16_t*>(raw);
        for (std::size_t i = 0; i < count; ++i)
            image.pixels[i] = float(p[i]) / 65535.0f;
    } else {
        const auto* p = static_cast<const std::uint8_t*>(raw);
        for (std::size_t i = 0; i < count; ++i)
            image.pixels[i] = float(p[i]) / 255.0f;
    }
    return true;
}

bool hdrDecode(const unsigned char* data, std::size_t size, Image& image, std::string& error)
{
    if (size > std::size_t(INT32_MAX)) {
        error = "file too large";
        return false;
    }
    if (!hdrComplete(data, size, error))
        return false;
    int width = 0, height = 0, channels = 0;
    float* raw = stbi_loadf_from_memory(data, int(size), &width, &height, &channels, 0);
    if (!raw) {
        error = stbi_failure_reason();
        return false;
    }
    std::unique_ptr<float, void (*)(void*)> owner(raw, stbi_image_free);
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(raw, raw + std::size_t(width) * std::size_t(height) * std::size_t(channels));
    return true;
}

bool pngEncode(const Image& image, std::string& out, std::string& error)
{
    if (image.channels > 4) {
        error = "PNG holds at most 4 channels";
        return false;
    }
    std::vector<std::uint8_t> bytes(image.pixels.size());
    std::transform(image.pixels.begin(), image.pixels.end(), bytes.begin(), toByte);
    if (!stbi_write_png_to_func(appendBytes, &out, image.width, image.height, image.channels, bytes.data(),
                                image.width * image.channels)) {
        error = "cannot encode PNG";
        return false;
    }
    return true;
}

bool hdrEncode(const Image& image, std::string& out, std::string& error)
{
    if (image.channels > 4) {
        error = "HDR holds at most 4 channels";
        return false;
    }
    if (!stbi_write_hdr_to_func(appendBytes, &out, image.width, image.height, image.channels, image.pixels.data())) {
        error = "cannot encode HDR";
        return false;
    }
    return true;
}

PfmHeader pfmHeader(const unsigned char* data, std::size_t size)
{
    PfmHeader header;
    std::size_t at = 0;
    const auto space = [&] {
        return at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r');
    };
    // A whitespace-delimited token of the header.
    const auto token = [&]() -> std::string {
        while (space())
            ++at;
        std::string text;
        while (at < size && !space() && text.size() < 32)
            text += char(data[at++]);
        return text;
    };
    const std::string magic = token();
    if (magic != "PF" && magic != "Pf")
        return header;
    header.channels = magic == "PF" ? 3 : 1;
    char* end = nullptr;
    const std::string width = token(), height = token(), scale = token();
    const long w = std::strtol(width.c_str(), &end, 10);
    if (width.empty() || *end)
        return header;
    const long h = std::strtol(height.c_str(), &end, 10);
    if (height.empty() || *end)
        return header;
    const double s = std::strtod(scale.c_str(), &end);
    if (scale.empty() || *end || s == 0.0 || !space() || w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return header;
    header.width = static_cast<int>(w);
    header.height = static_cast<int>(h);
    header.littleEndian = s < 0.0;
    header.dataOffset = at + 1;
    header.valid = true;
    return header;
}

bool pfmDecode(const unsigned char* data, std::size_t size, const PfmHeader& header, Image& image, std::string& error)
{
    const std::size_t row = std::size_t(header.width) * std::size_t(header.channels);
    const std::uint64_t bytes = std::uint64_t(row) * std::uint64_t(header.height) * sizeof(float);
    if (header.dataOffset > size || bytes > size - header.dataOffset) {
        error = "the float data ends early";
        return false;
    }
    image.width = header.width;
    image.height = header.height;
    image.channels = header.channels;
    image.pixels.resize(row * std::size_t(header.height));
    const unsigned char* p = data + header.dataOffset;
    for (int y = header.height - 1; y >= 0; --y) {
        float* out = image.pixels.data() + std::size_t(y) * row;
        for (std::size_t i = 0; i < row; ++i, p += 4) {
            unsigned char b[4] = {p[0], p[1], p[2], p[3]};
            if (header.littleEndian != isLittleEndian())
                std::reverse(b, b + 4);
            std::memcpy(out + i, b, 4);
        }
    }
    return true;
}

std::string pfmEncode(const Image& image)
{
    std::string out = (image.channels == 1 ? "Pf\n" : "PF\n") + std::to_string(image.width) + " " +
                      std::to_string(image.height) + "\n-1.0\n";
    const std::size_t row = std::size_t(image.width) * std::size_t(image.channels);
    out.reserve(out.size() + row * std::size_t(image.height) * 4);
    for (int y = image.height - 1; y >= 0; --y) {
        const float* in = image.pixels.data() + std::size_t(y) * row;
        for (std::size_t i = 0; i < row; ++i) {
            unsigned char b[4];
            std::memcpy(b, in + i, 4);
            if (!isLittleEndian())
                std::reverse(b, b + 4);
            out.append(reinterpret_cast<const char*>(b), 4);
        }
    }
    return out;
}

} // namespace host::image::codecs
