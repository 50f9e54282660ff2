/*
 * Forwards bitmap work to the host's service table, with the Bitmap pointer itself serving as the
 * host handle, so there is no wrapper object to construct or delete.
 */
#include "sdk/Bitmap.h"

#include "sdk/FileName.h"
#include "sdk/Services.h"

namespace sdk {

Bitmap* Bitmap::alloc() { return fromHandle(services()->bitmapAlloc()); }

void Bitmap::free(Bitmap*& bitmap)
{
    // The service takes the address of a handle, so a local stands in and the caller's holder is
    // cleared separately.
    HxBitmap* handle = bitmap ? bitmap->handle() : nullptr;
    services()->bitmapRelease(&handle);
    bitmap = nullptr;
}

int32_t Bitmap::load(const FileName& file, int32_t frame)
{
    return services()->bitmapLoad(handle(), file.handle(), frame);
}

bool Bitmap::size(int32_t& width, int32_t& height)
{
    const HxHostServices* table = services();
    // Both entries are checked before either is called, so a false answer leaves width and height
    // untouched.
    if (!SDK_HAS_SERVICE(table, bitmapWidth) || !SDK_HAS_SERVICE(table, bitmapHeight))
        return false;
    width = table->bitmapWidth(handle());
    height = table->bitmapHeight(handle());
    return true;
}

bool Bitmap::fileSize(const FileName& file, int32_t& width, int32_t& height)
{
    const HxHostServices* table = services();
    if (!SDK_HAS_SERVICE(table, bitmapFileSize))
        return false;
    width = 0;
    height = 0;
    // A failed read may have written one size already, so both go back to 0.
    if (table->bitmapFileSize(file.handle(), &width, &height) == 0)
        width = height = 0;
    return true;
}

RenderBuffer* Bitmap::lineWrapper(Bitmap* bitmap)
{
    return bitmap ? RenderBuffer::fromHandle(services()->bitmapLineWrapper(bitmap->handle())) : nullptr;
}

void Bitmap::releaseLineWrapper(RenderBuffer*& wrapper)
{
    HxBuffer* handle = wrapper ? wrapper->handle() : nullptr;
    services()->lineWrapperRelease(&handle);
    wrapper = nullptr;
}

} // namespace sdk
