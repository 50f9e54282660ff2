/*
 * Thin forwarding layer over the registry, the console and the worker thread setting, none of
 * which it keeps state for.
 */
#include "host/app/Host.h"

#include "host/services/Console.h"
#include "host/services/Parallel.h"

namespace host {

std::vector<const VideoPostType*> videoPostTypes() { return registry().videoPosts(); }

std::vector<HxCustomGuiPlugin*> customGuis() { return registry().customGuis(); }

std::vector<const CustomGuiLibrary*> customGuiLibraries() { return registry().libraries(); }

std::vector<int32_t> resourceDataTypes(const HxCustomGuiPlugin& gui)
{
    // The hook lends its own table, which is copied here. A missing hook, a null table or a count
    // of zero or less gives an empty list.
    const int32_t* table = nullptr;
    const int32_t count = gui.hooks.getResourceDataType ? gui.hooks.getResourceDataType(gui.object, &table) : 0;
    return table && count > 0 ? std::vector<int32_t>(table, table + count) : std::vector<int32_t>{};
}

std::vector<std::string> consoleLines() { return console().lines(); }

void setConsoleEcho(bool on) { console().setEcho(on); }

void setWorkerThreads(int count) { setThreadCount(count); }

} // namespace host
