// Node types: NodeData (parameters, messages) and VideoPostData (the render
// hooks), and the registration of a video-post type.
//
// The host never sees a vtable: registration hands it a table of static
// thunks that call these virtuals through sdk::guarded, so that an exception
// becomes the hook's failure answer at the boundary.
#pragma once

#include "sdk/BaseData.h"
#include "sdk/Container.h"
#include "sdk/HostString.h"
#include "sdk/Node.h"

#include <cstdint>

namespace sdk {

class NodeData : public BaseData {
public:
    // Called once after allocation; false makes the host drop the node.
    virtual bool Init(BaseNode* node);
    virtual bool Message(BaseNode* node, int32_t type, void* data);
    // A node that supplies the value itself sets HX_PARAM_HANDLED in flags.
    virtual bool GetDParameter(BaseNode* node, const DescId& id, const ValueRef& value, int32_t& flags);
    virtual bool GetDEnabling(BaseNode* node, const DescId& id, const ValueRef& value, int32_t flags,
                              const Container& itemDescription);
    // A node that stores the value itself sets HX_PARAM_HANDLED in flags.
    virtual bool SetDParameter(BaseNode* node, const DescId& id, const ValueRef& value, int32_t& flags);
};

class VideoPostData : public NodeData {
public:
    // Before a render: the place to request multipass layers.
    virtual void AllocateBuffers(BaseNode* node, Render* render, BaseDocument* document);
    virtual int32_t GetRenderInfo(BaseNode* node);
    // At the start and end of every stage of a render; 0 is success.
    virtual int32_t Execute(BaseNode* node, const ExecuteRecord& record);
    virtual bool RenderEngineCheck(BaseNode* node, int32_t id);
};

// Makes one node object (with newHostObject) or answers null.
using VideoPostAllocator = VideoPostData* (*)();

// Registers a video-post type. With a non-empty description name the
// description of that name is registered first for `id` from the plug-in's
// resources, and a failure there fails the registration.
bool registerVideoPostPlugin(int32_t id, const HostString& name, int32_t info, VideoPostAllocator allocator,
                             const HostString& description, int32_t diskLevel, int32_t priority, int32_t last);

} // namespace sdk
