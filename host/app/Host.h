// What the command line reads and sets of the host beyond loading, documents,
// renders and panels: what the loaded plug-in registered, the console and the
// worker threads. With Loader.h, Document.h, RenderPipeline.h and
// SettingsPanel.h this is all the command line uses of the host.
#pragma once

#include "host/services/Registration.h"
#include "host/services/Resources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The registrations of the loaded plug-in, each list by id.
std::vector<const VideoPostType*> videoPostTypes();
std::vector<HxCustomGuiPlugin*> customGuis();
std::vector<const CustomGuiLibrary*> customGuiLibraries();
// The data types a custom GUI says it shows (its getResourceDataType hook).
std::vector<int32_t> resourceDataTypes(const HxCustomGuiPlugin& gui);

// Every console line since start, oldest first; echo on stderr is on by
// default.
std::vector<std::string> consoleLines();
void setConsoleEcho(bool on);

// Threads the plug-in's parallel loops run on (0: every core; 1: serial).
void setWorkerThreads(int count);

} // namespace host
