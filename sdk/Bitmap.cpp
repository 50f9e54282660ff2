#include "Bitmap.h"

#include "FileName.h"
#include "Services.h"

namespace sdk {

Bitmap* Bitmap::alloc() { return fromHandle(services()->bitmapAlloc()); }

void Bitmap::free(Bitmap*& bitmap)
{
    HxBitmap* handle = bitmap ? bitmap->handle() : nullptr;
    services()->bitmapRelease(&handle);
    bitmap = nullptr;
}

int32_t Bitmap::load(const FileName& file, int32_t frame)
{
    return services()->bitmapLoad(handle(), file.handle(), frame);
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
