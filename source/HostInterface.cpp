#include "HostInterface.h"

namespace hostif {

namespace {
constexpr int32_t pixelSelector = HX_CHANNEL_SELECTOR_PIXEL;
constexpr int32_t floatBitDepth = 32;
constexpr int32_t dithering = 1;
} // namespace

int32_t channelCount(RenderBuffer* buffer) { return buffer->channelCount(pixelSelector); }

void readLine(RenderBuffer* buffer, int32_t row, int32_t count, float* line)
{
    buffer->getLine(0, row, count, line, floatBitDepth, dithering);
}

void writeLine(RenderBuffer* buffer, int32_t row, int32_t count, const float* line)
{
    buffer->setLine(0, row, count, line, floatBitDepth, dithering);
}

RenderBuffer* wrapBitmap(Bitmap* bitmap) { return Bitmap::lineWrapper(bitmap); }

void releaseWrapper(RenderBuffer*& wrapper) { Bitmap::releaseLineWrapper(wrapper); }

void appendString(HostString& text, const HostString& tail) { text.insert(text.length(), tail, -1, -1); }

void printLine(const char* text)
{
    HostString line(text);
    sdk::consolePrint(line);
}

void readParameter(BaseNode* node, int32_t id, Value& value) { node->readParameter(DescId(id), value, 0); }

int32_t firstLevel(const DescId& id) { return id.firstLevel(); }

void outputSize(Render* render, double& width, double& height)
{
    const sdk::ContainerCopy settings = render->settings();
    width = settings.getReal(HX_RENDER_SETTING_WIDTH, 0.0);
    height = settings.getReal(HX_RENDER_SETTING_HEIGHT, 0.0);
}

RenderBuffer* rgbaBuffer(Render* render) { return render->buffer(HX_BUFFER_CLASS_RGBA, HX_BUFFER_ID_RGBA); }

RenderBuffer* layerBuffer(Render* render, int32_t id) { return render->buffer(HX_BUFFER_CLASS_LAYER, id); }

int32_t allocateLayer(Render* render, const char* name)
{
    const HostString layerName(name);
    return render->allocateLayer(HX_BUFFER_CLASS_LAYER, layerName, floatBitDepth, 1);
}

Bitmap* allocateBitmap() { return Bitmap::alloc(); }

bool loadBitmap(Bitmap* bitmap, const FileName& file) { return bitmap && bitmap->load(file, -1) != 0; }

void releaseBitmap(Bitmap*& bitmap)
{
    if (bitmap)
        Bitmap::free(bitmap);
}

bool bitmapHasSize(Bitmap* bitmap, int32_t width, int32_t height)
{
    int32_t w = 0;
    int32_t h = 0;
    return bitmap && (!bitmap->size(w, h) || (w == width && h == height));
}

FileName pluginDirectory() { return sdk::pluginDirectory(); }

HostString fileNameToText(const FileName& file) { return file.toText(); }

FileName textToFileName(const HostString& text) { return FileName::fromText(text); }

HostString resourceString(int32_t id) { return sdk::resourceString(id); }

bool initResources() { return sdk::initResources(); }

void releaseResources() { sdk::releaseResources(); }

void redrawNow(sdk::GeUserArea& area) { area.redraw(false); }

} // namespace hostif
