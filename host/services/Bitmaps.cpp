/*
 * Makes, loads and frees the bitmaps that plug-ins hold as handles, and offers them as services. A
 * load decodes the file, turns it into four-channel pixels and stores them inside the bitmap,
 * where line wrappers reach them through a plain pointer. Bitmap and wrapper point at each other,
 * so freeing either one must first unhook it from the other. The makers raise the handle counts
 * and the matching releases lower them. Failures in reading a file end as a zero answer and a
 * warning on stderr.
 */
#include "host/services/Bitmaps.h"

#include "host/services/Buffers.h"
#include "host/services/DataTypes.h"
#include "host/services/Guard.h"
#include "host/services/ServiceTable.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace host {

namespace {

// The channel count stays 4 even without pixels, so a line wrapper on an empty bitmap still
// reports four channels.
void makeEmpty(HxBitmap& bitmap)
{
    bitmap.image = image::Image{};
    bitmap.image.channels = 4;
}

} // namespace

HxBitmap* newBitmap()
{
    auto* bitmap = new HxBitmap;
    makeEmpty(*bitmap);
    countHandle(HandleKind::bitmap, 1);
    return bitmap;
}

HxBitmap* newBitmap(int32_t width, int32_t height)
{
    // Checked before anything is allocated, so a refused size leaves no counted handle behind.
    if (width < 0 || height < 0)
        throw std::invalid_argument("a bitmap needs a width and height of at least 0");
    HxBitmap* bitmap = newBitmap();
    bitmap->image.width = width;
    bitmap->image.height = height;
    // Each factor is widened before the multiplication: 30000 x 30000 x 4 is 3,600,000,000 floats,
    // more than an int32_t holds.
    bitmap->image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0.0f);
    return bitmap;
}

void deleteBitmap(HxBitmap*& bitmap)
{
    if (!bitmap)
        return;
    // Wrappers outlive the bitmap. Without an image their row operations are refused, and without
    // a bitmap lineWrapperRelease skips the list that is about to be freed.
    for (HxBuffer* wrapper : bitmap->wrappers) {
        wrapper->image = nullptr;
        wrapper->bitmap = nullptr;
    }
    delete bitmap;
    bitmap = nullptr;
    countHandle(HandleKind::bitmap, -1);
}

image::Image toRgba(const image::Image& source)
{
    image::Image rgba;
    rgba.width = source.width;
    rgba.height = source.height;
    rgba.channels = 4;
    const std::size_t count = static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
    rgba.pixels.resize(count * 4);
    const auto channels = static_cast<std::size_t>(source.channels);
    for (std::size_t i = 0; i < count; ++i) {
        const float* in = source.pixels.data() + i * channels;
        float* out = rgba.pixels.data() + i * 4;
        // A grey and alpha pixel (0.5, 0.2) takes the other branch and becomes (0.5, 0.5, 0.5,
        // 0.2); an RGB pixel keeps its colours and gets alpha 1.
        if (channels >= 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = channels >= 4 ? in[3] : 1.0f;
        } else {
            out[0] = out[1] = out[2] = in[0];
            out[3] = channels == 2 ? in[1] : 1.0f;
        }
    }
    return rgba;
}

bool loadBitmap(HxBitmap& bitmap, const std::string& path)
{
    // Emptied first, so that a failure at any later step cannot leave the previous picture in
    // place.
    makeEmpty(bitmap);
    try {
        const image::Image loaded = image::read(path);
        // toRgba reads the first float of each pixel, so a picture without channels has to be
        // turned away before it.
        if (loaded.channels < 1)
            throw image::ImageError(path + ": the file holds no colour channels");
        // Assigned into the same Image object, so wrappers made before the load see the new pixels
        // and size.
        bitmap.image = toRgba(loaded);
        bitmap.error.clear();
        return true;
    } catch (const std::exception& e) {
        bitmap.error = e.what();
    }
    return false;
}

namespace {

HxBitmap* bitmapAlloc() { return newBitmap(); }

// A plug-in does not check its loads, so the host tells the user; once per
// file, since a plug-in may load the same picture into several bitmaps.
void warnLoadFailure(const std::string& path, const std::string& reason)
{
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> lock(mutex);
    // insert reports whether the path was new; a later failure of the same file stays silent even
    // when its reason differs.
    if (warned.insert(path).second)
        std::fprintf(stderr, "halvix-host: warning: %s; the bitmap stays empty\n", reason.c_str());
}

// The frame number selects nothing: every file holds one picture for us.
int32_t bitmapLoad(HxBitmap* bitmap, const HxFilename* file, int32_t /*frame*/)
{
    if (!live(bitmap))
        return 0;
    if (!live(file)) {
        makeEmpty(*bitmap);
        bitmap->error = "no file name given";
        warnLoadFailure(std::string(), bitmap->error);
        return 0;
    }
    if (loadBitmap(*bitmap, file->path))
        return 1;
    warnLoadFailure(file->path, bitmap->error);
    return 0;
}

HxBuffer* bitmapLineWrapper(HxBitmap* bitmap)
{
    if (!live(bitmap))
        return nullptr;
    // The unique_ptr owns the wrapper until the list has taken it: if push_back throws, the
    // wrapper is freed and the count is untouched.
    std::unique_ptr<HxBuffer> wrapper(new HxBuffer{{}, &bitmap->image, bitmap, true});
    bitmap->wrappers.push_back(wrapper.get());
    countHandle(HandleKind::lineWrapper, 1);
    return wrapper.release();
}

// Only line wrappers are released here; a render buffer handed in by
// mistake stays with its owner.
void lineWrapperRelease(HxBuffer** wrapper)
{
    if (!wrapper || !live(*wrapper) || !(*wrapper)->lineWrapper)
        return;
    HxBuffer* buffer = *wrapper;
    if (buffer->bitmap) {
        // Taken off the list before the delete, or deleteBitmap would later write into a freed
        // wrapper.
        auto& list = buffer->bitmap->wrappers;
        list.erase(std::remove(list.begin(), list.end(), buffer), list.end());
    }
    delete buffer;
    *wrapper = nullptr;
    countHandle(HandleKind::lineWrapper, -1);
}

int32_t bitmapWidth(const HxBitmap* bitmap) { return live(bitmap) ? bitmap->image.width : 0; }

int32_t bitmapHeight(const HxBitmap* bitmap) { return live(bitmap) ? bitmap->image.height : 0; }

// The header alone is read: a picture the plug-in refuses for its size
// costs nothing, whatever size its header claims.
int32_t bitmapFileSize(const HxFilename* file, int32_t* width, int32_t* height)
{
    if (!live(file) || !width || !height)
        return 0;
    // The refusals below throw into this function's own catch, so a truncated or oversized file
    // gets the same warning as an unreadable one. Width and height are written only on success.
    try {
        const image::ImageInfo info = image::readInfo(file->path);
        const std::string claim = std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels";
        if (info.truncated)
            throw image::ImageError(file->path + ": the file is truncated (its header claims " + claim + ")");
        // Must come before the casts, which cannot keep a value beyond the int32_t range.
        if (info.width > std::numeric_limits<int32_t>::max() || info.height > std::numeric_limits<int32_t>::max())
            throw image::ImageError(file->path + ": the picture is too large (" + claim + ")");
        *width = static_cast<int32_t>(info.width);
        *height = static_cast<int32_t>(info.height);
        return 1;
    } catch (const std::exception& e) {
        warnLoadFailure(file->path, e.what());
    }
    return 0;
}

} // namespace

void fillBitmapServices(HxHostServices& table)
{
    table.bitmapAlloc = guarded<bitmapAlloc>;
    table.bitmapLoad = guarded<bitmapLoad>;
    table.bitmapRelease = guarded<release<HxBitmap, deleteBitmap>>;
    table.bitmapLineWrapper = guarded<bitmapLineWrapper>;
    table.lineWrapperRelease = guarded<lineWrapperRelease>;
    table.bitmapWidth = guarded<bitmapWidth>;
    table.bitmapHeight = guarded<bitmapHeight>;
    table.bitmapFileSize = guarded<bitmapFileSize>;
}

} // namespace host
