// Drives a node through a render as a host does: AllocateBuffers, Execute
// stage 1 open, then per frame stage 2 open and closing, and stage 1
// closing. The caller puts each frame's pixels into the RGBA buffer before
// the frame and takes the result and the layers after it.
#pragma once

#include "host/image/ImageIO.h"
#include "host/services/MemoryLedger.h"
#include "host/services/NodeParameters.h"
#include "host/services/Render.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A layer the node allocated, with a copy of its pixels.
struct LayerImage {
    int32_t id = 0;
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<float> pixels; // rows top to bottom, interleaved
};

class RenderPipeline {
public:
    // A render of width x height for `node` (its document's render).
    RenderPipeline(HxNode& node, int32_t width, int32_t height);
    // Closes the sequence if it is still open.
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    HxRender& render() { return renderState; }

    // The node's allocateBuffers hook.
    void allocateBuffers();
    // Execute stage 1 open; answers the node's result (0 is success).
    int32_t beginSequence();
    // Execute stage 2 open, then closing: the node processes the frame in
    // the RGBA buffer. Answers the first non-zero result, else 0.
    int32_t renderFrame();
    // Execute stage 1 closing.
    int32_t endSequence();
    // The last allocation the host refused, which a node answering that it
    // ran out of memory could not get.
    std::optional<Refusal> lastRefusal() const;
    bool sequenceOpen() const { return sequenceIsOpen; }

    // The frame: rows top to bottom, 4 floats per pixel. setFrame takes the
    // pixels over; frameImage is the RGBA buffer itself, valid while the
    // pipeline lives, so that a frame is not copied on its way out.
    void setFrame(std::vector<float> rgba);
    std::vector<float> frame() const;
    const image::Image& frameImage() const;

    // The layers allocated so far, in allocation order: copies, or views of
    // the buffers themselves (valid while the pipeline lives).
    std::vector<LayerImage> layers() const;
    std::vector<image::Layer> layerViews() const;

private:
    int32_t execute(int32_t stage, bool open);

    HxNode& node;
    HxRender renderState;
    bool sequenceIsOpen = false;
};

} // namespace host
