/*
 * Holds one render's settings, RGBA buffer and layers, and offers them to plug-ins as services. A
 * node allocates a layer by name, gets an id, and passes that id to the buffer lookup to reach the
 * pixels. The service functions check their handles first and answer null or 0 for one that is not
 * live.
 */
#include "host/services/Render.h"

#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <atomic>

namespace {

// Layer ids are unique across renders, so an id kept from an earlier render
// never names a layer of a later one.
std::atomic<int32_t> nextLayerId{1};

} // namespace

HxRender::HxRender(int32_t width, int32_t height, HxDocument* owner)
    : document(owner), rgba(width, height, 4), outputWidth(width), outputHeight(height)
{
    // The size is stored as settings for plug-ins to read; the buffers use outputWidth and
    // outputHeight, so changing an entry later resizes nothing.
    settings.entries[HX_RENDER_SETTING_WIDTH] = HxValue::ofReal(width);
    settings.entries[HX_RENDER_SETTING_HEIGHT] = HxValue::ofReal(height);
}

int32_t HxRender::allocateLayer(int32_t bufferClass, const std::string& name, int32_t bitDepth, bool visible)
{
    if (bufferClass != HX_BUFFER_CLASS_LAYER || name.empty())
        return 0;
    // A second request for a name returns the first layer's id and ignores the new bitDepth and
    // visible.
    for (const host::RenderLayer& layer : layers)
        if (layer.name == name)
            return layer.id;
    const int32_t id = nextLayerId++;
    // Growing the vector can move the layers, so a pointer from layer() holds only until the next
    // allocation.
    layers.push_back(
        host::RenderLayer{id, bufferClass, name, bitDepth, visible, host::ImageBuffer(outputWidth, outputHeight, 3)});
    return id;
}

// The class must match as well as the id: a layer's id asked for under the RGBA class gives null.
HxBuffer* HxRender::lookup(int32_t bufferClass, int32_t id)
{
    if (bufferClass == HX_BUFFER_CLASS_RGBA && id == HX_BUFFER_ID_RGBA)
        return rgba.handle();
    if (bufferClass == HX_BUFFER_CLASS_LAYER) {
        for (host::RenderLayer& layer : layers)
            if (layer.id == id)
                return layer.buffer.handle();
    }
    return nullptr;
}

const host::RenderLayer* HxRender::layer(int32_t id) const
{
    for (const host::RenderLayer& layer : layers)
        if (layer.id == id)
            return &layer;
    return nullptr;
}

namespace host {

namespace {

HxContainer* renderSettingsRead(HxRender* render) { return live(render) ? copyContainer(render->settings) : nullptr; }

HxBuffer* renderBufferLookup(HxRender* render, int32_t bufferClass, int32_t id)
{
    return live(render) ? render->lookup(bufferClass, id) : nullptr;
}

int32_t renderAllocateLayer(HxRender* render, int32_t bufferClass, const HxString* name, int32_t bitDepth,
                            int32_t visible)
{
    return live(render) && live(name) ? render->allocateLayer(bufferClass, name->text, bitDepth, visible != 0) : 0;
}

} // namespace

void fillRenderServices(HxHostServices& table)
{
    table.renderSettingsRead = guarded<renderSettingsRead>;
    table.renderBufferLookup = guarded<renderBufferLookup>;
    table.renderAllocateLayer = guarded<renderAllocateLayer>;
}

} // namespace host
