// What the plug-in keeps for the whole time it is loaded: the path of its
// file, as the entry point copied it at load, and its resources.
#pragma once

#include "sdk/FileName.h"
#include "sdk/HostString.h"
#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

// Takes over the copy of the plug-in file's path (an empty one clears it).
void setPluginPath(FileName path);
// The folder of the plug-in file; empty without a path.
FileName pluginDirectory();

// Loads the resources from the plug-in directory on the first call; later
// calls answer the first result until releaseResources.
bool initResources();
// The loaded resources, or null.
const HxResource* resources();
void releaseResources();
// Resource string `id`; empty while no resources are loaded.
HostString resourceString(int32_t id);

} // namespace sdk
