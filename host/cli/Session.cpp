/*
 * Turns the common options into a loaded plug-in, the first video-post type it registered and that
 * type's parameters, which the commands then work with. The constructor does the steps in that
 * order because each needs the one before. assignments() resolves texts against the parameters,
 * and apply() writes the result to a node.
 */
#include "host/cli/Session.h"

#include "host/app/Document.h"
#include "host/cli/Failure.h"
#include "host/cli/Platform.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace host::cli {

Session::Session(const CommonOptions& options)
{
    // Set ahead of the load, so that the choice already holds while the plug-in starts.
    setConsoleEcho(!options.quiet);
    std::string path = options.plugin.empty() ? defaultPluginPath() : options.plugin;
    pluginHost = std::make_unique<PluginHost>(path); // its errors name the file
    auto types = videoPostTypes();
    if (types.empty())
        workError(path, "the plug-in registered no video-post type");
    effectType = types.front();
    // A type without a description gets an empty set, so params() can dereference the optional
    // after construction.
    parameters.emplace(effectType->description ? paramsOf(*effectType->description) : std::vector<ParamSpec>{});
}

std::string Session::samplePicture() const
{
    return fromPath(toPath(pluginHost->path()).parent_path() / "res" / "preview.tif");
}

std::vector<Assignment> Session::assignments(const std::string& settingsFile,
                                             const std::vector<std::string>& sets) const
{
    // Repeated names are kept: apply() writes in list order, so a --set overwrites the settings
    // file's value.
    std::vector<Assignment> result;
    if (!settingsFile.empty())
        result = parameters->parseSettingsFile(settingsFile);
    for (const auto& set : sets)
        result.push_back(parameters->parseSetArgument(set));
    return result;
}

void apply(HxNode& node, const std::vector<Assignment>& assignments)
{
    for (const auto& assignment : assignments) {
        // Components have ids of their own: a colour at id 1000 goes to 1000, 1001 and 1002.
        if (assignment.param->type == ElementType::colour) {
            for (std::size_t c = 0; c < assignment.colour.size(); ++c)
                if (!writeParameter(node, assignment.param->id + static_cast<int32_t>(c),
                                    HxValue::ofReal(assignment.colour[c])))
                    workError(assignment.param->shortName, "the node refused the value");
            continue;
        }
        HxValue value = assignment.param->type == ElementType::boolean ? HxValue::ofBool(assignment.integer != 0)
                        : assignment.isReal                            ? HxValue::ofReal(assignment.real)
                                                                       : HxValue::ofInt(assignment.integer);
        if (!writeParameter(node, assignment.param->id, value))
            workError(assignment.param->shortName, "the node refused the value");
    }
}

std::string defaultOutputFolder()
{
    // Relative, so it is made in the current directory; a folder that already exists is no error.
    const std::string folder = "out";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        workError(folder, "cannot make the output folder: " + error.message());
    return folder;
}

} // namespace host::cli
