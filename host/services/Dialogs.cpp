/*
 * Keeps the dialogs and user areas that plug-ins build, and draws the areas into float RGBA
 * canvases in memory. A dialog owns its gadgets; a user area is separate, and the two are linked
 * by a pointer on each side that must be set and cleared together. layoutUserArea sizes the
 * canvas, after which drawUserArea calls the plug-in's draw hook, which paints through
 * userAreaDrawBitmap. The canvas has to be laid out first, since an area of zero width or height
 * is not drawn.
 */
#include "host/services/Dialogs.h"

#include "host/services/Bitmaps.h"
#include "host/services/Guard.h"
#include "host/services/Registration.h"
#include "host/services/ServiceTable.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// Copies no more bytes than both sides have. If a plug-in's table is 40 bytes and Table is 48, the
// first 40 are taken and the last 8 stay as Table{} made them. A null table, or one too small to
// hold its own size field, gives the plain Table{}.
template <typename Table> void copyHooks(const Table* from, Table& to)
{
    to = Table{};
    if (from != nullptr && from->size >= static_cast<int32_t>(sizeof(int32_t))) {
        std::memcpy(&to, from, std::min(static_cast<size_t>(from->size), sizeof(Table)));
        to.size = static_cast<int32_t>(sizeof(Table));
    }
}

// Clears both ends of the link, so neither side keeps a pointer to the other.
void detach(HxUserArea& area)
{
    if (area.gadget != nullptr) {
        area.gadget->area = nullptr;
        area.gadget = nullptr;
    }
}

HxGadget* findGadget(HxDialog& dialog, const HxGadgetRef& ref)
{
    // A given handle wins over the id. It is only compared with this dialog's gadgets and never
    // followed, so a foreign one is simply not found. With duplicate ids the first gadget added is
    // taken.
    for (const auto& gadget : dialog.gadgets)
        if (ref.handle != nullptr ? gadget.get() == ref.handle : gadget->id == ref.id)
            return gadget.get();
    return nullptr;
}

// A settings container or a custom GUI plug-in may be left out (null); one
// that is given must be alive.
HxDialog* dialogCreate(const HxDialogHooks* hooks, void* self, const HxContainer* settings, HxCustomGuiPlugin* plugin)
{
    if ((settings && !live(settings)) || (plugin && !live(plugin)))
        return nullptr;
    auto dialog = std::make_unique<HxDialog>();
    copyHooks(hooks, dialog->hooks);
    dialog->self = self;
    // The entries are copied, so the dialog does not depend on the caller's container afterwards.
    if (settings)
        dialog->settings.entries = settings->entries;
    dialog->plugin = plugin;
    return dialog.release();
}

void dialogDestroy(HxDialog** dialog)
{
    if (dialog != nullptr && isLiveDialog(*dialog)) {
        destroyDialog(*dialog);
        *dialog = nullptr;
    }
}

int32_t dialogGroupBegin(HxDialog* dialog, int32_t id, int32_t flags, int32_t columns, int32_t rows,
                         const HxString* title, int32_t groupFlags, int32_t, int32_t)
{
    if (!isLiveDialog(dialog) || (title && !live(title)))
        return 0;
    // The depth is stored before the counter rises: an outermost group gets 0, a group inside it
    // 1.
    dialog->groups.push_back(
        DialogGroup{id, flags, columns, rows, title ? title->text : std::string(), groupFlags, dialog->openGroups});
    ++dialog->openGroups;
    return 1;
}

int32_t dialogGroupEnd(HxDialog* dialog)
{
    if (!isLiveDialog(dialog))
        return 0;
    // An end without a begin marks the layout as unbalanced and leaves the counter at 0 instead of
    // letting it go negative.
    if (dialog->openGroups == 0) {
        dialog->layoutBalanced = false;
        return 0;
    }
    --dialog->openGroups;
    return 1;
}

// The id of the innermost group still open, 0 at the top.
int32_t openGroupId(const HxDialog& dialog)
{
    // Searches from the newest group back, since closed groups stay in the list. After begin A,
    // begin B and one end, openGroups is 1: B has depth 1 and is skipped, A has depth 0 and is
    // found. With no group open the depth sought is -1, which matches nothing.
    for (auto it = dialog.groups.rbegin(); it != dialog.groups.rend(); ++it)
        if (it->depth == dialog.openGroups - 1)
            return it->id;
    return 0;
}

HxGadget* dialogAddUserArea(HxDialog* dialog, int32_t id, int32_t flags, int32_t initialWidth, int32_t initialHeight)
{
    if (!isLiveDialog(dialog))
        return nullptr;
    auto gadget = std::make_unique<HxGadget>();
    gadget->id = id;
    gadget->flags = flags;
    gadget->initialWidth = std::max(initialWidth, 0);
    gadget->initialHeight = std::max(initialHeight, 0);
    gadget->group = openGroupId(*dialog);
    gadget->dialog = dialog;
    dialog->gadgets.push_back(std::move(gadget));
    // The gadget lives on the heap behind a unique_ptr, so this pointer stays valid as the list
    // grows.
    return dialog->gadgets.back().get();
}

int32_t dialogAttachUserArea(HxDialog* dialog, HxGadgetRef ref, HxUserArea* area, int32_t userAreaFlags)
{
    if (!isLiveDialog(dialog) || !isLiveUserArea(area))
        return 0;
    HxGadget* gadget = findGadget(*dialog, ref);
    if (gadget == nullptr)
        return 0;
    // Both old links are undone before the new one is made: the area leaves its former gadget, and
    // the gadget's former area forgets it. Otherwise two gadgets could claim one area.
    detach(*area);
    if (gadget->area != nullptr)
        gadget->area->gadget = nullptr;
    gadget->area = area;
    gadget->areaFlags = userAreaFlags;
    area->gadget = gadget;
    return 1;
}

HxUserArea* userAreaCreate(const HxUserAreaHooks* hooks, void* self)
{
    auto area = std::make_unique<HxUserArea>();
    copyHooks(hooks, area->hooks);
    area->self = self;
    return area.release();
}

void userAreaDestroy(HxUserArea** area)
{
    if (area == nullptr || !isLiveUserArea(*area))
        return;
    // Must precede the delete, or the gadget would keep a pointer to freed memory.
    detach(**area);
    delete *area;
    *area = nullptr;
}

// Nearest source pixel for each destination pixel; with equal sizes this is
// a plain copy. Destination pixels outside the canvas and those whose source
// lies outside the bitmap are left as they are.
void drawBitmap(Canvas& canvas, const image::Image& picture, const BitmapDraw& d)
{
    // The destination sizes are divisors below, and the copy reads three floats per pixel, so
    // these checks have to come first.
    if (d.destWidth <= 0 || d.destHeight <= 0 || d.srcWidth <= 0 || d.srcHeight <= 0 || picture.channels < 3 ||
        picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * picture.channels)
        return;
    const int32_t x0 = std::max(d.destX, 0);
    const int32_t y0 = std::max(d.destY, 0);
    // Added in 64 bits, because destX plus destWidth can exceed an int32_t before the canvas edge
    // cuts it down.
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{d.destX} + d.destWidth, canvas.width));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{d.destY} + d.destHeight, canvas.height));
    const bool dimmed = d.mode == kDrawDisabled;
    const int channels = picture.channels;
    for (int32_t y = y0; y < y1; ++y) {
        // The offset counts from destY and not from the clipped y0, so a partly hidden picture
        // keeps its alignment. Drawing 2 source rows over 4 destination rows picks rows 0, 0, 1,
        // 1.
        const int64_t v = d.srcY + (int64_t{y - d.destY} * d.srcHeight) / d.destHeight;
        if (v < 0 || v >= picture.height)
            continue;
        for (int32_t x = x0; x < x1; ++x) {
            const int64_t u = d.srcX + (int64_t{x - d.destX} * d.srcWidth) / d.destWidth;
            if (u < 0 || u >= picture.width)
                continue;
            const float* from = &picture.pixels[(static_cast<size_t>(v) * picture.width + u) * channels];
            float* to = &canvas.pixels[(static_cast<size_t>(y) * canvas.width + x) * 4];
            // Dimming squeezes each colour towards the middle: 0 becomes 0.25 and 1 becomes 0.75.
            // Alpha is not dimmed.
            for (int c = 0; c < 3; ++c)
                to[c] = dimmed ? 0.5f * from[c] + 0.25f : from[c];
            to[3] = channels > 3 ? from[3] : 1.0f;
        }
    }
}

void userAreaDrawBitmap(HxUserArea* area, HxBitmap* bitmap, int32_t destX, int32_t destY, int32_t destWidth,
                        int32_t destHeight, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                        int32_t mode)
{
    if (!isLiveUserArea(area) || !live(bitmap))
        return;
    const BitmapDraw draw{bitmap, destX, destY, destWidth, destHeight, srcX, srcY, srcWidth, srcHeight, mode};
    // Recorded before drawing, so a call that ends up changing no pixel is listed too.
    area->draws.push_back(draw);
    drawBitmap(area->canvas, bitmap->image, draw);
}

void userAreaRedraw(HxUserArea* area, int32_t)
{
    if (isLiveUserArea(area))
        drawUserArea(*area);
}

} // namespace

void Canvas::resize(int32_t w, int32_t h)
{
    width = std::max(w, 0);
    height = std::max(h, 0);
    // Old pixels are not kept: assign overwrites them all with zero.
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0.0f);
}

void Canvas::clear() { std::fill(pixels.begin(), pixels.end(), 0.0f); }

bool isLiveDialog(const HxDialog* dialog) { return live(dialog); }

bool isLiveUserArea(const HxUserArea* area) { return live(area); }

// The hooks run in a fixed order: both init hooks come before the size question, and sized comes
// last, when the canvas already has its final size.
void layoutUserArea(HxUserArea& area)
{
    if (area.hooks.init != nullptr)
        area.hooks.init(area.self);
    if (area.hooks.initValues != nullptr)
        area.hooks.initValues(area.self);
    int32_t width = area.gadget != nullptr ? area.gadget->initialWidth : 0;
    int32_t height = area.gadget != nullptr ? area.gadget->initialHeight : 0;
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    // The minimum counts only when the hook answers non-zero, and it can only enlarge: a 100 x 50
    // gadget with a minimum of 200 x 20 gives 200 x 50.
    if (area.hooks.getMinSize != nullptr && area.hooks.getMinSize(area.self, &minWidth, &minHeight) != 0) {
        width = std::max(width, minWidth);
        height = std::max(height, minHeight);
    }
    area.canvas.resize(width, height);
    if (area.hooks.sized != nullptr)
        area.hooks.sized(area.self, area.canvas.width, area.canvas.height);
}

void drawUserArea(HxUserArea& area)
{
    // The drawing flag stops recursion: a plug-in that asks for a redraw from inside its draw hook
    // returns here, with the canvas and draw list of the running pass intact.
    if (area.drawing || area.canvas.width == 0 || area.canvas.height == 0)
        return;
    area.canvas.clear();
    area.draws.clear();
    area.drawing = true;
    if (area.hooks.drawMsg != nullptr) {
        const HxContainer message;
        area.hooks.drawMsg(area.self, 0, 0, area.canvas.width, area.canvas.height, &message);
    }
    area.drawing = false;
    ++area.drawCount;
}

void destroyDialog(HxDialog* dialog)
{
    if (!live(dialog))
        return;
    // The gadgets die with the dialog but attached areas live on, so each area must drop its
    // gadget pointer first.
    for (const auto& gadget : dialog->gadgets)
        if (gadget->area != nullptr)
            gadget->area->gadget = nullptr;
    delete dialog;
}

void fillDialogServices(HxHostServices& table)
{
    table.dialogCreate = guarded<dialogCreate>;
    table.dialogDestroy = guarded<dialogDestroy>;
    table.dialogGroupBegin = guarded<dialogGroupBegin>;
    table.dialogAddUserArea = guarded<dialogAddUserArea>;
    table.dialogAttachUserArea = guarded<dialogAttachUserArea>;
    table.dialogGroupEnd = guarded<dialogGroupEnd>;
    table.userAreaCreate = guarded<userAreaCreate>;
    table.userAreaDestroy = guarded<userAreaDestroy>;
    table.userAreaDrawBitmap = guarded<userAreaDrawBitmap>;
    table.userAreaRedraw = guarded<userAreaRedraw>;
}

} // namespace host
