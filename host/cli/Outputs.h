// Where results go: the names of layer files, checks on output paths, and
// a batch of files that appear together or not at all.
#pragma once

#include "host/image/ImageIO.h"
#include "host/image/Parts.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace host::cli {

// "Norvane Glare Lights" -> "lights": the layer name's last word, lower-cased.
std::string layerSuffix(const std::string& layerName);
// "out/shot.exr" and "lights" -> "out/shot_lights.exr".
std::string layerPath(const std::string& output, const std::string& suffix);

// Existing files by their resolved path (links, "..", "." followed), so
// that an output can be told apart from every input.
class FileSet {
public:
    void add(const std::string& path); // a path that does not exist is not added
    bool contains(const std::string& path) const;

private:
    std::set<std::filesystem::path> files_;
};

// Refuses, as a failure naming `path`, an output whose folder does not exist.
void checkOutputFolder(const std::string& path);

// Files written side by side: commit() writes each, all at once, to a
// hidden temporary file in its own folder (itself written atomically by the
// image layer), then renames them all into place. Every temporary name is
// made by temporaryFor() and removed by the batch unless renamed, so a
// failure leaves no new file and every existing one as it was.
class OutputBatch {
public:
    OutputBatch() = default;
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // A file of these parts, written at commit().
    void add(const std::string& path, std::vector<std::shared_ptr<const image::Part>> parts);
    // A picture, written by its extension as image::write() does.
    void add(const std::string& path, image::Image picture);
    void commit();

private:
    std::string temporaryFor(const std::string& path) const;

    struct Entry {
        std::string path;
        std::string temporary;
        std::function<void(const std::string& temporary)> write; // cleared once done
    };
    std::vector<Entry> entries_;
};

} // namespace host::cli
