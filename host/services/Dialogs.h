// Host dialogs, their gadgets and user areas. A user area draws into its
// own off-screen canvas: 32-bit float RGBA, rows top to bottom.
#pragma once

#include "host/services/DataTypes.h"
#include "sdk/hx_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Draw modes of userAreaDrawBitmap.
constexpr int32_t kDrawCopy = 0;
// Disabled: each of R, G, B moves halfway to mid grey, 0.5 * c + 0.25;
// alpha is copied. Any other mode draws as kDrawCopy.
constexpr int32_t kDrawDisabled = 3;

struct Canvas {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> pixels; // width * height * 4

    void resize(int32_t w, int32_t h); // cleared to transparent black
    void clear();
    const float* pixel(int32_t x, int32_t y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// One bitmap draw into an area, as asked.
struct BitmapDraw {
    const HxBitmap* bitmap = nullptr;
    int32_t destX = 0, destY = 0, destWidth = 0, destHeight = 0;
    int32_t srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
    int32_t mode = 0;
};

struct DialogGroup {
    int32_t id = 0;
    int32_t flags = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    std::string title;
    int32_t groupFlags = 0;
    int32_t depth = 0; // nesting level, 0 at the top
};

// Whether a handle is one the host handed out and has not yet destroyed.
bool isLiveDialog(const HxDialog* dialog);
bool isLiveUserArea(const HxUserArea* area);

// Runs the area's init and initValues hooks, sizes its canvas from its
// getMinSize answer (at least the gadget's initial size) and calls its sized
// hook. Drawing is left to drawUserArea.
void layoutUserArea(HxUserArea& area);
// A full draw: clears the canvas to transparent black and calls the area's
// drawMsg hook over the whole canvas (with an empty message container).
// Nothing when the canvas is empty (the area is not laid out) or the area is
// drawing already. userAreaRedraw does this at once, threaded or not.
void drawUserArea(HxUserArea& area);
// Destroys a dialog the plug-in left behind (its areas stay, detached).
void destroyDialog(HxDialog* dialog);

} // namespace host

struct HxGadget {
    int32_t id = 0;
    int32_t flags = 0;
    int32_t initialWidth = 0;
    int32_t initialHeight = 0;
    int32_t group = 0; // id of the enclosing group
    HxDialog* dialog = nullptr;
    HxUserArea* area = nullptr; // attached area, or null
    int32_t areaFlags = 0;
};

struct HxDialog : host::Registered<host::HandleKind::dialog> {
    HxDialogHooks hooks{};
    void* self = nullptr; // the plug-in's dialog object: the control's user data
    HxContainer settings;
    HxCustomGuiPlugin* plugin = nullptr;
    std::vector<host::DialogGroup> groups; // in the order begun
    std::vector<std::unique_ptr<HxGadget>> gadgets;
    int32_t openGroups = 0;
    bool layoutBalanced = true; // no group end without a begin
};

struct HxUserArea : host::Registered<host::HandleKind::userArea> {
    HxUserAreaHooks hooks{};
    void* self = nullptr;
    HxGadget* gadget = nullptr; // where it is attached, or null
    host::Canvas canvas;
    int32_t drawCount = 0;               // full draws so far
    std::vector<host::BitmapDraw> draws; // bitmap draws of the latest full draw
    bool drawing = false;
};
