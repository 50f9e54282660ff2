#include "host/image/ImageFiles.h"

#include "host/image/TemporaryFiles.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace host::image {

namespace files {

void fail(const std::string& path, const std::string& reason) { throw ImageError(path + ": " + reason); }

std::string lowerExtension(const std::string& path)
{
    std::string extension = fs::u8path(path).extension().u8string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

void checkOutputFolder(const std::string& path)
{
    const fs::path target = fs::u8path(path);
    if (target.filename().empty())
        fail(path, "names a folder, not a file");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    if (!fs::is_directory(folder, error))
        fail(path, "the output folder " + folder.u8string() + " does not exist");
    if (fs::is_directory(target, error))
        fail(path, "is a folder, not a file");
}

void checkImage(const std::string& path, const Image& image, bool layer)
{
    if (image.width <= 0 || image.height <= 0 || image.channels <= 0)
        fail(path, layer ? "a layer has no pixels" : "the picture has no pixels");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                                   static_cast<std::size_t>(image.channels))
        fail(path, "the picture's pixel count does not match its size");
}

// A caller that commits several files together hands over its own
// temporary file: that is written in place, and the caller commits it.
fs::path temporaryName(const fs::path& target)
{
    if (temporary::isLive(target))
        return target;
    return temporary::create(temporary::destination(target));
}

void finishWrite(const std::string& path, const fs::path& temporaryFile, std::string reason)
{
    if (temporaryFile == fs::u8path(path)) {
        if (!reason.empty())
            fail(path, reason);
        return;
    }
    if (reason.empty()) {
        const std::error_code error = temporary::commit(temporaryFile, temporary::destination(fs::u8path(path)));
        if (error)
            reason = "cannot be written (" + error.message() + ")";
    }
    if (!reason.empty()) {
        temporary::discard(temporaryFile);
        fail(path, reason);
    }
}

} // namespace files

bool isFloatFormat(const std::string& path)
{
    static const std::set<std::string> floatExtensions = {".exr", ".tif", ".tiff", ".hdr", ".pfm"};
    return floatExtensions.count(files::lowerExtension(path)) != 0;
}

} // namespace host::image
