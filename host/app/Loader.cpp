/*
 * Takes a plug-in library through its whole life: path check, load, entry point, the three
 * start-up actions, and an orderly shutdown. A process-wide flag admits one plug-in at a time. The
 * constructor either finishes every step or undoes what it did and throws, and the destructor uses
 * the same shutdown.
 */
#include "host/app/Loader.h"

#include "host/app/Document.h"
#include "host/app/Errors.h"
#include "host/services/Console.h"
#include "host/services/Registration.h"
#include "host/services/Resources.h"
#include "host/services/ServiceTable.h"

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace host {

namespace {

namespace fs = std::filesystem;

std::atomic<bool> pluginLoaded{false};

std::string checkedPath(const std::string& path)
{
    const fs::path file = fs::u8path(path);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status))
        throw LoadError(path + ": no such plug-in file");
    if (fs::is_directory(status))
        throw LoadError(path + ": a folder, not a plug-in library");
    const fs::path absolute = fs::absolute(file, ec);
    return (ec ? file : absolute.lexically_normal()).u8string();
}

} // namespace

std::string defaultPluginPath()
{
    // With the executable at /opt/h/bin/app, this joins /opt/h/bin/.. with plugins/halvix and
    // normalises to /opt/h/plugins/halvix/, followed by the file name. An unknown executable path
    // leaves the result relative to the working directory.
    const fs::path exe = fs::u8path(executablePath());
    const fs::path dir = exe.empty() ? fs::path() : exe.parent_path() / "..";
    return (dir / "plugins" / "halvix" / (std::string("halvix") + sharedLibrarySuffix())).lexically_normal().u8string();
}

PluginHost::PluginHost(const std::string& path)
{
    pluginPath = checkedPath(path);
    // The exchange tests and claims the flag in one step, so two threads cannot both get through.
    if (pluginLoaded.exchange(true))
        throw LoadError(pluginPath + ": another plug-in is loaded already");
    try {
        library = std::make_unique<SharedLibrary>(pluginPath);
        entryPoint = reinterpret_cast<HxMainFunction>(library->symbol("c4d_main"));
        if (entryPoint == nullptr)
            throw LoadError(pluginPath + ": no c4d_main entry point, not a plug-in of this host");
    } catch (...) {
        library.reset();
        pluginLoaded = false;
        throw;
    }

    const size_t consoleStart = console().lines().size();
    // Discards an error left from before, so that the check after the resources message reports
    // only this plug-in's.
    takeResourceError();
    pluginFile.path = pluginPath;
    try {
        loadResult = entryPoint(HX_ACTION_LOAD, const_cast<HxHostServices*>(serviceTable()), nullptr, &pluginFile);
        if (loadResult != 1) {
            throw LoadError(pluginPath + ": the plug-in refused to load (c4d_main action 1 answered " +
                            std::to_string(loadResult) + ", host version " + std::to_string(HX_HOST_VERSION) + ")");
        }
        resourcesResult = entryPoint(
            HX_ACTION_MESSAGE, reinterpret_cast<void*>(static_cast<intptr_t>(HX_MSG_LOAD_RESOURCES)), nullptr, nullptr);
        if (std::optional<std::string> error = takeResourceError())
            throw LoadError(*error);
        startResult = entryPoint(HX_ACTION_START, nullptr, nullptr, nullptr);
        if (startResult != 1) {
            throw LoadError(pluginPath + ": the plug-in failed to start (c4d_main action 2 answered " +
                            std::to_string(startResult) + ")");
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup has to happen here.
        shutdown();
        throw;
    }
    const std::vector<std::string> lines = console().lines();
    startupLines.assign(lines.begin() + static_cast<std::ptrdiff_t>(std::min(consoleStart, lines.size())), lines.end());
}

PluginHost::~PluginHost() { shutdown(); }

// Also ends a plug-in whose start-up failed, so that it can free what it
// took at action 1 before its code goes away.
void PluginHost::shutdown()
{
    // The order matters: destroy hooks and action 3 are plug-in code, and the registrations refer
    // to it, so the library goes last. The flag is released only once the library is gone.
    releaseAllNodes();
    entryPoint(HX_ACTION_END, nullptr, nullptr, nullptr);
    registry().clear();
    library.reset();
    entryPoint = nullptr;
    pluginLoaded = false;
}

} // namespace host
