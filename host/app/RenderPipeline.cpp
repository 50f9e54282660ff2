#include "RenderPipeline.h"

#include "Errors.h"

#include <string>

namespace host {

namespace {

int32_t checkedSize(int32_t size, const char* what)
{
    if (size < 0) {
        throw HostError(std::string("render ") + what + " " + std::to_string(size) + " is negative");
    }
    return size;
}

} // namespace

RenderPipeline::RenderPipeline(HxNode& node, int32_t width, int32_t height)
    : node_(node), render_(checkedSize(width, "width"), checkedSize(height, "height"), node.document)
{
}

RenderPipeline::~RenderPipeline()
{
    if (open_) {
        endSequence();
    }
}

void RenderPipeline::allocateBuffers()
{
    if (node_.self != nullptr && node_.type->hooks.allocateBuffers != nullptr) {
        node_.type->hooks.allocateBuffers(node_.self, &node_, &render_, node_.document);
    }
}

int32_t RenderPipeline::execute(int32_t stage, bool open)
{
    if (node_.self == nullptr || node_.type->hooks.execute == nullptr) {
        return 0;
    }
    const HxExecuteRecord record{stage, open ? 1 : 0, &render_, node_.document};
    return node_.type->hooks.execute(node_.self, &node_, &record);
}

int32_t RenderPipeline::beginSequence()
{
    open_ = true;
    return execute(HX_STAGE_SEQUENCE, true);
}

int32_t RenderPipeline::renderFrame()
{
    const int32_t opened = execute(HX_STAGE_FRAME, true);
    const int32_t closed = execute(HX_STAGE_FRAME, false);
    return opened != 0 ? opened : closed;
}

int32_t RenderPipeline::endSequence()
{
    open_ = false;
    return execute(HX_STAGE_SEQUENCE, false);
}

namespace {

void checkFrameSize(const std::vector<float>& rgba, const HxRender& render)
{
    const std::size_t expected =
        static_cast<std::size_t>(render.width()) * static_cast<std::size_t>(render.height()) * 4;
    if (rgba.size() != expected) {
        throw HostError("frame of " + std::to_string(rgba.size()) + " floats given to a " +
                        std::to_string(render.width()) + " x " + std::to_string(render.height()) +
                        " RGBA render, which takes " + std::to_string(expected));
    }
}

} // namespace

void RenderPipeline::setFrame(const std::vector<float>& rgba)
{
    checkFrameSize(rgba, render_);
    render_.rgba.image().pixels = rgba;
}

void RenderPipeline::setFrame(std::vector<float>&& rgba)
{
    checkFrameSize(rgba, render_);
    render_.rgba.image().pixels = std::move(rgba);
}

std::vector<float> RenderPipeline::frame() const { return render_.rgba.image().pixels; }

std::vector<float> RenderPipeline::takeFrame() { return std::move(render_.rgba.image().pixels); }

std::vector<LayerImage> RenderPipeline::layers() const
{
    std::vector<LayerImage> images;
    for (const RenderLayer& layer : render_.layers) {
        const image::Image& picture = layer.buffer.image();
        images.push_back(
            LayerImage{layer.id, layer.name, picture.width, picture.height, picture.channels, picture.pixels});
    }
    return images;
}

} // namespace host
