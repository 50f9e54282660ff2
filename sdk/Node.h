// Handles of host objects the hooks receive: a node, its document, a running
// render. Like Bitmap, a pointer to one of these classes is the host's handle
// itself; the classes have no data of their own.
#pragma once

#include "sdk/Container.h"
#include "sdk/HostString.h"
#include "sdk/RenderBuffer.h"
#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

class BaseNode final {
public:
    BaseNode() = delete;
    static BaseNode* fromHandle(HxNode* handle) { return reinterpret_cast<BaseNode*>(handle); }
    HxNode* handle() { return reinterpret_cast<HxNode*>(this); }

    // The node's own settings container; it lives as long as the node.
    Container container();
    // Reads a parameter through the host's parameter access (and so through
    // the node's own hooks) into `value`.
    bool readParameter(const DescId& id, Value& value, int32_t flags);
};

class BaseDocument final {
public:
    BaseDocument() = delete;
    static BaseDocument* fromHandle(HxDocument* handle) { return reinterpret_cast<BaseDocument*>(handle); }
    HxDocument* handle() { return reinterpret_cast<HxDocument*>(this); }
};

class Render final {
public:
    Render() = delete;
    static Render* fromHandle(HxRender* handle) { return reinterpret_cast<Render*>(handle); }
    HxRender* handle() { return reinterpret_cast<HxRender*>(this); }

    // A copy of the render settings.
    ContainerCopy settings();
    // The buffer of (class, id), or null.
    RenderBuffer* buffer(int32_t bufferClass, int32_t id);
    // Requests a named layer of the render; answers its id.
    int32_t allocateLayer(int32_t bufferClass, const HostString& name, int32_t bitDepth, int32_t visible);
};

// What Execute receives at each stage.
struct ExecuteRecord {
    int32_t stage;
    bool open; // true when the stage begins, false when it ends
    Render* render;
    BaseDocument* document;
};

} // namespace sdk
