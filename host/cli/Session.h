// What every command starts with: the plug-in loaded and started, its
// effect type and the parameters of that type's description.
#pragma once

#include "host/app/Host.h"
#include "host/app/Loader.h"
#include "host/cli/Commands.h"
#include "host/cli/Parameters.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host::cli {

class Session {
public:
    // Loads the plug-in (the loader's errors name the file) and finds the
    // video-post type it registered.
    explicit Session(const CommonOptions& options);

    PluginHost& plugin() { return *pluginHost; }
    const VideoPostType& effect() const { return *effectType; }
    const ParameterSet& params() const { return *parameters; }
    // <plug-in folder>/res/preview.tif
    std::string samplePicture() const;

    // The settings file's values, then each --set, in order.
    std::vector<Assignment> assignments(const std::string& settingsFile, const std::vector<std::string>& sets) const;

private:
    std::unique_ptr<PluginHost> pluginHost;
    const VideoPostType* effectType = nullptr;
    std::optional<ParameterSet> parameters;
};

// Writes each value through the node's parameter hooks, as the panel does.
void apply(HxNode& node, const std::vector<Assignment>& assignments);

// The folder of the default outputs, made when missing.
std::string defaultOutputFolder();

} // namespace host::cli
