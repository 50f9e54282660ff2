// The image interface of the native build: OpenEXR files through OpenEXR's
// own library, linked in; every other format and the colour management
// through the OpenImageIO module, loaded on first need. OpenImageIO pulls in
// some 260 shared libraries, whose loading alone takes a quarter of a
// second, which a render of OpenEXR files need not wait for.
#include "host/image/ImageIO.h"

#include "host/image/FormatRules.h"
#include "host/image/ImageBackend.h"
#include "host/image/ImageFiles.h"
#include "host/image/ImageIO_exr.h"
#include "host/image/Tiff.h"

#include <OpenEXR/ImfThreading.h>
#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace host::image {

namespace fs = std::filesystem;

namespace {

std::mutex moduleLock;
const ImageBackend* module = nullptr; // guarded by moduleLock
int moduleThreads = 0;                // the last setThreads(), for a module loaded later

// <folder of the executable>/../lib/halvix/, as installed and in the build
// tree alike.
fs::path modulePath()
{
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return (executable.parent_path() / ".." / "lib" / "halvix" / "halvix-oiio.so").lexically_normal();
}

// A module that cannot be loaded is named, with the system's reason, for
// the file that needs it, or on its own when a colour question does.
const ImageBackend* load(const std::string& file)
{
    const std::string path = modulePath().u8string();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* reason = library ? nullptr : dlerror();
    const auto entry =
        library ? reinterpret_cast<const ImageBackend* (*)()>(dlsym(library, HALVIX_OIIO_ENTRY)) : nullptr;
    if (!entry) {
        const std::string why = reason ? files::firstLine(reason) : path + ": has no entry " HALVIX_OIIO_ENTRY;
        if (!file.empty())
            files::fail(file, "needs OpenImageIO, whose module cannot be loaded (" + why + ")");
        const std::string own = why.rfind(path + ": ", 0) == 0 ? why.substr(path.size() + 2) : why;
        files::fail(path, "the OpenImageIO module cannot be loaded (" + own + ")");
    }
    const ImageBackend* table = entry();
    if (moduleThreads > 0)
        table->setThreads(moduleThreads);
    return table;
}

const ImageBackend& oiio(const std::string& file = {})
{
    const std::lock_guard<std::mutex> lock(moduleLock);
    if (!module)
        module = load(file);
    return *module;
}

std::atomic<bool> threadsGiven{false};

int everyCore() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// OpenEXR's pool starts without threads. A process that gives no count (the
// panel, whose signals are blocked before any thread starts) gets every core
// when it first reads or writes an OpenEXR file, as OpenImageIO gave it.
bool withExrPool(bool exr)
{
    static std::once_flag started;
    if (exr)
        std::call_once(started, [] {
            if (!threadsGiven)
                Imf::setGlobalThreadCount(everyCore());
        });
    return exr;
}

bool writesExr(const std::string& path) { return withExrPool(files::lowerExtension(path) == ".exr"); }

// Reads that find the file's damage themselves: missing, a folder, empty.
bool readsExr(const std::string& path)
{
    files::checkReadable(path);
    return withExrPool(exr::isExr(path));
}

// Uncompressed TIFF strips, as the plug-in's sample picture is stored, are
// read by our own codec, which gives what OpenImageIO gives for them; any
// other TIFF, and a damaged one with OpenImageIO's reasons, goes to the
// module.
template <typename Result, typename Codec, typename Module>
Result throughTiffCodec(const std::string& path, const Codec& codec, const Module& module)
{
    unsigned char magic[4] = {};
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (in.read(reinterpret_cast<char*>(magic), 4) && tiff::isTiff(magic, 4)) {
        try {
            in.seekg(0);
            return codec(in);
        } catch (const ImageError&) {
        }
    }
    return module();
}

// Writes under a temporary name in the same folder and renames the file
// into place; a failure leaves no file and an existing one as it was.
void writeAtomically(const std::string& path, const std::function<std::string(const std::string&)>& write)
{
    const fs::path temporary = files::temporaryName(fs::u8path(path));
    std::string reason;
    try {
        reason = write(temporary.u8string());
    } catch (const std::exception& error) {
        reason = files::withDetail(temporary.u8string(), "cannot be written", error.what());
    }
    files::finishWrite(path, temporary, reason);
}

} // namespace

ImageInfo readInfo(const std::string& path)
{
    if (readsExr(path))
        return exr::readInfo(path);
    return throughTiffCodec<ImageInfo>(
        path, [&](std::istream& in) { return tiff::readInfo(in, path); }, [&] { return oiio(path).readInfo(path); });
}

Image read(const std::string& path)
{
    if (readsExr(path))
        return exr::read(path);
    return throughTiffCodec<Image>(
        path, [&](std::istream& in) { return tiff::read(in, path, files::maxFloats); },
        [&] { return oiio(path).read(path); });
}

FileHeader readHeader(const std::string& path)
{
    return readsExr(path) ? exr::readHeader(path) : oiio(path).readHeader(path);
}

Part readPart(const std::string& path, int index)
{
    return readsExr(path) ? exr::readPart(path, index) : oiio(path).readPart(path, index);
}

void write(const std::string& path, const Image& image)
{
    files::checkOutputFolder(path);
    files::checkImage(path, image);
    if (writesExr(path))
        return writeAtomically(path, [&](const std::string& file) { return exr::write(file, image); });
    const ImageBackend& backend = oiio(path);
    writeAtomically(path, [&](const std::string& file) { return backend.write(file, image); });
}

std::string refusal(const std::string& path, const std::vector<const Part*>& parts)
{
    return rules::refusal(path, parts);
}

void writeFile(const std::string& path, const std::vector<const Part*>& parts)
{
    files::checkOutputFolder(path);
    const std::string reason = rules::refusal(path, parts);
    if (!reason.empty())
        files::fail(path, reason);
    for (const Part* part : parts)
        if (part->pixels.size() != part->pixelCount() * part->pixelBytes())
            files::fail(path, "the picture's pixel count does not match its size");
    if (writesExr(path))
        return writeAtomically(path, [&](const std::string& file) { return exr::writeFile(file, parts); });
    const ImageBackend& backend = oiio(path);
    writeAtomically(path, [&](const std::string& file) { return backend.writeFile(file, parts); });
}

std::vector<PixelType> pixelTypesOf(const std::string& path)
{
    const rules::FormatRule* rule = rules::ruleFor(path);
    return rule ? rule->types : std::vector<PixelType>{};
}

std::vector<std::string> compressionNames(const std::string& path)
{
    const rules::FormatRule* rule = rules::ruleFor(path);
    return rule ? rule->compressions : std::vector<std::string>{};
}

bool keepsAttributes(const std::string& path)
{
    const std::string format = formatOf(path);
    return format == "openexr" || format == "png";
}

std::string formatOf(const std::string& path)
{
    const rules::FormatRule* rule = rules::ruleFor(path);
    return rule ? rule->format : "";
}

bool hasColorManagement() { return true; }

bool knowsColorSpace(const std::string& name) { return !name.empty() && oiio().knowsColorSpace(name); }

std::string declaredColorSpace(const Part& part) { return part.text("oiio:ColorSpace"); }

std::string linearColorSpace() { return oiio().linearColorSpace(); }

void convertColors(float* pixels, std::size_t count, int channels, const std::string& from, const std::string& to)
{
    oiio().convertColors(pixels, count, channels, from, to);
}

void setThreads(int threads)
{
    // Given as a count: OpenEXR's pool reads 0 as no threads at all.
    const int count = threads > 0 ? threads : everyCore();
    threadsGiven = true;
    Imf::setGlobalThreadCount(count);
    setConversionThreads(count);
    const std::lock_guard<std::mutex> lock(moduleLock);
    moduleThreads = count;
    if (module)
        module->setThreads(count);
}

} // namespace host::image
