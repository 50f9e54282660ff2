// Nodes as the host holds them, and parameter access through a node's hooks.
#pragma once

#include "host/services/DataTypes.h"
#include "host/services/Registration.h"
#include "sdk/hx_api.h"

#include <cstdint>

// A video-post node: the plug-in's object for one effect instance and the
// settings the host stores for it. Documents create and free nodes.
struct HxNode : host::Registered<host::HandleKind::node> {
    const host::VideoPostType* type = nullptr;
    void* self = nullptr; // from the type's allocate hook; null once destroyed
    HxContainer settings;
    HxDocument* document = nullptr;
};

namespace host {

// Nodes the services accept: alive and holding their plug-in object.
bool isLiveNode(const HxNode* node);

// Writes a parameter as a host does: the node's setDParameter first; unless
// it reports HX_PARAM_HANDLED, the value is stored in the node's container,
// converted to the kind its description gives (bool, long, real). False
// when the hook refuses or the node is gone.
bool writeParameter(HxNode& node, int32_t id, const HxValue& value);

// Reads a parameter as a host does: the node's getDParameter first, with
// `value` as the caller passes it; unless the node reports HX_PARAM_HANDLED,
// `value` becomes the container's entry, or empty when there is none.
// False when the hook refuses or the node is gone.
bool readParameter(HxNode& node, int32_t id, HxValue& value);

// The stored value or the node's answer; empty when absent.
HxValue parameterValue(HxNode& node, int32_t id);

// The node's getDEnabling for element `id`, given the stored value (empty
// when absent), flags 0 and no item description; true when the node has no
// such hook.
bool parameterEnabled(HxNode& node, int32_t id);

// Sends a message to the node's message hook; false without a hook.
bool sendMessage(HxNode& node, int32_t type, void* data = nullptr);

} // namespace host
