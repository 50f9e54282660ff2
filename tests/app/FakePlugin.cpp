// A tiny plug-in for the loader tests, built in several behaviours:
//   FAKE_BEHAVIOUR 0  a working plug-in: loads its resources, registers a
//                     video-post type and a custom GUI, prints what it does;
//   FAKE_BEHAVIOUR 1  refuses action 1 (-3);
//   FAKE_BEHAVIOUR 2  fails to start (action 2 answers 0);
//   FAKE_BEHAVIOUR 3  exports no c4d_main at all.
// Every action is printed on the host console, so tests see their order.
#include "sdk/hx_api.h"

#include <cstddef>
#include <cstdint>
#include <string>

#if FAKE_BEHAVIOUR == 3

extern "C" HX_EXPORT int32_t not_the_entry(void) { return 0; }

#else

namespace {

const HxHostServices* host = nullptr;
HxFilename* pluginFile = nullptr;
HxResource* resources = nullptr;
int32_t loads = 0;

void print(const std::string& text)
{
    HxString* line = host->stringMake();
    host->stringSetText(line, text.c_str(), -1, 0);
    host->consolePrint(line);
    host->stringRelease(&line);
}

HxString* makeString(const char* text)
{
    HxString* s = host->stringMake();
    host->stringSetText(s, text, -1, 0);
    return s;
}

int32_t nodeObject = 0;

void* allocateNode() { return &nodeObject; }

void destroyNode(void*) { print("node destroyed"); }

int32_t initNode(void*, HxNode*) { return 1; }

int32_t guiObject = 0;

void destroyGui(void*) { print("gui destroyed"); }

int32_t guiId(void*) { return 4343; }

int32_t start()
{
    HxString* name = host->resourceString(resources, 10000);
    const bool named = host->stringLength(name) > 0;
    if (named) {
        // A table as an older plug-in knows it: it ends after init, and the
        // host must not read further.
        static HxVideoPostHooks hooks{};
        hooks.size = static_cast<int32_t>(offsetof(HxVideoPostHooks, message));
        hooks.allocate = allocateNode;
        hooks.destroy = destroyNode;
        hooks.init = initNode;
        HxString* description = makeString("FakeVP");
        const bool ok = host->registerDescription(4242, description, resources) != 0 &&
                        host->registerVideoPost(4242, name, 1, &hooks, description, 0, 100, 0) != 0;
        host->stringRelease(&description);
        if (!ok) {
            host->stringRelease(&name);
            return 0;
        }
    }
    host->stringRelease(&name);
    static HxCustomGuiHooks guiHooks{};
    guiHooks.size = static_cast<int32_t>(sizeof(HxCustomGuiHooks));
    guiHooks.destroy = destroyGui;
    guiHooks.getId = guiId;
    HxString* symbol = makeString("FAKE_GUI");
    const bool registered = host->registerCustomGui(symbol, 0, &guiHooks, &guiObject) != 0;
    host->stringRelease(&symbol);
    print("started");
    return registered ? 1 : 0;
}

} // namespace

extern "C" HX_EXPORT int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3)
{
    (void)p2;
    switch (action) {
    case HX_ACTION_LOAD:
        if (++loads == 1) {
            host = static_cast<const HxHostServices*>(p1);
            pluginFile = host->filenameCopy(static_cast<const HxFilename*>(p3));
        }
        print("action 1");
        return FAKE_BEHAVIOUR == 1 ? HX_ACTION_REFUSED : 1;
    case HX_ACTION_MESSAGE:
        print("action 6");
        if (static_cast<int32_t>(reinterpret_cast<intptr_t>(p1)) == HX_MSG_LOAD_RESOURCES && resources == nullptr) {
            HxFilename* dir = host->filenameDirectory(pluginFile);
            resources = host->resourceInit(dir);
            host->filenameRelease(&dir);
        }
        return resources != nullptr ? 1 : -1;
    case HX_ACTION_START:
        print("action 2");
        return FAKE_BEHAVIOUR == 2 ? 0 : start();
    case HX_ACTION_END:
        print("action 3");
        if (--loads == 0) {
            host->resourceRelease(&resources);
            host->filenameRelease(&pluginFile);
        }
        return 1;
    default:
        return -1;
    }
}

#endif
