/*
 * Holds the checks, error texts and file steps that surround reading and writing an image;
 * failures leave as ImageError through fail(). A write runs checkOutputFolder() and checkImage()
 * first, takes its file name from temporaryName(), and must end in finishWrite() with the same
 * path, which commits or discards that file. The text helpers cut a library's message down to one
 * short line for the error.
 */
#include "host/image/ImageFiles.h"

#include "host/image/TemporaryFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace host::image {

namespace files {

void fail(const std::string& path, const std::string& reason) { throw ImageError(path + ": " + reason); }

// Only the last extension counts, and a name such as "render" or a bare ".exr" has none and gives
// an empty string.
std::string lowerExtension(const std::string& path)
{
    std::string extension = fs::u8path(path).extension().u8string();
    // The unsigned char parameter matters: tolower() is undefined for the negative values that
    // bytes above 127 have as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

void checkReadable(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(fs::u8path(path), error);
    if (!fs::exists(status))
        fail(path, "no such file");
    if (fs::is_directory(status))
        fail(path, "is a folder, not an image file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail(path, std::string("cannot be opened (") + std::strerror(errno) + ")");
    const bool empty = std::fgetc(file) == EOF;
    std::fclose(file);
    if (empty)
        fail(path, "the file is empty");
}

// A file that cannot be opened or is shorter than the magic gives false, not an error.
bool startsWith(const std::string& path, const std::string& magic)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::string start(magic.size(), '\0');
    const std::size_t got = std::fread(start.data(), 1, start.size(), file);
    std::fclose(file);
    return got == magic.size() && start == magic;
}

std::string firstLine(std::string message)
{
    const auto end = message.find('\n');
    if (end != std::string::npos)
        message.erase(end);
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
        message.pop_back();
    // In bytes; with the dots a cut message has 203.
    constexpr std::size_t longest = 200;
    if (message.size() > longest)
        message = message.substr(0, longest) + "...";
    return message;
}

// Only the message is lowered, so a word with a capital letter never matches.
bool mentions(const std::string& message, const char* word)
{
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

std::string withDetail(const std::string& path, const std::string& reason, const std::string& detail)
{
    std::string line = firstLine(detail);
    // The longest form goes first: removing the bare path first would leave its quotes behind. The
    // empty-name test stops an endless loop, since find() of an empty string always succeeds.
    for (const std::string& name : {" \"" + path + "\"", "\"" + path + "\"", path}) {
        for (auto at = line.find(name); !name.empty() && at != std::string::npos; at = line.find(name))
            line.erase(at, name.size());
    }
    // "<path> is not an OpenEXR file" leaves " is not ...": the subject is
    // the path the message starts with.
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
    // For path "a.exr", the detail "a.exr is not writable" has become "is not writable" here and
    // ends as "cannot be written (not writable)", given that reason.
    if (line.rfind("is ", 0) == 0)
        line.erase(0, 3);
    return line.empty() ? reason : reason + " (" + line + ")";
}

void checkOutputFolder(const std::string& path)
{
    const fs::path target = fs::u8path(path);
    // True for a path ending in a slash, such as "out/".
    if (target.filename().empty())
        fail(path, "names a folder, not a file");
    // A bare "a.exr" has no parent path and is checked against the current folder.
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
    // The sizes are known to be positive here, so the casts cannot wrap, and widening before
    // multiplying avoids int overflow. A 4 x 2 picture of 3 channels needs 24 floats.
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
    // Equal paths mean temporaryName() returned the target itself, so the file belongs to the
    // caller: a failure is thrown, but nothing is renamed or removed.
    if (temporaryFile == fs::u8path(path)) {
        if (!reason.empty())
            fail(path, reason);
        return;
    }
    if (reason.empty()) {
        // A failed commit becomes a reason too, so it takes the same clean-up below as a failed
        // write.
        const std::error_code error = temporary::commit(temporaryFile, temporary::destination(fs::u8path(path)));
        if (error)
            reason = "cannot be written (" + error.message() + ")";
    }
    if (!reason.empty()) {
        // Must come before fail(), which throws and would leave the temporary file behind.
        temporary::discard(temporaryFile);
        fail(path, reason);
    }
}

} // namespace files

bool isFloatFormat(const std::string& path)
{
    // Judged by the extension alone, so the file need not exist; an unknown extension counts as
    // not float.
    static const std::set<std::string> floatExtensions = {".exr", ".tif", ".tiff", ".hdr", ".pfm"};
    return floatExtensions.count(files::lowerExtension(path)) != 0;
}

} // namespace host::image
