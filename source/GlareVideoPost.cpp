#include "source/GlareVideoPost.h"

#include "sdk/BaseData.h"
#include "sdk/FileName.h"
#include "sdk/HostString.h"
#include "sdk/Plugin.h"
#include "source/PreviewGUI.h"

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

// Named layers: 32-bit floats, visible.
constexpr const char* lightsLayerName = "Norvane Glare Lights";
constexpr const char* shadowsLayerName = "Norvane Glare Shadows";
constexpr int32_t layerBitDepth = 32;
constexpr int32_t layerVisible = 1;

// User area redraw, not threaded: the area draws at once.
constexpr bool redrawThreaded = false;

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

// Parameter read (node, {id, 0, 0}, value, flags 0): through the host's
// parameter access, and so through the node's own hooks.
void readParameter(sdk::BaseNode* node, int32_t id, sdk::Value& value)
{
    node->readParameter(sdk::DescId(id), value, 0);
}

// Stores the value of `id` into the row's cache field, converted after the
// row's type; a colour's id picks its component.
template <typename Holder> void store(ParameterCache& cache, const GlareParameter& row, int32_t id, const Holder& value)
{
    if (row.field.colour)
        (cache.*row.field.colour)[id - row.id] = static_cast<float>(value.getReal());
    else if (row.field.real)
        cache.*row.field.real = static_cast<float>(value.getReal());
    else if (row.type == ParameterType::flag)
        cache.*row.field.integer = flag(value.getInt());
    else
        cache.*row.field.integer = value.getInt();
}

int32_t requestLayer(sdk::Render* render, const char* name)
{
    return render->allocateLayer(HX_BUFFER_CLASS_LAYER, sdk::HostString(name), layerBitDepth, layerVisible);
}

// True when the bitmap holds a picture of exactly width x height; a host that
// cannot tell a size is taken at its word that the load worked.
bool hasSize(sdk::Bitmap* bitmap, int32_t width, int32_t height)
{
    int32_t w = 0;
    int32_t h = 0;
    return bitmap && (!bitmap->size(w, h) || (w == width && h == height));
}

bool load(sdk::Bitmap* bitmap, const sdk::FileName& file) { return bitmap && bitmap->load(file, -1) != 0; }

// True unless the file's header names a size other than width x height (or
// cannot be read): such a picture is not loaded, since its header alone may
// claim gigabytes. A host that cannot tell is left to the load and hasSize.
bool fileHasSize(const sdk::FileName& file, int32_t width, int32_t height)
{
    int32_t w = 0;
    int32_t h = 0;
    return !sdk::Bitmap::fileSize(file, w, h) || (w == width && h == height);
}

void release(sdk::Bitmap*& bitmap)
{
    if (bitmap)
        sdk::Bitmap::free(bitmap);
}

} // namespace

sdk::VideoPostData* GlareVideoPost::Alloc()
{
    // The node's blocks carry line 41 in the host's ledger wherever this call
    // stands in the file.
    constexpr int32_t allocationLine = 41;
    return sdk::newHostObject<GlareVideoPost>(allocationLine, "GlareVideoPost");
}

GlareVideoPost::GlareVideoPost()
{
    sdk::HostString path = sdk::pluginDirectory().toText();
    // Without a plug-in directory the path would name the file system's root.
    const bool havePath = !path.empty();
    path.append(sdk::HostString("/res/preview.tif"));
    const sdk::FileName file = sdk::FileName::fromText(path);

    // Both loads read the same file: when the header names another size or
    // the first load fails, nothing more is read. A preview without the
    // 400 x 300 picture renders and shows nothing.
    sampleBitmap = sdk::Bitmap::alloc();
    const bool sampleLoaded = havePath && fileHasSize(file, previewWidth, previewHeight) && load(sampleBitmap, file);
    processedBitmap = sdk::Bitmap::alloc();
    const bool processedLoaded = sampleLoaded && load(processedBitmap, file);
    previewUsable = processedLoaded && hasSize(sampleBitmap, previewWidth, previewHeight) &&
                    hasSize(processedBitmap, previewWidth, previewHeight);

    previewEngine.init(previewWidth, previewHeight, 1);
}

GlareVideoPost::~GlareVideoPost()
{
    if (currentNode == this)
        currentNode = nullptr;
    release(processedBitmap);
    release(sampleBitmap);
}

// ---- parameters ------------------------------------------------------------

bool GlareVideoPost::Init(sdk::BaseNode* node)
{
    sdk::Container settings = node->container();
    for (const GlareParameter& row : glareParameters()) {
        if (!row.written)
            continue;
        if (row.type == ParameterType::flag)
            settings.setBool(row.id, row.initial != 0.0);
        else if (row.type == ParameterType::integer)
            settings.setInt(row.id, static_cast<int32_t>(row.initial));
        else
            for (int32_t id = row.id; id < row.id + row.ids(); ++id)
                settings.setReal(id, row.initial);
    }
    setCurrentNode(this);
    return true;
}

void GlareVideoPost::fillParameterCache(sdk::BaseNode* node)
{
    sdk::Value value;
    for (const GlareParameter& row : glareParameters()) {
        if (!row.hasValue())
            continue;
        for (int32_t id = row.id; id < row.id + row.ids(); ++id) {
            readParameter(node, id, value);
            store(cache, row, id, value);
        }
    }
}

void GlareVideoPost::copyCacheToParams(GlareMachine& engine) const
{
    GlareParams& params = engine.getParams();
    for (const GlareParameter& row : glareParameters()) {
        if (row.field.engineInteger)
            params.*row.field.engineInteger = cache.*row.field.integer;
        if (row.field.engineReal)
            params.*row.field.engineReal = cache.*row.field.real;
        if (row.field.engineColour)
            for (int32_t c = 0; c < colourComponents; ++c)
                (params.*row.field.engineColour)[c] = (cache.*row.field.colour)[c];
    }
}

bool GlareVideoPost::GetDEnabling(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef&, int32_t,
                                  const sdk::Container&)
{
    bool lights = false;
    bool shadows = false;
    bool disc = false;
    bool preview = false;
    {
        sdk::Value value;
        auto isOn = [&](int32_t parameter) {
            readParameter(node, parameter, value);
            return value.getInt() != 0;
        };
        lights = isOn(VP_GLARE_LIGHTS);
        shadows = isOn(VP_GLARE_SHADOWS);
        disc = isOn(VP_GLARE_LIGHTS_DISC);
        preview = isOn(VP_GLARE_PREVIEW_ENABLE);
    }
    const GlareParameter* row = findParameter(id.firstLevel());
    switch (row ? row->enabledWhen : Enabling::always) {
    case Enabling::lights:
        return lights;
    case Enabling::lightsAndDisc:
        return disc && lights;
    case Enabling::shadows:
        return shadows;
    case Enabling::anyEffect:
        return lights || shadows;
    case Enabling::previewAndAnyEffect:
        return preview && (lights || shadows);
    case Enabling::always:
        break;
    }
    return true;
}

bool GlareVideoPost::GetDParameter(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef& value, int32_t&)
{
    if (rendering == 0 && id.firstLevel() == VP_GLARE_PREVIEW_MODE && value.getInt() == 0) {
        cache.previewMode = node->container().getInt(VP_GLARE_PREVIEW_MODE, 0);
        pointPreviewImage();
    }
    return true;
}

bool GlareVideoPost::SetDParameter(sdk::BaseNode* node, const sdk::DescId& id, const sdk::ValueRef& value, int32_t&)
{
    fillParameterCache(node);
    pointPreviewImage();
    const GlareParameter* row = findParameter(id.firstLevel());
    if (!row || row->onChange == Change::readAtRender)
        return true;
    store(cache, *row, id.firstLevel(), value);
    switch (row->onChange) {
    case Change::refreshPreview:
        refreshPreview();
        break;
    case Change::switchPreview:
        pointPreviewImage();
        if (cache.previewEnabled == 0)
            redrawPreviewImage();
        else if (cache.previewMode != VP_GLARE_PREVIEW_MODE_ORIGINAL) {
            renderPreview();
            redrawPreviewImage();
        }
        break;
    case Change::switchMode:
        pointPreviewImage();
        if (cache.previewMode != VP_GLARE_PREVIEW_MODE_ORIGINAL && cache.previewEnabled == 1)
            renderPreview();
        redrawPreviewImage();
        break;
    case Change::readAtRender:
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
        lightsLayerId = requestLayer(render, lightsLayerName);
        lightsLayerRequested = true;
    }
    if (cache.shadowsEnabled == 1 && cache.shadowsLayerEnabled == 1) {
        shadowsLayerId = requestLayer(render, shadowsLayerName);
        shadowsLayerRequested = true;
    }
}

int32_t GlareVideoPost::GetRenderInfo(sdk::BaseNode*) { return 0; }

int32_t GlareVideoPost::Execute(sdk::BaseNode* node, const sdk::ExecuteRecord& record)
{
    if (record.stage == HX_STAGE_SEQUENCE && record.open)
        startSequence(node, record.render);
    else if (record.stage == HX_STAGE_FRAME && !record.open)
        return processFrame(node, record.render) ? HX_EXECUTE_OK : HX_EXECUTE_OUT_OF_MEMORY;
    else if (record.stage == HX_STAGE_SEQUENCE)
        endSequence();
    return HX_EXECUTE_OK;
}

bool GlareVideoPost::RenderEngineCheck(sdk::BaseNode*, int32_t) { return true; }

void GlareVideoPost::startSequence(sdk::BaseNode* node, sdk::Render* render)
{
    rendering = 1;
    double width = 0.0;
    double height = 0.0;
    {
        const sdk::ContainerCopy settings = render->settings();
        width = settings.getReal(HX_RENDER_SETTING_WIDTH, 0.0);
        height = settings.getReal(HX_RENDER_SETTING_HEIGHT, 0.0);
    }
    fillParameterCache(node);
    renderShadowPlanes = cache.shadowsEnabled != 0;
    // The engine itself refuses a size whose planes it cannot index.
    renderEngine.clearAllocationFailure();
    renderEngine.init(frameSize(width), frameSize(height), cache.shadowsEnabled);
    renderSized = !renderEngine.allocationFailed();
}

bool GlareVideoPost::processFrame(sdk::BaseNode* node, sdk::Render* render)
{
    fillParameterCache(node);
    // Shadows switched on after the sequence started find no shadow planes in
    // the engine: such frames are processed as if shadows were off.
    const int32_t shadows = renderShadowPlanes ? cache.shadowsEnabled : 0;
    if (cache.lightsEnabled == 0 && shadows == 0)
        return true;
    sdk::RenderBuffer* rgba = render->buffer(HX_BUFFER_CLASS_RGBA, HX_BUFFER_ID_RGBA);
    if (!rgba)
        return true;
    if (!renderSized)
        return false;
    renderEngine.clearAllocationFailure();
    copyCacheToParams(renderEngine);
    renderEngine.getParams().shadowsEnabled = shadows;
    renderEngine.setData(rgba);
    runPasses(renderEngine, shadows, render);
    renderEngine.getResult(rgba);
    return !renderEngine.allocationFailed();
}

void GlareVideoPost::runPasses(GlareMachine& engine, int32_t shadows, sdk::Render* render)
{
    if (cache.discEnabled) {
        engine.buildDiscKernel();
        engine.discPass();
    }
    if (cache.lightsEnabled) {
        engine.buildLightsKernel();
        engine.lightsPass();
        if (render && cache.lightsLayerEnabled && lightsLayerRequested)
            engine.getLights(render->buffer(HX_BUFFER_CLASS_LAYER, lightsLayerId));
    }
    if (shadows) {
        engine.buildShadowsKernel();
        engine.shadowsPass();
        if (render && cache.shadowsLayerEnabled && shadowsLayerRequested)
            engine.getShadows(render->buffer(HX_BUFFER_CLASS_LAYER, shadowsLayerId));
    }
    engine.combine();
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

void GlareVideoPost::setPreviewImage(PreviewImage* area) { previewImage.link(area); }

int32_t GlareVideoPost::previewDrawMode() const
{
    const bool effect = cache.lightsEnabled == 1 || cache.shadowsEnabled == 1;
    return cache.previewEnabled == 1 && effect ? drawNormal : drawDisabled;
}

void GlareVideoPost::pointPreviewImage()
{
    PreviewImage* area = previewImage.latest();
    if (!area)
        return;
    if (!previewUsable)
        area->setBitmap(nullptr);
    else if (cache.previewEnabled == 0 || cache.previewMode == VP_GLARE_PREVIEW_MODE_ORIGINAL)
        area->setBitmap(sampleBitmap);
    else
        area->setBitmap(processedBitmap);
}

void GlareVideoPost::redrawPreviewImage()
{
    if (PreviewImage* area = previewImage.latest())
        area->redraw(redrawThreaded);
}

void GlareVideoPost::renderPreview()
{
    // Without the sample picture there is nothing to render from or into.
    if (!previewUsable)
        return;
    previewEngine.clearAllocationFailure();
    copyCacheToParams(previewEngine);
    previewEngine.setData(sampleBitmap);
    runPasses(previewEngine, cache.shadowsEnabled, nullptr);
    // A run short of memory holds no result: the bitmap keeps the last
    // preview rendered in full.
    if (previewEngine.allocationFailed())
        return;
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
