/*
 * Checks the host's dialog and drawing-area services through the service table. The fixture builds
 * a 2 x 2 bitmap, a dialog and an area with a 3 x 2 minimum, then attaches the area and lays it
 * out. A test draws by storing a callback in Area and asking for a redraw, which reaches the
 * callback through the drawMsg hook; pixel then reads the canvas.
 */
#include "host/services/Bitmaps.h"
#include "host/services/Dialogs.h"
#include "host/services/ServiceTable.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A drawing area whose drawMsg runs what the test sets.
struct Area {
    std::function<void(HxUserArea*)> draw;
    HxUserArea* handle = nullptr;
    int32_t sizedWidth = 0;
    int32_t sizedHeight = 0;
    int32_t minWidth = 3;
    int32_t minHeight = 2;
};

HxUserAreaHooks areaHooks()
{
    // Zeroed first, so a hook that is not set here is null.
    HxUserAreaHooks h{};
    h.size = static_cast<int32_t>(sizeof(HxUserAreaHooks));
    h.getMinSize = [](void* self, int32_t* w, int32_t* h) -> int32_t {
        *w = static_cast<Area*>(self)->minWidth;
        *h = static_cast<Area*>(self)->minHeight;
        return 1;
    };
    h.sized = [](void* self, int32_t w, int32_t h) {
        static_cast<Area*>(self)->sizedWidth = w;
        static_cast<Area*>(self)->sizedHeight = h;
    };
    h.drawMsg = [](void* self, int32_t, int32_t, int32_t, int32_t, const HxContainer*) {
        Area* area = static_cast<Area*>(self);
        if (area->draw) {
            area->draw(area->handle);
        }
    };
    return h;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bitmap = host::newBitmap(2, 2);
        // Pixel (x, y) holds R = 0.1 + x, G = 0.2 + y, B = 0.8, A = 0.6.
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                // Pixels lie row by row with four floats each, so pixel (1, 1) starts at float 12.
                float* p = &bitmap->image.pixels[(y * 2 + x) * 4];
                p[0] = 0.1f + x;
                p[1] = 0.2f + y;
                p[2] = 0.8f;
                p[3] = 0.6f;
            }
        }
        dialog = s->dialogCreate(nullptr, nullptr, nullptr, nullptr);
        const HxUserAreaHooks hooks = areaHooks();
        area.handle = s->userAreaCreate(&hooks, &area);
        HxGadget* gadget = s->dialogAddUserArea(dialog, 12, 0, 2, 1);
        ASSERT_EQ(s->dialogAttachUserArea(dialog, HxGadgetRef{-1, gadget}, area.handle, 4), 1);
        // Gives the area its canvas size; without a layout a redraw does not reach the callback,
        // as the loose area further down shows.
        host::layoutUserArea(*area.handle);
    }
    void TearDown() override
    {
        // The area goes before its dialog here; the opposite order has a test of its own.
        s->userAreaDestroy(&area.handle);
        s->dialogDestroy(&dialog);
        host::deleteBitmap(bitmap);
    }

    void drawWith(int32_t destX, int32_t destY, int32_t destW, int32_t destH, int32_t srcX, int32_t srcY, int32_t srcW,
                  int32_t srcH, int32_t mode)
    {
        // Captured by copy because the callback stays in area.draw after this function has
        // returned. The bitmap is reached through the fixture when the draw runs.
        area.draw = [=](HxUserArea* a) {
            s->userAreaDrawBitmap(a, bitmap, destX, destY, destW, destH, srcX, srcY, srcW, srcH, mode);
        };
        s->userAreaRedraw(area.handle, 0);
    }

    std::vector<float> pixel(int32_t x, int32_t y) const
    {
        const float* p = area.handle->canvas.pixel(x, y);
        return {p[0], p[1], p[2], p[3]};
    }

    const HxHostServices* s = host::serviceTable();
    HxBitmap* bitmap = nullptr;
    HxDialog* dialog = nullptr;
    Area area;
};

const std::vector<float> transparent{0.0f, 0.0f, 0.0f, 0.0f};

// The gadget asks for 2 x 1 and the area for at least 3 x 2, so the area's minimum decides the
// canvas, and the sized hook must be told the same numbers.
TEST_F(DialogTest, TheAreaIsSizedFromItsMinimumAndTheGadget)
{
    EXPECT_EQ(area.handle->canvas.width, 3);
    EXPECT_EQ(area.handle->canvas.height, 2);
    EXPECT_EQ(area.sizedWidth, 3);
    EXPECT_EQ(area.sizedHeight, 2);
}

TEST_F(DialogTest, ModeZeroCopiesThePixels)
{
    drawWith(0, 0, 2, 2, 0, 0, 2, 2, host::kDrawCopy);
    EXPECT_EQ(pixel(0, 0), (std::vector<float>{0.1f, 0.2f, 0.8f, 0.6f}));
    EXPECT_EQ(pixel(1, 1), (std::vector<float>{1.1f, 1.2f, 0.8f, 0.6f}));
    // The bitmap is two pixels wide and the canvas three, so the last column stays empty.
    EXPECT_EQ(pixel(2, 0), transparent);
    ASSERT_EQ(area.handle->draws.size(), 1u);
    EXPECT_EQ(area.handle->draws[0].mode, 0);
    EXPECT_EQ(area.handle->draws[0].srcWidth, 2);
    EXPECT_EQ(area.handle->drawCount, 1);
}

TEST_F(DialogTest, ModeThreeDrawsHalfwayToMidGrey)
{
    drawWith(1, 0, 2, 2, 0, 0, 2, 2, host::kDrawDisabled);
    EXPECT_EQ(pixel(0, 0), transparent);
    // Drawing at x 1 moves bitmap pixel (0, 0) here. Each colour is halved and raised by 0.25, so
    // red goes from 0.1 to 0.3, while alpha keeps its 0.6.
    EXPECT_EQ(pixel(1, 0), (std::vector<float>{0.5f * 0.1f + 0.25f, 0.5f * 0.2f + 0.25f, 0.5f * 0.8f + 0.25f, 0.6f}));
    // This is bitmap pixel (1, 1): red 1.1 becomes 0.8, so the input is not cut to 1 before the
    // mix.
    EXPECT_EQ(pixel(2, 1), (std::vector<float>{0.5f * 1.1f + 0.25f, 0.5f * 1.2f + 0.25f, 0.65f, 0.6f}));
}

TEST_F(DialogTest, EachFullDrawStartsFromTransparentBlack)
{
    drawWith(0, 0, 3, 2, 0, 0, 2, 2, host::kDrawCopy);
    EXPECT_NE(pixel(2, 1), transparent);
    // Covers a single pixel, so the far corner filled by the first draw can only be transparent
    // again if the canvas was cleared in between.
    drawWith(0, 0, 1, 1, 0, 0, 1, 1, host::kDrawCopy);
    EXPECT_NE(pixel(0, 0), transparent);
    EXPECT_EQ(pixel(2, 1), transparent);
    // The list holds the draws of the latest redraw only, whereas drawCount keeps adding up.
    EXPECT_EQ(area.handle->draws.size(), 1u);
    EXPECT_EQ(area.handle->drawCount, 2);
}

TEST_F(DialogTest, RectanglesAreClippedAndScaledToTheNearestPixel)
{
    // Destination partly left of the canvas: only its visible part is drawn.
    drawWith(-1, 0, 2, 2, 0, 0, 2, 2, host::kDrawCopy);
    // The destination starts at x -1, so canvas column 0 is its second column and shows bitmap
    // column 1, with red 1.1.
    EXPECT_EQ(pixel(0, 0)[0], 1.1f);
    EXPECT_EQ(pixel(1, 0), transparent);
    // A source reaching past the bitmap leaves those pixels undrawn.
    drawWith(0, 0, 3, 1, 1, 0, 3, 1, host::kDrawCopy);
    // The source starts at x 1 at the same scale: canvas column 0 takes bitmap column 1, and
    // column 1 would need bitmap column 2, which does not exist.
    EXPECT_EQ(pixel(0, 0)[0], 1.1f);
    EXPECT_EQ(pixel(1, 0), transparent);
    // A 1 x 1 source stretched over the whole canvas.
    drawWith(0, 0, 3, 2, 1, 1, 1, 1, host::kDrawCopy);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Green 1.2 belongs to the bottom row of the bitmap, where the one source pixel lies.
            EXPECT_EQ(pixel(x, y)[1], 1.2f);
        }
    }
    // Empty rectangles draw nothing.
    drawWith(0, 0, 0, 2, 0, 0, 2, 2, host::kDrawCopy);
    // The stretched draw had filled this pixel, so the canvas is cleared even when the new draw
    // paints nothing.
    EXPECT_EQ(pixel(0, 0), transparent);
}

TEST_F(DialogTest, AnAreaNotLaidOutOrDetachedIsStillSafe)
{
    Area loose;
    const HxUserAreaHooks hooks = areaHooks();
    loose.handle = s->userAreaCreate(&hooks, &loose);
    int draws = 0;
    loose.draw = [&](HxUserArea*) { ++draws; };
    s->userAreaRedraw(loose.handle, 1);
    EXPECT_EQ(draws, 0);
    s->userAreaDestroy(&loose.handle);
    EXPECT_EQ(loose.handle, nullptr);
    // The handle is null by now, and a redraw must accept that.
    s->userAreaRedraw(loose.handle, 0);

    // The dialog goes first: the area stays, detached.
    s->dialogDestroy(&dialog);
    // Clearing the caller's pointer matters here, since TearDown calls dialogDestroy on it once
    // more.
    EXPECT_EQ(dialog, nullptr);
    EXPECT_EQ(area.handle->gadget, nullptr);
    drawWith(0, 0, 2, 2, 0, 0, 2, 2, host::kDrawCopy);
    // The canvas outlives the dialog, so the detached area can still be drawn and read.
    EXPECT_EQ(pixel(0, 0)[3], 0.6f);
}

TEST_F(DialogTest, GroupsMustBalance)
{
    HxDialog* d = s->dialogCreate(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(s->dialogGroupBegin(d, 0, 63, 0, 1, nullptr, 0x10000, 0, 0), 1);
    HxGadget* gadget = s->dialogAddUserArea(d, 12346, 0, 400, 300);
    ASSERT_NE(gadget, nullptr);
    // The gadget records the index of the group open when it was added, here the first.
    EXPECT_EQ(gadget->group, 0);
    EXPECT_EQ(s->dialogGroupEnd(d), 1);
    // The only group is closed already, so this extra end is refused and leaves the layout marked
    // as unbalanced.
    EXPECT_EQ(s->dialogGroupEnd(d), 0);
    EXPECT_FALSE(d->layoutBalanced);
    ASSERT_EQ(d->groups.size(), 1u);
    EXPECT_EQ(d->groups[0].flags, 63);
    EXPECT_EQ(d->groups[0].groupFlags, 0x10000);
    // A gadget of another dialog, or a dead area, is refused.
    EXPECT_EQ(s->dialogAttachUserArea(dialog, HxGadgetRef{-1, gadget}, area.handle, 4), 0);
    s->dialogDestroy(&d);
    // The destroy set d to null, and both calls must turn a null dialog down.
    EXPECT_EQ(s->dialogGroupBegin(d, 0, 0, 0, 0, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(s->dialogAddUserArea(d, 1, 0, 1, 1), nullptr);
}

} // namespace
