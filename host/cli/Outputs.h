// Where results go: the names of layer files, checks on output paths, and
// a batch of files that appear together or not at all.
#pragma once

#include "host/image/ImageIO.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace host::cli {

// "Norvane Glare Lights" -> "lights": the layer name's last word, lower-cased.
std::string layerSuffix(const std::string& layerName);
// "out/shot.0001.exr" and "lights" -> "out/shot.0001_lights.exr".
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

// Files written side by side: each goes to a hidden temporary file in its
// own folder first (itself written atomically by the image layer), and
// commit() renames them all into place. A batch destroyed before commit
// removes its temporaries, so a failure leaves no new file and every
// existing one as it was.
class OutputBatch {
public:
    OutputBatch() = default;
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    void add(const std::string& path, const image::Image& image);
    void addLayers(const std::string& path, const std::vector<image::Layer>& layers);
    void commit();

private:
    std::string temporaryFor(const std::string& path) const;

    struct Entry {
        std::string path;
        std::string temporary;
    };
    std::vector<Entry> entries_;
};

} // namespace host::cli
