/*
 * Ties each area object to a host user area, which the constructor makes and the destructor
 * destroys. The host calls the hook table with the object as self, and the hooks lead to the
 * virtuals for set-up, sizing and drawing. The redraw and drawBitmap methods go the other way,
 * from the object to the host.
 */
#include "sdk/GeUserArea.h"

#include "sdk/Guard.h"
#include "sdk/Services.h"

namespace sdk {

namespace {

// The hooks' self is the GeUserArea* the area registered itself with.
GeUserArea* object(void* self) { return static_cast<GeUserArea*>(self); }

int32_t initHook(void* self)
{
    return guarded(0, [&] { return object(self)->Init() ? 1 : 0; });
}

int32_t initValuesHook(void* self)
{
    return guarded(0, [&] { return object(self)->InitValues() ? 1 : 0; });
}

int32_t getMinSizeHook(void* self, int32_t* width, int32_t* height)
{
    return guarded(0, [&] {
        // The sizes are in and out: the override starts from the host's values, or from 0 where
        // the host passes no pointer.
        int32_t w = width ? *width : 0;
        int32_t h = height ? *height : 0;
        const bool answer = object(self)->GetMinSize(w, h);
        // Written back whether the answer is true or false, but not after a throw. With a width of
        // 100 and a null height, the override sees 100 x 0 and only its width is returned.
        if (width)
            *width = w;
        if (height)
            *height = h;
        return answer ? 1 : 0;
    });
}

void sizedHook(void* self, int32_t width, int32_t height)
{
    guarded([&] { object(self)->Sized(width, height); });
}

void drawMsgHook(void* self, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const HxContainer* message)
{
    guarded([&] { object(self)->DrawMsg(x1, y1, x2, y2, Container::view(message)); });
}

const HxUserAreaHooks userAreaHooks{static_cast<int32_t>(sizeof(HxUserAreaHooks)),
                                    &initHook,
                                    &initValuesHook,
                                    &getMinSizeHook,
                                    &sizedHook,
                                    &drawMsgHook};

} // namespace

// The host gets the object before any derived constructor has run, so a hook called during this
// call would find the base versions of the virtuals.
GeUserArea::GeUserArea() : area(services()->userAreaCreate(&userAreaHooks, static_cast<void*>(this))) {}

GeUserArea::~GeUserArea()
{
    if (area)
        services()->userAreaDestroy(&area);
}

bool GeUserArea::Init() { return true; }

bool GeUserArea::InitValues() { return true; }

// Leaves both numbers alone, so getMinSizeHook hands back the sizes it was given.
bool GeUserArea::GetMinSize(int32_t&, int32_t&) { return false; }

void GeUserArea::Sized(int32_t, int32_t) {}

void GeUserArea::DrawMsg(int32_t, int32_t, int32_t, int32_t, const Container&) {}

void GeUserArea::redraw(bool threaded)
{
    if (area)
        services()->userAreaRedraw(area, threaded ? 1 : 0);
}

void GeUserArea::drawBitmap(Bitmap* bitmap, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                            int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, int32_t mode)
{
    services()->userAreaDrawBitmap(area, bitmap ? bitmap->handle() : nullptr, destX, destY, destWidth, destHeight, srcX,
                                   srcY, srcWidth, srcHeight, mode);
}

} // namespace sdk
