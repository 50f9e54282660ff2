// A running render as the host holds it: the render settings, the frame's
// RGBA buffer and the named multipass layers the nodes allocated.
#pragma once

#include "host/services/Buffers.h"
#include "host/services/DataTypes.h"
#include "sdk/hx_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct RenderLayer {
    int32_t id = 0; // unique within the process, never 0
    int32_t bufferClass = HX_BUFFER_CLASS_LAYER;
    std::string name;
    int32_t bitDepth = 32;
    bool visible = true;
    ImageBuffer buffer; // width x height, 3 channels, black
};

} // namespace host

struct HxRender : host::Registered<host::HandleKind::render> {
    // Output width and height as reals under 5008 and 5009.
    HxRender(int32_t width, int32_t height, HxDocument* document);
    HxRender(const HxRender&) = delete;
    HxRender& operator=(const HxRender&) = delete;

    int32_t width() const { return outputWidth; }
    int32_t height() const { return outputHeight; }

    HxContainer settings;
    HxDocument* document = nullptr;
    host::ImageBuffer rgba; // width x height, 4 channels
    std::vector<host::RenderLayer> layers;

    // Allocates the layer `name` of `bufferClass`, or answers the id it
    // already has in this render; 0 for an unknown class or an empty name.
    int32_t allocateLayer(int32_t bufferClass, const std::string& name, int32_t bitDepth, bool visible);
    // The RGBA buffer for (1, -1), a layer for (111, its id); null otherwise.
    HxBuffer* lookup(int32_t bufferClass, int32_t id);
    const host::RenderLayer* layer(int32_t id) const;

private:
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
};
