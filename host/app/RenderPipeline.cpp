/*
 * Turns the steps of a render into calls of the node's hooks, with one render state, holding the
 * RGBA buffer and the layers, passed to each of them. Callers allocate buffers, open the sequence,
 * then set and render each frame before closing. The pipeline refers to the node without owning
 * it, so the node must outlive it.
 */
#include "host/app/RenderPipeline.h"

#include "host/app/Errors.h"

#include <string>

namespace host {

namespace {

int32_t checkedSize(int32_t size, const char* what)
{
    // Runs in the initialiser list, so a negative size throws before the render state is built.
    // Zero passes.
    if (size < 0)
        throw HostError(std::string("render ") + what + " " + std::to_string(size) + " is negative");
    return size;
}

} // namespace

RenderPipeline::RenderPipeline(HxNode& node, int32_t width, int32_t height)
    : node(node), renderState(checkedSize(width, "width"), checkedSize(height, "height"), node.document)
{
}

RenderPipeline::~RenderPipeline()
{
    if (sequenceIsOpen)
        endSequence();
}

void RenderPipeline::allocateBuffers()
{
    if (node.self != nullptr && node.type->hooks.allocateBuffers != nullptr)
        node.type->hooks.allocateBuffers(node.self, &node, &renderState, node.document);
}

int32_t RenderPipeline::execute(int32_t stage, bool open)
{
    // A node without an object or an execute hook counts as success.
    if (node.self == nullptr || node.type->hooks.execute == nullptr)
        return 0;
    const HxExecuteRecord record{stage, open ? 1 : 0, &renderState, node.document};
    return node.type->hooks.execute(node.self, &node, &record);
}

int32_t RenderPipeline::beginSequence()
{
    // Set before the hook runs, so even an opening that fails is matched by a closing call, at the
    // latest from the destructor.
    sequenceIsOpen = true;
    return execute(HX_STAGE_SEQUENCE, true);
}

int32_t RenderPipeline::renderFrame()
{
    // The closing call is made even if the opening failed. Answers 0 and 3 give 3; answers 2 and 3
    // give 2, the earlier failure.
    const int32_t opened = execute(HX_STAGE_FRAME, true);
    const int32_t closed = execute(HX_STAGE_FRAME, false);
    return opened != 0 ? opened : closed;
}

int32_t RenderPipeline::endSequence()
{
    sequenceIsOpen = false;
    return execute(HX_STAGE_SEQUENCE, false);
}

void RenderPipeline::setFrame(std::vector<float> rgba)
{
    std::vector<float>& pixels = renderState.rgba.image().pixels;
    // Counted in floats, not pixels: a 1920 x 1080 render takes 8294400.
    if (rgba.size() != pixels.size()) {
        throw HostError("frame of " + std::to_string(rgba.size()) + " floats given to a " +
                        std::to_string(renderState.width()) + " x " + std::to_string(renderState.height()) +
                        " RGBA render, which takes " + std::to_string(pixels.size()));
    }
    // The buffer adopts the caller's storage, so pixel pointers taken earlier no longer point into
    // the frame.
    pixels = std::move(rgba);
}

std::vector<float> RenderPipeline::frame() const { return renderState.rgba.image().pixels; }

const image::Image& RenderPipeline::frameImage() const { return renderState.rgba.image(); }

std::vector<image::Layer> RenderPipeline::layerViews() const
{
    std::vector<image::Layer> views;
    for (const RenderLayer& layer : renderState.layers)
        views.push_back({layer.name, &layer.buffer.image()});
    return views;
}

std::vector<LayerImage> RenderPipeline::layers() const
{
    std::vector<LayerImage> images;
    for (const RenderLayer& layer : renderState.layers) {
        const image::Image& picture = layer.buffer.image();
        images.push_back(
            LayerImage{layer.id, layer.name, picture.width, picture.height, picture.channels, picture.pixels});
    }
    return images;
}

std::optional<Refusal> RenderPipeline::lastRefusal() const { return ledger().lastRefusal(); }

} // namespace host
