// The video-post node of the glare effect: its parameters, the render-time
// work on every finished frame, and the live preview of the sample picture.
#pragma once

#include "sdk/Bitmap.h"
#include "sdk/Container.h"
#include "sdk/Node.h"
#include "sdk/NodeData.h"
#include "source/GlareMachine.h"
#include "source/GlareParameters.h"
#include "source/PreviewLinks.h"

#include <cstdint>

class PreviewImage;

class GlareVideoPost final : public sdk::VideoPostData {
public:
    // The node type's allocator: one node in host memory, or null.
    static sdk::VideoPostData* Alloc();

    // Loads the sample picture into both bitmaps and sizes the preview engine.
    GlareVideoPost();
    // Frees the bitmaps; the node stops being the current node, and its
    // links take its bitmaps from every drawing area that still shows one.
    ~GlareVideoPost() override;

    bool Init(sdk::BaseNode* node) override;
    bool Message(sdk::BaseNode* node, int32_t type, void* data) override;
    bool GetDParameter(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef& value, int32_t& flags) override;
    bool GetDEnabling(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef& value, int32_t flags,
                      const sdk::Container& itemDescription) override;
    bool SetDParameter(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef& value, int32_t& flags) override;
    void AllocateBuffers(sdk::BaseNode* node, sdk::Render* render, sdk::BaseDocument* document) override;
    int32_t GetRenderInfo(sdk::BaseNode* node) override;
    int32_t Execute(sdk::BaseNode* node, const sdk::ExecuteRecord& record) override;
    bool RenderEngineCheck(sdk::BaseNode* node, int32_t id) override;

    // Reads all fourteen parameters through the host's parameter access.
    void fillParameterCache(sdk::BaseNode* node);
    // Copies the ten engine settings of the cache into the engine's GlareParams.
    void copyCacheToParams(GlareMachine& engine) const;
    const ParameterCache& parameterCache() const { return cache; }

    // The node the preview control follows: the one that last ran Init or
    // received a message; null when there is none.
    static void setCurrentNode(GlareVideoPost* node);
    static GlareVideoPost* getCurrentNode();

    // Links the drawing area that shows this node's preview (null: none).
    void setPreviewImage(PreviewImage* area);
    // 0 while the preview is on and an effect is on, else 3.
    int32_t previewDrawMode() const;
    // Points the linked area at the bitmap the preview shows now.
    void pointPreviewImage();
    // Redraws the linked area at once.
    void redrawPreviewImage();
    // Renders the sample picture with the cached settings into processedBitmap.
    void renderPreview();
    // Renders and redraws unless the preview is off or shows the original.
    bool refreshPreview();

private:
    void startSequence(sdk::BaseNode* node, sdk::Render* render);
    // False when the frame could not be processed for want of memory.
    bool processFrame(sdk::BaseNode* node, sdk::Render* render);
    void endSequence();
    // The passes of one run after setData, as the cache switches them on:
    // disc, lights, shadows (only when `shadows`), then combine. With a
    // render, each layer the render requested is written right after its
    // own pass.
    void runPasses(GlareMachine& engine, int32_t shadows, sdk::Render* render);

    GlareMachine renderEngine;
    GlareMachine previewEngine;
    ParameterCache cache{};
    sdk::Bitmap* sampleBitmap = nullptr;
    sdk::Bitmap* processedBitmap = nullptr;
    int32_t lightsLayerId = 0;
    int32_t shadowsLayerId = 0;
    // The drawing areas that show this node's bitmaps; the one linked last is
    // where the preview is shown.
    PreviewLinks previewImage;
    int32_t rendering = 0;

    // Which layers AllocateBuffers requested for the render under way: a frame
    // writes only into those.
    bool lightsLayerRequested = false;
    bool shadowsLayerRequested = false;
    // Whether renderEngine was sized with shadow planes for this sequence,
    // and whether it got its planes at all.
    bool renderShadowPlanes = false;
    bool renderSized = false;
    // Both bitmaps hold the 400 x 300 sample picture.
    bool previewUsable = false;
};
