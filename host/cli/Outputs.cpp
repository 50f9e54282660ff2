/*
 * Derives layer file names, compares paths through the file system and writes a group of images by
 * way of temporary files. OutputBatch writes each picture to its temporary file as it is added,
 * and commit() then moves them to their final paths in the order they were added. The entry list
 * is the shared state: what it still holds when the batch is destroyed is discarded, so commit()
 * has to take out whatever it has already moved.
 */
#include "host/cli/Outputs.h"

#include "host/cli/Failure.h"
#include "host/cli/Platform.h"
#include "host/image/TemporaryFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace host::cli {

namespace {

std::string writeFailure(const image::ImageError& error)
{
    // The image layer names its own (temporary) file; people want the file
    // they asked for.
    std::string what = error.what();
    // Only the first ": " cuts, so "tmp.exr: write: disk full" becomes "write: disk full". A
    // message without one is passed on whole.
    std::size_t cut = what.find(": ");
    return cut == std::string::npos ? what : what.substr(cut + 2);
}

} // namespace

std::string layerSuffix(const std::string& layerName)
{
    std::size_t cut = layerName.find_last_of(' ');
    std::string suffix = cut == std::string::npos ? layerName : layerName.substr(cut + 1);
    // std::tolower is undefined for negative values, so the bytes go in as unsigned char.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix;
}

std::string layerPath(const std::string& output, const std::string& suffix)
{
    // The folder part stays as the user spelt it.
    const fs::path path = toPath(output);
    const std::string name = fromPath(path.filename());
    // Cuts the file name off by length: "out/shot.exr" has 12 bytes and its name 8, which leaves
    // "out/". Only the last extension is split off below, so "shot.0001.exr" gives
    // "shot.0001_lights.exr".
    const std::string folder = output.substr(0, output.size() - name.size());
    return folder + fromPath(path.stem()) + "_" + suffix + fromPath(path.extension());
}

void FileSet::add(const std::string& path)
{
    std::error_code error;
    // canonical() needs an existing path; this overload reports a missing one through `error`
    // instead of throwing.
    fs::path resolved = fs::canonical(toPath(path), error);
    if (!error)
        files_.insert(resolved);
}

bool FileSet::contains(const std::string& path) const
{
    std::error_code error;
    fs::path resolved = fs::canonical(toPath(path), error);
    return !error && files_.count(resolved) != 0;
}

void checkOutputFolder(const std::string& path)
{
    fs::path folder = toPath(path).parent_path();
    // A bare file name has no parent and means the current folder; is_directory() on an empty path
    // would refuse it.
    if (folder.empty())
        return;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        workError(path, "the folder " + fromPath(folder) + " does not exist");
}

OutputBatch::~OutputBatch()
{
    for (const auto& entry : entries_)
        image::temporary::discard(toPath(entry.temporary));
}

std::string OutputBatch::temporaryFor(const std::string& path) const
{
    // Same folder, so that the rename cannot cross file systems; same
    // extension, so that the image layer picks the same format.
    return fromPath(image::temporary::create(image::temporary::destination(toPath(path))));
}

void OutputBatch::add(const std::string& path, const image::Image& image)
{
    Entry entry{path, temporaryFor(path)};
    try {
        image::write(entry.temporary, image);
    } catch (const image::ImageError& error) {
        workError(path, writeFailure(error));
    }
    // Reached only after a successful write, so commit() never renames a half-written picture.
    entries_.push_back(std::move(entry));
}

void OutputBatch::addLayers(const std::string& path, const std::vector<image::Layer>& layers)
{
    Entry entry{path, temporaryFor(path)};
    try {
        image::writeLayers(entry.temporary, layers);
    } catch (const image::ImageError& error) {
        workError(path, writeFailure(error));
    }
    entries_.push_back(std::move(entry));
}

void OutputBatch::commit()
{
    // A folder in a file's place would stop the renames halfway; it is
    // found before the first one.
    for (const auto& entry : entries_) {
        std::error_code error;
        if (fs::is_directory(toPath(entry.path), error))
            workError(entry.path, "is a folder");
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::error_code error = image::temporary::commit(toPath(entries_[i].temporary),
                                                               image::temporary::destination(toPath(entries_[i].path)));
        if (error) {
            // Drops the entries already renamed, so the destructor discards only those still
            // temporary. With a failure at i = 2, entries 0 and 1 go and front() is the one that
            // failed.
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i));
            workError(entries_.front().path, "cannot be written: " + error.message());
        }
    }
    entries_.clear();
}

} // namespace host::cli
