// The plug-in's one export, c4d_main, and the start-up registrations.
#include "sdk/FileName.h"
#include "sdk/Guard.h"
#include "sdk/HostString.h"
#include "sdk/NodeData.h"
#include "sdk/Plugin.h"
#include "sdk/Services.h"
#include "source/GlareVideoPost.h"
#include "source/PreviewGUI.h"

#include <cstdint>

bool PluginStart();
void PluginEnd();
bool PluginMessage(int32_t id, void* data);
bool registerGlareVideoPost();

namespace {

// The oldest host that SDK release 14 runs in.
constexpr int32_t minimumHostVersion = 14000;

constexpr int32_t glareVideoPostId = 1029086;
constexpr int32_t displayNameString = 10000;

// Raised by every load, lowered by every end: only the first load keeps
// anything and only the end that brings it back to 0 lets go.
int32_t loadCounter = 0;

int32_t load(const HxHostServices* table, const HxFilename* path)
{
    ++loadCounter;
    if (loadCounter != 1)
        return 1;
    sdk::setServices(table);
    // An older table may lack services this plug-in calls: nothing else of it
    // is used before the version is known to be enough.
    if (sdk::hostVersion() < minimumHostVersion || !path)
        return HX_ACTION_REFUSED;
    sdk::setPluginPath(sdk::FileName::copyOf(path));
    return 1;
}

int32_t end()
{
    if (loadCounter == 0)
        return 1;
    if (--loadCounter == 0) {
        PluginEnd();
        sdk::releaseResources();
        sdk::setPluginPath(sdk::FileName());
    }
    return 1;
}

int32_t dispatch(int32_t action, void* p1, void* p2, void* p3)
{
    switch (action) {
    case HX_ACTION_LOAD:
        return load(static_cast<const HxHostServices*>(p1), static_cast<const HxFilename*>(p3));
    case HX_ACTION_START:
        return PluginStart() ? 1 : 0;
    case HX_ACTION_END:
        return end();
    case HX_ACTION_QUERY:
        return 5;
    case HX_ACTION_MESSAGE:
        return PluginMessage(static_cast<int32_t>(reinterpret_cast<intptr_t>(p1)), p2) ? 1 : -1;
    default:
        return -1;
    }
}

} // namespace

extern "C" HX_EXPORT int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3)
{
    return sdk::guarded(-1, [&] { return dispatch(action, p1, p2, p3); });
}

bool PluginStart()
{
    if (!registerGlareVideoPost())
        return false;
    if (!registerPreviewGui())
        return false;
    sdk::consolePrint("--------------------");
    sdk::consolePrint("Norvane Glare");
    sdk::consolePrint(" ");
    sdk::consolePrint("--------------------");
    return true;
}

void PluginEnd() {}

bool PluginMessage(int32_t id, void*)
{
    if (id == HX_MSG_LOAD_RESOURCES)
        return sdk::initResources();
    return false;
}

bool registerGlareVideoPost()
{
    const sdk::HostString name = sdk::resourceString(displayNameString);
    if (name.empty())
        return true;
    const sdk::HostString description("VPglare");
    return sdk::registerVideoPostPlugin(glareVideoPostId, name, 1, &GlareVideoPost::Alloc, description, 0, 100, 0);
}
