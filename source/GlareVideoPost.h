// The video-post node of the glare effect: its parameters, the render-time
// work on every finished frame, and the live preview of the sample picture.
#pragma once

#include "GlareMachine.h"
#include "HostInterface.h"

#include <cstdint>

class PreviewImage;

// Parameter ids of the node's description, and the values of the preview mode.
enum GlareParameterId : int32_t {
    VP_GLARE_LIGHTS = 1100,
    VP_GLARE_LIGHTS_THRESHOLD = 1110,
    VP_GLARE_LIGHTS_RADIUS = 1120,
    VP_GLARE_LIGHTS_STRENGTH = 1130,
    VP_GLARE_LIGHTS_DISC = 1150,
    VP_GLARE_LIGHTS_DISC_RADIUS = 1160,
    VP_GLARE_LIGHTS_LAYER = 1180,
    VP_GLARE_SHADOWS = 1200,
    VP_GLARE_SHADOWS_THRESHOLD = 1210,
    VP_GLARE_SHADOWS_RADIUS = 1220,
    VP_GLARE_SHADOWS_STRENGTH = 1230,
    VP_GLARE_SHADOWS_LAYER = 1240,
    VP_GLARE_PREVIEW_GROUP = 1500,
    VP_GLARE_PREVIEW_ENABLE = 1510,
    VP_GLARE_PREVIEW_IMAGE = 1520,
    VP_GLARE_PREVIEW_MODE = 1550,

    VP_GLARE_PREVIEW_MODE_ORIGINAL = 1550,
    VP_GLARE_PREVIEW_MODE_RESULT = 1151,
    VP_GLARE_PREVIEW_MODE_LIGHTS = 1552,
    VP_GLARE_PREVIEW_MODE_SHADOWS = 1553,
};

class GlareVideoPost final : public sdk::VideoPostData {
public:
    // The last values read from the node's parameters; flags hold 0 or 1.
    struct ParameterCache {
        int32_t previewEnabled;
        int32_t previewMode;
        int32_t lightsEnabled;
        float lightsThreshold;
        int32_t lightsRadius;
        float lightsStrength;
        int32_t discEnabled;
        int32_t discRadius;
        int32_t shadowsEnabled;
        float shadowsThreshold;
        int32_t shadowsRadius;
        float shadowsStrength;
        int32_t lightsLayerEnabled;
        int32_t shadowsLayerEnabled;
    };

    // The node type's allocator: one node in host memory, or null.
    static sdk::VideoPostData* Alloc();

    // Loads the sample picture into both bitmaps and sizes the preview engine.
    GlareVideoPost();
    // Frees the bitmaps; the node stops being the current node and lets go
    // of every drawing area that still shows one of its bitmaps.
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
    friend class PreviewImage;
    // Called by an area that goes away.
    void forgetPreviewImage(PreviewImage* area);

    void startSequence(sdk::BaseNode* node, sdk::Render* render);
    void processFrame(sdk::BaseNode* node, sdk::Render* render);
    void endSequence();

    GlareMachine renderEngine;
    GlareMachine previewEngine;
    ParameterCache cache{};
    sdk::Bitmap* sampleBitmap = nullptr;
    sdk::Bitmap* processedBitmap = nullptr;
    int32_t lightsLayerId = 0;
    int32_t shadowsLayerId = 0;
    PreviewImage* previewImage = nullptr;
    int32_t rendering = 0;

    // Which layers AllocateBuffers requested for the render under way: a frame
    // writes only into those.
    bool lightsLayerRequested = false;
    bool shadowsLayerRequested = false;
    // Whether renderEngine was sized with shadow planes for this sequence.
    bool renderShadowPlanes = false;
    // Both bitmaps hold the 400 x 300 sample picture.
    bool previewUsable = false;
    // Every area that holds one of this node's bitmaps, linked through
    // PreviewImage::nextShown; the most recent one is previewImage.
    PreviewImage* shownAreas = nullptr;
};
