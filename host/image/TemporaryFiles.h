// The temporary files of atomic writes: their names, the list of those this
// process has on disk (which a signal removes before the process ends), and
// those that processes no longer running left behind.
#pragma once

#include <filesystem>
#include <system_error>

namespace host::image::temporary {

// The file a write to `path` replaces: the target of a symbolic link, so
// that the link stays and its target gets the new contents.
std::filesystem::path destination(const std::filesystem::path& path);

// A hidden name in `target`'s folder that no other writer uses at the same
// time, ".<name>.part-<process>-<n><extension>" (the extension kept, by
// which a library may pick the format), listed as live until it is
// committed or discarded. The first name given in a folder also removes the
// temporary files there of this tool's processes that no longer run.
std::filesystem::path create(const std::filesystem::path& target);

// Whether `path` is a temporary file this process listed and has not yet
// committed or discarded: a write into it needs no temporary of its own.
bool isLive(const std::filesystem::path& path);

// Renames the temporary file onto `target`, which keeps its mode if it
// exists, and takes it off the list.
std::error_code commit(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Removes the temporary file and takes it off the list.
void discard(const std::filesystem::path& temporary);

// From now on SIGINT, SIGTERM and SIGHUP remove every live temporary file
// and end the process with status 128 + the signal's number; SIGXFSZ is
// ignored, so that a write over the file-size limit fails as an error, whose
// path removes its temporary file.
void removeOnSignals();

} // namespace host::image::temporary
