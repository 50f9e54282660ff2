#include "GlareVideoPost.h"

#include "PreviewGUI.h"

#include <cstdint>

namespace {

constexpr int32_t previewWidth = 400;
constexpr int32_t previewHeight = 300;

// Draw modes of the preview picture.
constexpr int32_t drawNormal = 0;
constexpr int32_t drawDisabled = 3;

// Node messages on which the preview is brought up to date.
constexpr int32_t messagePanelOpened = HX_NODE_MSG_PANEL_OPENED;
constexpr int32_t messageDocumentActivated = HX_NODE_MSG_DOCUMENT_ACTIVATED;

constexpr const char* lightsLayerName = "Norvane Glare Lights";
constexpr const char* shadowsLayerName = "Norvane Glare Shadows";

GlareVideoPost* currentNode = nullptr;

int32_t flag(int32_t value) { return value != 0 ? 1 : 0; }

// An output size as the engine can take it: truncated toward zero, and 0 for
// a size that is negative, not a number, or too large for a plane.
int32_t frameSize(double value)
{
    if (!(value >= 0.0 && value < 2147483648.0))
        return 0;
    return static_cast<int32_t>(value);
}

} // namespace

sdk::VideoPostData* GlareVideoPost::Alloc()
{
    // The node's blocks carry line 41 in the host's ledger wherever this call
    // stands in the file.
    constexpr int32_t allocationLine = 41;
    return hostif::newHostObject<GlareVideoPost>(allocationLine, "GlareVideoPost");
}

GlareVideoPost::GlareVideoPost()
{
    hostif::HostString path = hostif::fileNameToText(hostif::pluginDirectory());
    // Without a plug-in directory the path would name the file system's root.
    const bool havePath = !path.empty();
    {
        const hostif::HostString tail("/res/preview.tif");
        hostif::appendString(path, tail);
    }
    const hostif::FileName file = hostif::textToFileName(path);

    // Both loads read the same file: when the first fails, the second is not
    // tried. A preview without the 400 x 300 picture renders and shows nothing.
    sampleBitmap = hostif::allocateBitmap();
    const bool sampleLoaded = havePath && hostif::loadBitmap(sampleBitmap, file);
    processedBitmap = hostif::allocateBitmap();
    const bool processedLoaded = sampleLoaded && hostif::loadBitmap(processedBitmap, file);
    previewUsable = processedLoaded && hostif::bitmapHasSize(sampleBitmap, previewWidth, previewHeight) &&
                    hostif::bitmapHasSize(processedBitmap, previewWidth, previewHeight);

    previewEngine.init(previewWidth, previewHeight, 1);
}

GlareVideoPost::~GlareVideoPost()
{
    if (currentNode == this)
        currentNode = nullptr;
    for (PreviewImage* area = shownAreas; area != nullptr;) {
        PreviewImage* next = area->nextShown;
        area->linkedNode = nullptr;
        area->nextShown = nullptr;
        area->bitmap = nullptr;
        area = next;
    }
    shownAreas = nullptr;
    previewImage = nullptr;

    hostif::releaseBitmap(processedBitmap);
    hostif::releaseBitmap(sampleBitmap);
}

// ---- parameters ------------------------------------------------------------

bool GlareVideoPost::Init(sdk::BaseNode* node)
{
    hostif::Container settings = node->container();
    settings.setBool(VP_GLARE_PREVIEW_ENABLE, true);
    settings.setInt(VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_RESULT);
    settings.setBool(VP_GLARE_LIGHTS, true);
    settings.setReal(VP_GLARE_LIGHTS_THRESHOLD, 0.75);
    settings.setInt(VP_GLARE_LIGHTS_RADIUS, 8);
    settings.setReal(VP_GLARE_LIGHTS_STRENGTH, 1.0);
    settings.setReal(VP_GLARE_SHADOWS_THRESHOLD, 0.25);
    settings.setInt(VP_GLARE_SHADOWS_RADIUS, 8);
    settings.setReal(VP_GLARE_SHADOWS_STRENGTH, 0.5);
    settings.setBool(VP_GLARE_LIGHTS_LAYER, true);
    settings.setBool(VP_GLARE_SHADOWS_LAYER, true);
    setCurrentNode(this);
    return true;
}

void GlareVideoPost::fillParameterCache(sdk::BaseNode* node)
{
    hostif::Value value;
    auto readInt = [&](int32_t id) {
        hostif::readParameter(node, id, value);
        return value.getInt();
    };
    auto readFloat = [&](int32_t id) {
        hostif::readParameter(node, id, value);
        return static_cast<float>(value.getReal());
    };
    cache.previewEnabled = flag(readInt(VP_GLARE_PREVIEW_ENABLE));
    cache.previewMode = readInt(VP_GLARE_PREVIEW_MODE);
    cache.lightsEnabled = flag(readInt(VP_GLARE_LIGHTS));
    cache.lightsThreshold = readFloat(VP_GLARE_LIGHTS_THRESHOLD);
    cache.lightsRadius = readInt(VP_GLARE_LIGHTS_RADIUS);
    cache.lightsStrength = readFloat(VP_GLARE_LIGHTS_STRENGTH);
    cache.discEnabled = flag(readInt(VP_GLARE_LIGHTS_DISC));
    cache.discRadius = readInt(VP_GLARE_LIGHTS_DISC_RADIUS);
    cache.shadowsEnabled = flag(readInt(VP_GLARE_SHADOWS));
    cache.shadowsThreshold = readFloat(VP_GLARE_SHADOWS_THRESHOLD);
    cache.shadowsRadius = readInt(VP_GLARE_SHADOWS_RADIUS);
    cache.shadowsStrength = readFloat(VP_GLARE_SHADOWS_STRENGTH);
    cache.lightsLayerEnabled = flag(readInt(VP_GLARE_LIGHTS_LAYER));
    cache.shadowsLayerEnabled = flag(readInt(VP_GLARE_SHADOWS_LAYER));
}

void GlareVideoPost::copyCacheToParams(GlareMachine& engine) const
{
    GlareParams& params = engine.getParams();
    params.lightsEnabled = cache.lightsEnabled;
    params.lightsRadius = cache.lightsRadius;
    params.lightsThreshold = cache.lightsThreshold;
    params.lightsStrength = cache.lightsStrength;
    params.discEnabled = cache.discEnabled;
    params.discRadius = cache.discRadius;
    params.shadowsEnabled = cache.shadowsEnabled;
    params.shadowsRadius = cache.shadowsRadius;
    params.shadowsThreshold = cache.shadowsThreshold;
    params.shadowsStrength = cache.shadowsStrength;
}

bool GlareVideoPost::GetDEnabling(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef&, int32_t,
                                  const sdk::Container&)
{
    bool lights = false;
    bool shadows = false;
    bool disc = false;
    bool preview = false;
    {
        hostif::Value value;
        auto isOn = [&](int32_t parameter) {
            hostif::readParameter(node, parameter, value);
            return value.getInt() != 0;
        };
        lights = isOn(VP_GLARE_LIGHTS);
        shadows = isOn(VP_GLARE_SHADOWS);
        disc = isOn(VP_GLARE_LIGHTS_DISC);
        preview = isOn(VP_GLARE_PREVIEW_ENABLE);
    }
    switch (hostif::firstLevel(id)) {
    case VP_GLARE_LIGHTS_THRESHOLD:
    case VP_GLARE_LIGHTS_RADIUS:
    case VP_GLARE_LIGHTS_STRENGTH:
    case VP_GLARE_LIGHTS_DISC:
    case VP_GLARE_LIGHTS_LAYER:
        return lights;
    case VP_GLARE_LIGHTS_DISC_RADIUS:
        return disc && lights;
    case VP_GLARE_SHADOWS_THRESHOLD:
    case VP_GLARE_SHADOWS_RADIUS:
    case VP_GLARE_SHADOWS_STRENGTH:
    case VP_GLARE_SHADOWS_LAYER:
        return shadows;
    case VP_GLARE_PREVIEW_GROUP:
    case VP_GLARE_PREVIEW_ENABLE:
        return lights || shadows;
    case VP_GLARE_PREVIEW_IMAGE:
    case VP_GLARE_PREVIEW_MODE:
        return preview && (lights || shadows);
    default:
        return true;
    }
}

bool GlareVideoPost::GetDParameter(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef& value, int32_t&)
{
    if (rendering == 0 && hostif::firstLevel(id) == VP_GLARE_PREVIEW_MODE && value.getInt() == 0) {
        cache.previewMode = node->container().getInt(VP_GLARE_PREVIEW_MODE, 0);
        pointPreviewImage();
    }
    return true;
}

bool GlareVideoPost::SetDParameter(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef& value, int32_t&)
{
    fillParameterCache(node);
    pointPreviewImage();
    const auto real = [&] { return static_cast<float>(value.getReal()); };
    switch (hostif::firstLevel(id)) {
    case VP_GLARE_LIGHTS:
        cache.lightsEnabled = flag(value.getInt());
        refreshPreview();
        break;
    case VP_GLARE_LIGHTS_THRESHOLD:
        cache.lightsThreshold = real();
        refreshPreview();
        break;
    case VP_GLARE_LIGHTS_RADIUS:
        cache.lightsRadius = value.getInt();
        refreshPreview();
        break;
    case VP_GLARE_LIGHTS_STRENGTH:
        cache.lightsStrength = real();
        refreshPreview();
        break;
    case VP_GLARE_LIGHTS_DISC:
        cache.discEnabled = flag(value.getInt());
        refreshPreview();
        break;
    case VP_GLARE_LIGHTS_DISC_RADIUS:
        cache.discRadius = value.getInt();
        refreshPreview();
        break;
    case VP_GLARE_SHADOWS:
        cache.shadowsEnabled = flag(value.getInt());
        refreshPreview();
        break;
    case VP_GLARE_SHADOWS_THRESHOLD:
        cache.shadowsThreshold = real();
        refreshPreview();
        break;
    case VP_GLARE_SHADOWS_RADIUS:
        cache.shadowsRadius = value.getInt();
        refreshPreview();
        break;
    case VP_GLARE_SHADOWS_STRENGTH:
        cache.shadowsStrength = real();
        refreshPreview();
        break;
    case VP_GLARE_PREVIEW_ENABLE:
        cache.previewEnabled = flag(value.getInt());
        pointPreviewImage();
        if (cache.previewEnabled == 0) {
            redrawPreviewImage();
        } else if (cache.previewMode != VP_GLARE_PREVIEW_MODE_ORIGINAL) {
            renderPreview();
            redrawPreviewImage();
        }
        break;
    case VP_GLARE_PREVIEW_MODE:
        cache.previewMode = value.getInt();
        pointPreviewImage();
        if (cache.previewMode != VP_GLARE_PREVIEW_MODE_ORIGINAL && cache.previewEnabled == 1)
            renderPreview();
        redrawPreviewImage();
        break;
    default:
        break;
    }
    return true;
}

// ---- messages ----------------------------------------------------------------

bool GlareVideoPost::Message(sdk::BaseNode* node, int32_t type, void*)
{
    if (type == messagePanelOpened || type == messageDocumentActivated) {
        setCurrentNode(this);
        fillParameterCache(node);
        pointPreviewImage();
        if (cache.previewMode != VP_GLARE_PREVIEW_MODE_ORIGINAL && cache.previewEnabled == 1) {
            renderPreview();
            redrawPreviewImage();
        }
    }
    setCurrentNode(this);
    return true;
}

// ---- render ------------------------------------------------------------------

void GlareVideoPost::AllocateBuffers(sdk::BaseNode* node, sdk::Render* render, sdk::BaseDocument*)
{
    fillParameterCache(node);
    lightsLayerRequested = false;
    shadowsLayerRequested = false;
    if (cache.lightsEnabled == 1 && cache.lightsLayerEnabled == 1) {
        lightsLayerId = hostif::allocateLayer(render, lightsLayerName);
        lightsLayerRequested = true;
    }
    if (cache.shadowsEnabled == 1 && cache.shadowsLayerEnabled == 1) {
        shadowsLayerId = hostif::allocateLayer(render, shadowsLayerName);
        shadowsLayerRequested = true;
    }
}

int32_t GlareVideoPost::GetRenderInfo(sdk::BaseNode*) { return 0; }

int32_t GlareVideoPost::Execute(sdk::BaseNode* node, const sdk::ExecuteRecord& record)
{
    if (record.stage == HX_STAGE_SEQUENCE && record.open)
        startSequence(node, record.render);
    else if (record.stage == HX_STAGE_FRAME && !record.open)
        processFrame(node, record.render);
    else if (record.stage == HX_STAGE_SEQUENCE)
        endSequence();
    return 0;
}

bool GlareVideoPost::RenderEngineCheck(sdk::BaseNode*, int32_t) { return true; }

void GlareVideoPost::startSequence(sdk::BaseNode* node, sdk::Render* render)
{
    rendering = 1;
    double width = 0.0;
    double height = 0.0;
    hostif::outputSize(render, width, height);
    fillParameterCache(node);
    renderShadowPlanes = cache.shadowsEnabled != 0;
    // The engine itself refuses a size whose planes it cannot index.
    renderEngine.init(frameSize(width), frameSize(height), cache.shadowsEnabled);
}

void GlareVideoPost::processFrame(sdk::BaseNode* node, sdk::Render* render)
{
    fillParameterCache(node);
    // Shadows switched on after the sequence started find no shadow planes in
    // the engine: such frames are processed as if shadows were off.
    const int32_t shadows = renderShadowPlanes ? cache.shadowsEnabled : 0;
    if (cache.lightsEnabled == 0 && shadows == 0)
        return;
    hostif::RenderBuffer* rgba = hostif::rgbaBuffer(render);
    if (!rgba)
        return;
    copyCacheToParams(renderEngine);
    renderEngine.getParams().shadowsEnabled = shadows;

    renderEngine.setData(rgba);
    if (cache.discEnabled) {
        renderEngine.buildDiscKernel();
        renderEngine.discPass();
    }
    if (cache.lightsEnabled) {
        renderEngine.buildLightsKernel();
        renderEngine.lightsPass();
        if (cache.lightsLayerEnabled && lightsLayerRequested)
            renderEngine.getLights(hostif::layerBuffer(render, lightsLayerId));
    }
    if (shadows) {
        renderEngine.buildShadowsKernel();
        renderEngine.shadowsPass();
        if (cache.shadowsLayerEnabled && shadowsLayerRequested)
            renderEngine.getShadows(hostif::layerBuffer(render, shadowsLayerId));
    }
    renderEngine.combine();
    renderEngine.getResult(rgba);
}

void GlareVideoPost::endSequence()
{
    renderEngine.releaseAll();
    // The layers were requested for this render only.
    lightsLayerRequested = false;
    shadowsLayerRequested = false;
    rendering = 0;
}

// ---- preview -------------------------------------------------------------------

void GlareVideoPost::setCurrentNode(GlareVideoPost* node) { currentNode = node; }

GlareVideoPost* GlareVideoPost::getCurrentNode() { return currentNode; }

void GlareVideoPost::setPreviewImage(PreviewImage* area)
{
    previewImage = area;
    if (!area || area->linkedNode == this)
        return;
    if (area->linkedNode)
        area->linkedNode->forgetPreviewImage(area);
    area->linkedNode = this;
    area->nextShown = shownAreas;
    shownAreas = area;
}

void GlareVideoPost::forgetPreviewImage(PreviewImage* area)
{
    if (previewImage == area)
        previewImage = nullptr;
    for (PreviewImage** link = &shownAreas; *link != nullptr; link = &(*link)->nextShown) {
        if (*link == area) {
            *link = area->nextShown;
            break;
        }
    }
    area->linkedNode = nullptr;
    area->nextShown = nullptr;
}

int32_t GlareVideoPost::previewDrawMode() const
{
    const bool effect = cache.lightsEnabled == 1 || cache.shadowsEnabled == 1;
    return cache.previewEnabled == 1 && effect ? drawNormal : drawDisabled;
}

void GlareVideoPost::pointPreviewImage()
{
    if (!previewImage)
        return;
    if (!previewUsable)
        previewImage->setBitmap(nullptr);
    else if (cache.previewEnabled == 0 || cache.previewMode == VP_GLARE_PREVIEW_MODE_ORIGINAL)
        previewImage->setBitmap(sampleBitmap);
    else
        previewImage->setBitmap(processedBitmap);
}

void GlareVideoPost::redrawPreviewImage()
{
    if (previewImage)
        hostif::redrawNow(*previewImage);
}

void GlareVideoPost::renderPreview()
{
    // Without the sample picture there is nothing to render from or into.
    if (!previewUsable)
        return;
    copyCacheToParams(previewEngine);
    previewEngine.setData(sampleBitmap);
    if (cache.discEnabled) {
        previewEngine.buildDiscKernel();
        previewEngine.discPass();
    }
    if (cache.lightsEnabled) {
        previewEngine.buildLightsKernel();
        previewEngine.lightsPass();
    }
    if (cache.shadowsEnabled) {
        previewEngine.buildShadowsKernel();
        previewEngine.shadowsPass();
    }
    previewEngine.combine();
    switch (cache.previewMode) {
    case VP_GLARE_PREVIEW_MODE_RESULT:
        previewEngine.getResult(processedBitmap);
        break;
    case VP_GLARE_PREVIEW_MODE_LIGHTS:
        previewEngine.getLights(processedBitmap);
        break;
    case VP_GLARE_PREVIEW_MODE_SHADOWS:
        previewEngine.getShadows(processedBitmap);
        break;
    default:
        break;
    }
}

bool GlareVideoPost::refreshPreview()
{
    if (cache.previewMode == VP_GLARE_PREVIEW_MODE_ORIGINAL || cache.previewEnabled == 0)
        return false;
    renderPreview();
    redrawPreviewImage();
    return true;
}
