// The plug-in's one summary of the host operations it relies on. Plug-in code
// reaches the host through these functions and the SDK layer's types only.
#pragma once

#include "sdk/BaseData.h"
#include "sdk/Bitmap.h"
#include "sdk/Container.h"
#include "sdk/CustomGuiData.h"
#include "sdk/FileName.h"
#include "sdk/GeUserArea.h"
#include "sdk/HostString.h"
#include "sdk/Memory.h"
#include "sdk/Node.h"
#include "sdk/NodeData.h"
#include "sdk/Plugin.h"
#include "sdk/RenderBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace hostif {

using sdk::Bitmap;
using sdk::RenderBuffer;

// ---- memory: zero-filled, tagged with the requesting source file ----------

inline void* allocate(std::size_t bytes, int32_t line, const char* tag) { return sdk::memAlloc(bytes, line, tag); }

// An array of `count` zero-filled T; null when the host cannot serve it or
// when the byte count would overflow.
template <typename T> T* allocateArray(std::size_t count, int32_t line, const char* tag)
{
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    return static_cast<T*>(sdk::memAlloc(count * sizeof(T), line, tag));
}

// Gives the block back and clears the holder; a null holder is left alone.
template <typename T> void release(T*& block)
{
    if (block)
        sdk::memFree(block);
}

// ---- render buffers: one row at a time, 32-bit floats ----------------------

// Channels per pixel (selector 3).
int32_t channelCount(RenderBuffer* buffer);
// Reads `count` pixels of `row` from x 0, bit depth 32, dithering 1.
void readLine(RenderBuffer* buffer, int32_t row, int32_t count, float* line);
// Writes `count` pixels of `row` from x 0, bit depth 32, dithering 1.
void writeLine(RenderBuffer* buffer, int32_t row, int32_t count, const float* line);

// ---- bitmaps as buffers ------------------------------------------------------

// A buffer view of the bitmap, or null; give it back with releaseWrapper.
RenderBuffer* wrapBitmap(Bitmap* bitmap);
void releaseWrapper(RenderBuffer*& wrapper);

// ---- objects the host holds (nodes, custom GUI objects, dialogs) -----------

// Host allocation of one T, tagged (tag, line), constructed in place; null
// when the host gives no memory.
using sdk::newHostObject;
// The object's virtual destructor, then host release of its block.
using sdk::deleteHostObject;

// ---- strings and console -----------------------------------------------------

using sdk::HostString;

// Appends `tail` at the end of `text` (insert at the length, all of `tail`).
void appendString(HostString& text, const HostString& tail);
// One console line: a host string made empty, set from the text, printed
// and released.
void printLine(const char* text);

// ---- settings containers and parameters ----------------------------------

using sdk::BaseNode;
using sdk::Container;
using sdk::DescId;
using sdk::Value;
using sdk::ValueRef;

// Parameter read (node, {id, 0, 0}, value, flags 0): through the host's
// parameter access, and so through the node's own hooks.
void readParameter(BaseNode* node, int32_t id, Value& value);
// The parameter id a host request is about.
int32_t firstLevel(const DescId& id);

// ---- render --------------------------------------------------------------------

using sdk::Render;

// Output width and height as the render settings hold them (real ids 5008
// and 5009, 0.0 when absent), read from a copy that is released again.
void outputSize(Render* render, double& width, double& height);
// The frame's RGBA image (class 1, id -1), or null.
RenderBuffer* rgbaBuffer(Render* render);
// The named layer `id` (class 111), or null.
RenderBuffer* layerBuffer(Render* render, int32_t id);
// Requests the named layer (class 111, bit depth 32, visible); answers its id.
int32_t allocateLayer(Render* render, const char* name);

// ---- bitmaps ---------------------------------------------------------------------

Bitmap* allocateBitmap();
// Loads the first picture of the file (frame -1); true when it loaded.
bool loadBitmap(Bitmap* bitmap, const sdk::FileName& file);
// Frees the bitmap and clears the holder; a null holder is left alone.
void releaseBitmap(Bitmap*& bitmap);
// True when the bitmap holds a picture of exactly width x height; a host that
// cannot tell a size is taken at its word that the load worked.
bool bitmapHasSize(Bitmap* bitmap, int32_t width, int32_t height);

// ---- files and resources -----------------------------------------------------

using sdk::FileName;

// The folder of the plug-in file; empty when the path could not be kept.
FileName pluginDirectory();
HostString fileNameToText(const FileName& file);
FileName textToFileName(const HostString& text);
// Resource string `id`; empty while the resources are not loaded.
HostString resourceString(int32_t id);
// Loads the plug-in's resources on the first request; later ones answer the first result.
bool initResources();
void releaseResources();

// ---- registration ----------------------------------------------------------------

using sdk::customGuiLookup;
using sdk::installCustomGuiLibrary;
using sdk::registerCustomGuiPlugin;
using sdk::registerVideoPostPlugin;

// ---- user areas ------------------------------------------------------------------

// User area redraw, not threaded: the area draws at once.
void redrawNow(sdk::GeUserArea& area);

} // namespace hostif
