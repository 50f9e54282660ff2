// A drawing area inside a dialog. The area makes its host user area when it
// is constructed and destroys it when it goes; a dialog attaches it to one of
// its gadgets.
#pragma once

#include "sdk/Bitmap.h"
#include "sdk/Container.h"
#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

class GeUserArea {
public:
    GeUserArea();
    virtual ~GeUserArea();
    GeUserArea(const GeUserArea&) = delete;
    GeUserArea& operator=(const GeUserArea&) = delete;

    virtual bool Init();
    virtual bool InitValues();
    // The smallest size the area can draw in; false leaves it to the host.
    virtual bool GetMinSize(int32_t& width, int32_t& height);
    virtual void Sized(int32_t width, int32_t height);
    // Draws the area; (x1, y1)-(x2, y2) is the part asked for.
    virtual void DrawMsg(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Container& message);

    // Asks the host to draw the area again (at once unless threaded).
    void redraw(bool threaded);
    // Draws a bitmap's source rectangle into the destination rectangle.
    void drawBitmap(Bitmap* bitmap, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight, int32_t srcX,
                    int32_t srcY, int32_t srcWidth, int32_t srcHeight, int32_t mode);

    HxUserArea* handle() const { return area; }

private:
    HxUserArea* area;
};

} // namespace sdk
