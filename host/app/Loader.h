// Loads a plug-in library and runs it through its c4d_main: action 1 (the
// service table and the plug-in file), action 6 with message 1 (resources)
// and action 2 (start); action 3 and unload at the end.
#pragma once

#include "host/app/SharedLibrary.h"
#include "host/services/DataTypes.h"
#include "sdk/hx_api.h"

#include <memory>
#include <string>
#include <vector>

namespace host {

// One plug-in is loaded at a time: the registrations are the process's.
//
// Where the host finds its plug-in: <executable dir>/../plugins/halvix/halvix<suffix>.
std::string defaultPluginPath();

class PluginHost {
public:
    // Loads and starts the plug-in at `path`. Throws LoadError for a missing
    // file, a file that is no shared library, one without c4d_main, a refusal
    // of action 1, unreadable resources, or a failed start (action 2 answers 0).
    explicit PluginHost(const std::string& path);
    // Frees nodes still alive, runs action 3, destroys the custom GUI objects
    // the host owns, forgets the registrations and unloads the library.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const std::string& path() const { return pluginPath; } // absolute
    HxMainFunction entry() const { return entryPoint; }
    // The answers of the start-up actions, in order (1, 6, 2).
    int32_t loadAnswer() const { return loadResult; }
    int32_t resourcesAnswer() const { return resourcesResult; }
    int32_t startAnswer() const { return startResult; }
    // The console lines printed during start-up (actions 1, 6 and 2).
    const std::vector<std::string>& startupConsole() const { return startupLines; }

private:
    void shutdown();

    std::string pluginPath;
    std::unique_ptr<SharedLibrary> library;
    HxMainFunction entryPoint = nullptr;
    HxFilename pluginFile; // handed over with action 1
    int32_t loadResult = 0;
    int32_t resourcesResult = 0;
    int32_t startResult = 0;
    std::vector<std::string> startupLines;
};

} // namespace host
