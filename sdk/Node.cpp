/*
 * Turns calls on nodes and renders into host service calls, passing the object's own address as
 * the handle and wrapping the results in SDK types.
 */
#include "sdk/Node.h"

#include "sdk/Services.h"

namespace sdk {

Container BaseNode::container() { return Container(services()->nodeContainer(handle())); }

bool BaseNode::readParameter(const DescId& id, Value& value, int32_t flags)
{
    return services()->parameterRead(handle(), id.handle(), value.handle(), flags) != 0;
}

// The returned object owns the handle and releases it when it goes, so keep it while reading.
ContainerCopy Render::settings() { return ContainerCopy(services()->renderSettingsRead(handle())); }

RenderBuffer* Render::buffer(int32_t bufferClass, int32_t id)
{
    return RenderBuffer::fromHandle(services()->renderBufferLookup(handle(), bufferClass, id));
}

int32_t Render::allocateLayer(int32_t bufferClass, const HostString& name, int32_t bitDepth, int32_t visible)
{
    return services()->renderAllocateLayer(handle(), bufferClass, name.handle(), bitDepth, visible);
}

} // namespace sdk
