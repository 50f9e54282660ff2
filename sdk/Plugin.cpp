/*
 * Keeps the plug-in path and one resource handle as shared state; the path must be set before the
 * first initResources, because that call's outcome, even a failure, sticks until releaseResources.
 */
#include "sdk/Plugin.h"

#include "sdk/Services.h"

#include <utility>

namespace sdk {

namespace {
FileName pluginPath;
HxResource* loadedResources = nullptr;
// Tells a failed load from one not yet tried, as both leave loadedResources null.
bool resourcesTried = false;
} // namespace

void setPluginPath(FileName path) { pluginPath = std::move(path); }

FileName pluginDirectory() { return pluginPath.directory(); }

bool initResources()
{
    if (!resourcesTried) {
        resourcesTried = true;
        const FileName directory = pluginDirectory();
        loadedResources = directory.empty() ? nullptr : services()->resourceInit(directory.handle());
    }
    return loadedResources != nullptr;
}

const HxResource* resources() { return loadedResources; }

void releaseResources()
{
    if (loadedResources)
        services()->resourceRelease(&loadedResources);
    // The host leaves the holder unchanged when a release fails, so it is cleared here too.
    loadedResources = nullptr;
    resourcesTried = false;
}

HostString resourceString(int32_t id)
{
    return loadedResources ? HostString::adopt(services()->resourceString(loadedResources, id)) : HostString();
}

} // namespace sdk
