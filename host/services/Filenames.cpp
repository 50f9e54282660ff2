/*
 * Answers the file-name services of the host's table. Each service first checks its handle with
 * live and answers null when that is refused; the folder service then cuts the path with
 * directoryOf, which works on the text alone and never asks the file system. Every entry goes into
 * the table through guarded.
 */
#include "host/services/Filenames.h"

#include "host/services/DataTypes.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <algorithm>

namespace host {

namespace {

#if defined(_WIN32)
constexpr const char* separators = "/\\";
#else
constexpr const char* separators = "/";
#endif

bool isSeparator(char c)
{
    for (const char* s = separators; *s; ++s)
        if (c == *s)
            return true;
    return false;
}

// Length of the root at the start of the path that no folder can go above:
// "/" or, on Windows, a drive "C:" with its separator.
std::size_t rootLength(const std::string& path)
{
#if defined(_WIN32)
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
#endif
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

} // namespace

std::string directoryOf(const std::string& path)
{
    if (path.empty())
        return {};
    const std::size_t last = path.find_last_of(separators);
    const std::size_t root = rootLength(path);
    // Without a separator only a Windows drive still has a root: "C:x" gives "C:", while "x" gives
    // ".".
    if (last == std::string::npos)
        return root > 0 ? path.substr(0, root) : ".";
    std::size_t end = last;
    // Drops a run of separators but stops at the root: in "a/b//c" last is 4, end falls to 3 and
    // "a/b" remains.
    while (end > root && isSeparator(path[end - 1]))
        --end;
    // For "/x" end is 0 but the root is 1 long, so max keeps the "/".
    return path.substr(0, std::max(end, root));
}

namespace {

HxFilename* filenameFromText(const HxString* text) { return live(text) ? newFilename(text->text) : nullptr; }

HxString* filenameToText(const HxFilename* file) { return live(file) ? newString(file->path) : nullptr; }

HxFilename* filenameCopy(const HxFilename* file) { return live(file) ? newFilename(file->path) : nullptr; }

HxFilename* filenameDirectory(const HxFilename* file)
{
    return live(file) ? newFilename(directoryOf(file->path)) : nullptr;
}

} // namespace

void fillFilenameServices(HxHostServices& table)
{
    table.filenameFromText = guarded<filenameFromText>;
    table.filenameToText = guarded<filenameToText>;
    table.filenameCopy = guarded<filenameCopy>;
    table.filenameDirectory = guarded<filenameDirectory>;
    table.filenameRelease = guarded<release<HxFilename, deleteFilename>>;
}

} // namespace host
