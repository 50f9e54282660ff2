#include "host/image/ImageIO_exr.h"

#include "host/image/FormatRules.h"
#include "host/image/ImageFiles.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOpaqueAttribute.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputPart.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <set>

namespace host::image::exr {

namespace {

using files::fail;
using files::maxFloats;
using files::mentions;
using files::withDetail;

// The version word attributes are serialized for: a single-part scan-line
// file's, which is how every attribute's value is laid out in any file.
constexpr int serialVersion = 2;

const std::pair<Imf::Compression, const char*> compressionNames[] = {
    {Imf::NO_COMPRESSION, "none"},   {Imf::RLE_COMPRESSION, "rle"},   {Imf::ZIPS_COMPRESSION, "zips"},
    {Imf::ZIP_COMPRESSION, "zip"},   {Imf::PIZ_COMPRESSION, "piz"},   {Imf::PXR24_COMPRESSION, "pxr24"},
    {Imf::B44_COMPRESSION, "b44"},   {Imf::B44A_COMPRESSION, "b44a"}, {Imf::DWAA_COMPRESSION, "dwaa"},
    {Imf::DWAB_COMPRESSION, "dwab"},
};

std::string nameOf(Imf::Compression compression)
{
    for (const auto& [value, name] : compressionNames)
        if (value == compression)
            return name;
    return {};
}

Imf::Compression compressionNamed(const std::string& name)
{
    for (const auto& [value, known] : compressionNames)
        if (name == known)
            return value;
    return Imf::ZIP_COMPRESSION; // the format's default, as OpenImageIO writes it
}

Imf::PixelType exrType(PixelType type)
{
    switch (type) {
    case PixelType::half:
        return Imf::HALF;
    case PixelType::uint32:
        return Imf::UINT;
    default:
        return Imf::FLOAT;
    }
}

PixelType typeOf(Imf::PixelType type)
{
    switch (type) {
    case Imf::HALF:
        return PixelType::half;
    case Imf::UINT:
        return PixelType::uint32;
    default:
        return PixelType::float32;
    }
}

// The attributes a part holds as fields, or that describe only how the file
// is laid out; the writer makes its own.
bool isLayoutAttribute(const std::string& name)
{
    static const std::set<std::string> names = {
        "channels", "compression", "dataWindow", "displayWindow", "lineOrder", "pixelAspectRatio",
        "name",     "type",        "chunkCount", "tiles",         "version"};
    return names.count(name) != 0;
}

// OpenEXR's pixels are scene-linear by definition. The part says so in the
// attribute other formats' readers declare their colour space in, as
// OpenImageIO's reader of OpenEXR did; the writer leaves it out again.
const char* const colourSpaceAttribute = "oiio:ColorSpace";
const char* const linearName = "Linear";

// Channels in the order OpenImageIO gives them: by layer (the name up to its
// last dot), and within a layer colour, alpha and depth first, then the rest
// by name.
int rankOf(const std::string& suffix)
{
    static const char* const special[] = {"R",     "Red", "G",  "Green", "B",  "Blue", "Y",  "real", "imag",  "A",
                                          "Alpha", "AR",  "RA", "AG",    "GA", "AB",   "BA", "Z",    "Depth", "Zback"};
    for (std::size_t i = 0; i < std::size(special); ++i) {
        const std::string name = special[i];
        if (name.size() == suffix.size() && std::equal(name.begin(), name.end(), suffix.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return static_cast<int>(i);
    }
    return 10000;
}

bool comesBefore(const std::string& a, const std::string& b)
{
    const std::size_t dotA = a.rfind('.'), dotB = b.rfind('.');
    const std::string layerA = dotA == std::string::npos ? "" : a.substr(0, dotA + 1);
    const std::string layerB = dotB == std::string::npos ? "" : b.substr(0, dotB + 1);
    if (layerA != layerB)
        return layerA < layerB;
    const std::string suffixA = a.substr(layerA.size()), suffixB = b.substr(layerB.size());
    const int rankA = rankOf(suffixA), rankB = rankOf(suffixB);
    if (rankA != rankB)
        return rankA < rankB;
    return suffixA < suffixB;
}

Attribute carried(const std::string& name, const Imf::Attribute& value)
{
    Attribute attribute;
    attribute.name = name;
    attribute.typeName = value.typeName();
    if (attribute.typeName == Imf::StringAttribute::staticTypeName()) {
        attribute.texts = {static_cast<const Imf::StringAttribute&>(value).value()};
    } else if (attribute.typeName == Imf::StringVectorAttribute::staticTypeName()) {
        attribute.texts = static_cast<const Imf::StringVectorAttribute&>(value).value();
    } else {
        Imf::StdOSStream out;
        value.writeValueTo(out, serialVersion);
        const std::string bytes = out.str();
        attribute.bytes.assign(bytes.begin(), bytes.end());
    }
    return attribute;
}

Window windowOf(const Imath::Box2i& box)
{
    return {box.min.x, box.min.y, box.max.x - box.min.x + 1, box.max.y - box.min.y + 1};
}

Imath::Box2i boxOf(const Window& window)
{
    return {{window.x, window.y}, {window.x + window.width - 1, window.y + window.height - 1}};
}

bool isDeep(const Imf::Header& header) { return header.hasType() && Imf::isDeepData(header.type()); }

Part partOf(const std::string& path, const Imf::Header& header)
{
    if (isDeep(header))
        fail(path, "deep images are not supported");
    Part part;
    if (header.hasName())
        part.name = header.name();
    part.data = windowOf(header.dataWindow());
    part.display = windowOf(header.displayWindow());
    part.pixelAspect = header.pixelAspectRatio();
    part.compression = nameOf(header.compression());
    for (auto at = header.channels().begin(); at != header.channels().end(); ++at) {
        if (at.channel().xSampling != 1 || at.channel().ySampling != 1)
            fail(path, std::string("the channel ") + at.name() + " is subsampled, which is not supported");
        part.channels.push_back({at.name(), typeOf(at.channel().type)});
    }
    std::sort(part.channels.begin(), part.channels.end(),
              [](const Channel& a, const Channel& b) { return comesBefore(a.name, b.name); });
    for (auto at = header.begin(); at != header.end(); ++at)
        if (!isLayoutAttribute(at.name()))
            part.attributes.push_back(carried(at.name(), at.attribute()));
    if (part.text(colourSpaceAttribute).empty())
        part.setText(colourSpaceAttribute, linearName);
    return part;
}

// Runs a read, turning OpenEXR's exceptions into ImageErrors: those while
// the file is opened say what kind of damage they found, those while pixels
// are read that the data is damaged.
template <typename Read> auto guarded(const std::string& path, bool pixels, const Read& read)
{
    try {
        return read();
    } catch (const ImageError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string detail = error.what();
        if (pixels || mentions(detail, "end of file") || mentions(detail, "truncat"))
            fail(path, withDetail(path, "the file is truncated or corrupt", detail));
        fail(path, withDetail(path, "not a valid image file", detail));
    }
}

// The dispatcher has checked that the file exists and starts as OpenEXR.
std::unique_ptr<Imf::MultiPartInputFile> open(const std::string& path)
{
    return guarded(path, false,
                   [&] { return std::make_unique<Imf::MultiPartInputFile>(path.c_str(), Imf::globalThreadCount()); });
}

// The part's pixels as OpenEXR's frame buffer: each channel a slice of the
// interleaved pixels, placed by the data window.
Imf::FrameBuffer frameOf(const Part& part)
{
    Imf::FrameBuffer frame;
    const std::size_t step = part.pixelBytes();
    for (std::size_t c = 0; c < part.channels.size(); ++c)
        frame.insert(part.channels[c].name,
                     Imf::Slice::Make(exrType(part.channels[c].type),
                                      part.pixels.data() + part.offsetOf(static_cast<int>(c)), boxOf(part.data), step,
                                      step * static_cast<std::size_t>(part.data.width)));
    return frame;
}

void readPixels(const std::string& path, Imf::MultiPartInputFile& file, int index, Part& part)
{
    const Imf::FrameBuffer frame = frameOf(part);
    const Imath::Box2i box = boxOf(part.data);
    guarded(path, true, [&] {
        if (file.header(index).hasTileDescription()) {
            Imf::TiledInputPart tiles(file, index);
            tiles.setFrameBuffer(frame);
            tiles.readTiles(0, tiles.numXTiles(0) - 1, 0, tiles.numYTiles(0) - 1, 0, 0);
        } else {
            Imf::InputPart lines(file, index);
            lines.setFrameBuffer(frame);
            lines.readPixels(box.min.y, box.max.y);
        }
        return 0;
    });
}

std::string tooLarge(const Window& window)
{
    return "the picture is too large (" + std::to_string(window.width) + " x " + std::to_string(window.height) +
           " pixels)";
}

// Names for the channels of a plain picture, as OpenImageIO gives them: Y
// alone, or R, G, B, A and then channel4, channel5, ...
std::vector<std::string> plainNames(int channels)
{
    if (channels == 1)
        return {"Y"};
    std::vector<std::string> names;
    for (int c = 0; c < channels; ++c)
        names.push_back(c < 4 ? std::string(1, "RGBA"[c]) : "channel" + std::to_string(c));
    return names;
}

// Texts another back-end read go in as texts, the standard ones under
// OpenEXR's names; values typed by another back-end are that back-end's
// own and stay behind.
void insertAttribute(Imf::Header& header, const Attribute& attribute)
{
    if (attribute.name == colourSpaceAttribute || isLayoutAttribute(attribute.name))
        return;
    if (!attribute.texts.empty()) {
        const std::string name = attribute.typeName.empty() ? rules::exrName(attribute.name) : attribute.name;
        if (attribute.typeName == Imf::StringVectorAttribute::staticTypeName() || attribute.texts.size() > 1)
            header.insert(name, Imf::StringVectorAttribute(attribute.texts));
        else
            header.insert(name, Imf::StringAttribute(attribute.texts.front()));
        return;
    }
    if (attribute.typeName.empty())
        return;
    const char* type = attribute.typeName.c_str();
    std::unique_ptr<Imf::Attribute> value(Imf::Attribute::knownType(type) ? Imf::Attribute::newAttribute(type)
                                                                          : new Imf::OpaqueAttribute(type));
    Imf::StdISStream in;
    in.str(std::string(attribute.bytes.begin(), attribute.bytes.end()));
    value->readValueFrom(in, static_cast<int>(attribute.bytes.size()), serialVersion);
    header.insert(attribute.name, *value);
    // The level DWA compresses at is the writer's setting, not the
    // attribute's.
    if (attribute.name == "dwaCompressionLevel" && attribute.typeName == "float" && attribute.bytes.size() == 4)
        std::memcpy(&header.dwaCompressionLevel(), attribute.bytes.data(), 4);
}

// The local time as OpenEXR's capDate has it: "YYYY:MM:DD hh:mm:ss".
std::string now()
{
    const std::time_t time = std::time(nullptr);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

Imf::Header headerOf(const Part& part, std::size_t index, std::size_t count)
{
    Imf::Header header(boxOf(part.display), boxOf(part.data), part.pixelAspect, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                       compressionNamed(part.compression));
    for (const Channel& channel : part.channels)
        header.channels().insert(channel.name, Imf::Channel(exrType(channel.type)));
    for (const Attribute& attribute : part.attributes)
        insertAttribute(header, attribute);
    // A file says when it was made, as OpenImageIO's writer had it say,
    // unless the part carries the date it was made on.
    if (header.find("capDate") == header.end())
        header.insert("capDate", Imf::StringAttribute(now()));
    // ... and DWA files at which level they were compressed.
    const bool dwa = header.compression() == Imf::DWAA_COMPRESSION || header.compression() == Imf::DWAB_COMPRESSION;
    if (dwa && header.find("dwaCompressionLevel") == header.end())
        header.insert("dwaCompressionLevel", Imf::FloatAttribute(header.dwaCompressionLevel()));
    header.setType(Imf::SCANLINEIMAGE);
    if (!part.name.empty()) {
        header.setName(part.name);
    } else if (count > 1) {
        char name[32];
        std::snprintf(name, sizeof name, "subimage%02zu", index);
        header.setName(name);
    }
    return header;
}

} // namespace

bool isExr(const std::string& path) { return files::startsWith(path, std::string("\x76\x2f\x31\x01", 4)); }

// The header alone, deep files too: only their pixels are refused.
ImageInfo readInfo(const std::string& path)
{
    const auto file = open(path);
    const Imf::Header& header = file->header(0);
    const Window data = windowOf(header.dataWindow());
    ImageInfo info;
    info.width = data.width;
    info.height = data.height;
    for (auto at = header.channels().begin(); at != header.channels().end(); ++at) {
        ++info.channels;
        info.isFloat = info.isFloat || at.channel().type != Imf::UINT;
    }
    info.format = "openexr";
    return info;
}

FileHeader readHeader(const std::string& path)
{
    const auto file = open(path);
    FileHeader header;
    header.format = "openexr";
    for (int index = 0; index < file->parts(); ++index)
        header.parts.push_back(partOf(path, file->header(index)));
    return header;
}

Part readPart(const std::string& path, int index)
{
    const auto file = open(path);
    if (index < 0 || index >= file->parts())
        fail(path, "has no part " + std::to_string(index));
    Part part = partOf(path, file->header(index));
    if (part.data.width <= 0 || part.data.height <= 0 || part.channels.empty())
        fail(path, "the picture has no pixels");
    const uint64_t bytes = uint64_t(part.data.width) * uint64_t(part.data.height) * part.pixelBytes();
    if (bytes > maxFloats * sizeof(float))
        fail(path, tooLarge(part.data));
    part.pixels.resize(static_cast<std::size_t>(bytes));
    readPixels(path, *file, index, part);
    return part;
}

Image read(const std::string& path)
{
    const auto file = open(path);
    Part part = partOf(path, file->header(0));
    if (part.data.width <= 0 || part.data.height <= 0 || part.channels.empty())
        fail(path, "the picture has no pixels");
    const uint64_t count = uint64_t(part.data.width) * uint64_t(part.data.height) * part.channels.size();
    if (count > maxFloats)
        fail(path, tooLarge(part.data));
    part.pixels.resize(part.pixelCount() * part.pixelBytes());
    readPixels(path, *file, 0, part);
    Image image;
    image.width = part.data.width;
    image.height = part.data.height;
    image.channels = static_cast<int>(part.channels.size());
    image.pixels.resize(static_cast<std::size_t>(count));
    std::vector<int> all(part.channels.size());
    for (std::size_t c = 0; c < all.size(); ++c)
        all[c] = static_cast<int>(c);
    readChannels(part, all, image.pixels.data(), all.size());
    return image;
}

std::string writeFile(const std::string& file, const std::vector<const Part*>& parts)
{
    try {
        std::vector<Imf::Header> headers;
        for (std::size_t i = 0; i < parts.size(); ++i)
            headers.push_back(headerOf(*parts[i], i, parts.size()));
        Imf::MultiPartOutputFile out(file.c_str(), headers.data(), static_cast<int>(headers.size()), false,
                                     Imf::globalThreadCount());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            Imf::OutputPart lines(out, static_cast<int>(i));
            lines.setFrameBuffer(frameOf(*parts[i]));
            // All rows in one call, so that OpenEXR compresses its chunks on
            // every thread of its pool.
            lines.writePixels(parts[i]->data.height);
        }
    } catch (const std::exception& error) {
        return withDetail(file, "cannot be written", error.what());
    }
    return {};
}

std::string write(const std::string& file, const Image& image)
{
    Part part;
    part.data = {0, 0, image.width, image.height};
    part.display = part.data;
    for (const std::string& name : plainNames(image.channels))
        part.channels.push_back({name, PixelType::float32});
    part.pixels.resize(image.pixels.size() * sizeof(float));
    std::memcpy(part.pixels.data(), image.pixels.data(), part.pixels.size());
    return writeFile(file, {&part});
}

} // namespace host::image::exr
