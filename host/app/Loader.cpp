#include "Loader.h"

#include "Document.h"
#include "Errors.h"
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
    if (!fs::exists(status)) {
        throw LoadError(path + ": no such plug-in file");
    }
    if (fs::is_directory(status)) {
        throw LoadError(path + ": a folder, not a plug-in library");
    }
    const fs::path absolute = fs::absolute(file, ec);
    return (ec ? file : absolute.lexically_normal()).u8string();
}

} // namespace

std::string defaultPluginPath()
{
    const fs::path exe = fs::u8path(executablePath());
    const fs::path dir = exe.empty() ? fs::path() : exe.parent_path() / "..";
    return (dir / "plugins" / "halvix" / (std::string("halvix") + sharedLibrarySuffix())).lexically_normal().u8string();
}

PluginHost::PluginHost(const std::string& path)
{
    path_ = checkedPath(path);
    if (pluginLoaded.exchange(true)) {
        throw LoadError(path_ + ": another plug-in is loaded already");
    }
    try {
        library_ = std::make_unique<SharedLibrary>(path_);
        main_ = reinterpret_cast<HxMainFunction>(library_->symbol("c4d_main"));
        if (main_ == nullptr) {
            throw LoadError(path_ + ": no c4d_main entry point, not a plug-in of this host");
        }
    } catch (...) {
        library_.reset();
        pluginLoaded = false;
        throw;
    }

    const size_t consoleStart = console().lines().size();
    takeResourceError();
    file_.path = path_;
    try {
        loadAnswer_ = main_(HX_ACTION_LOAD, const_cast<HxHostServices*>(serviceTable()), nullptr, &file_);
        if (loadAnswer_ != 1) {
            throw LoadError(path_ + ": the plug-in refused to load (c4d_main action 1 answered " +
                            std::to_string(loadAnswer_) + ", host version " + std::to_string(HX_HOST_VERSION) + ")");
        }
        resourcesAnswer_ = main_(
            HX_ACTION_MESSAGE, reinterpret_cast<void*>(static_cast<intptr_t>(HX_MSG_LOAD_RESOURCES)), nullptr, nullptr);
        if (std::optional<std::string> error = takeResourceError()) {
            throw LoadError(*error);
        }
        startAnswer_ = main_(HX_ACTION_START, nullptr, nullptr, nullptr);
        if (startAnswer_ != 1) {
            throw LoadError(path_ + ": the plug-in failed to start (c4d_main action 2 answered " +
                            std::to_string(startAnswer_) + ")");
        }
    } catch (...) {
        shutdown();
        throw;
    }
    const std::vector<std::string> lines = console().lines();
    startupConsole_.assign(lines.begin() + static_cast<std::ptrdiff_t>(std::min(consoleStart, lines.size())),
                           lines.end());
}

PluginHost::~PluginHost() { shutdown(); }

// Also ends a plug-in whose start-up failed, so that it can free what it
// took at action 1 before its code goes away.
void PluginHost::shutdown()
{
    releaseAllNodes();
    main_(HX_ACTION_END, nullptr, nullptr, nullptr);
    registry().clear();
    library_.reset();
    main_ = nullptr;
    pluginLoaded = false;
}

} // namespace host
