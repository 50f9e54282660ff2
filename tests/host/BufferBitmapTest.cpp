/*
 * Drives the host's buffer and bitmap services through the function table that a plug-in gets, and
 * looks straight into the host's own structs to see what each call did. All tests share one
 * constant table, and pictures are either built in memory or written to a temporary folder and
 * loaded back. The buffer tests move rows of floats between a caller's array and an image; the
 * bitmap tests follow a handle from allocation through loads, failed loads and line wrappers to
 * its release. Handle counts are compared with a reading taken at the start of the test, so what
 * ran before does not matter.
 */
#include "host/image/ImageIO.h"
#include "host/services/Bitmaps.h"
#include "host/services/Buffers.h"
#include "host/services/DataTypes.h"
#include "host/services/ServiceTable.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

HxHostServices makeTable()
{
    // Empty braces leave no entry indeterminate, so a service that neither fill call sets does not
    // hold a stray pointer.
    HxHostServices table{};
    host::fillBufferServices(table);
    host::fillBitmapServices(table);
    return table;
}

// Built before main runs, so the fill calls must not rely on globals of other source files having
// been constructed already.
const HxHostServices services = makeTable();

// A buffer whose every channel holds a value that names its place.
host::ImageBuffer numbered(int32_t width, int32_t height, int32_t channels)
{
    host::ImageBuffer buffer(width, height, channels);
    // Row, column and channel can be read back from the value: row 2, column 3, channel 1 holds
    // 2031. This stays unique up to 100 columns and 10 channels, and such small whole numbers are
    // exact in a float, so the tests can compare with plain equality.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c)
                buffer.pixel(x, y)[c] = static_cast<float>(y * 1000 + x * 10 + c);
    return buffer;
}

TEST(Buffers, RowsMoveAsFloatsWithTheBuffersChannels)
{
    // Rows are packed with the buffer's own channel count and no padding, so the same offsets must
    // work for both layouts.
    for (int32_t channels : {3, 4}) {
        host::ImageBuffer buffer = numbered(5, 3, channels);
        EXPECT_EQ(services.bufferChannelCount(buffer.handle(), HX_CHANNEL_SELECTOR_PIXEL), channels);

        // The numbering never gives -1, so an element that the call leaves unwritten fails the
        // comparison below.
        std::vector<float> row(5 * channels, -1.0f);
        ASSERT_TRUE(services.bufferGetLine(buffer.handle(), 0, 2, 5, row.data(), 32, 1));
        for (int32_t x = 0; x < 5; ++x)
            for (int32_t c = 0; c < channels; ++c)
                EXPECT_EQ(row[x * channels + c], 2000 + x * 10 + c);

        // A run from the middle of a row writes just those pixels.
        std::vector<float> two(2 * channels, 7.5f);
        // Two pixels from column 3 of row 1 fill columns 3 and 4, ending exactly at the width of
        // 5. Column 2 must keep 1 * 1000 + 2 * 10 = 1020.
        ASSERT_TRUE(services.bufferSetLine(buffer.handle(), 3, 1, 2, two.data(), 32, 1));
        EXPECT_EQ(buffer.pixel(2, 1)[0], 1020);
        EXPECT_EQ(buffer.pixel(3, 1)[0], 7.5f);
        EXPECT_EQ(buffer.pixel(4, 1)[channels - 1], 7.5f);
        EXPECT_EQ(buffer.pixel(0, 2)[0], 2000) << "the next row is untouched";
    }
}

TEST(Buffers, RequestsOutsideTheImageAreRefusedAndTouchNothing)
{
    host::ImageBuffer buffer = numbered(4, 2, 4);
    // A full copy of the pixels, so that a refused write is caught wherever it lands.
    const std::vector<float> before = buffer.image().pixels;
    struct Case {
        int32_t x, y, count, bitDepth;
        bool nullData;
    };
    // The image is 4 by 2, so rows -1 and 2 lie just outside, and a run of 4 from column 1 would
    // end at 5. In the last case x + count does not fit in 32 bits and could wrap to a negative
    // number that passes a simple check against the width, so the bounds test has to avoid that
    // sum.
    const Case cases[] = {
        {0, -1, 4, 32, false}, {0, 2, 4, 32, false},
        {-1, 0, 2, 32, false}, {1, 0, 4, 32, false},
        {0, 0, 5, 32, false},  {0, 0, -1, 32, false},
        {0, 0, 4, 8, false},   {0, 0, 4, 16, false},
        {0, 0, 4, 32, true},   {2147483647, 0, 2147483647, 32, false},
    };
    for (const Case& c : cases) {
        // 64 floats are more than the 5 pixels of 4 channels that the longest moderate case asks
        // for, so a wrongly accepted read shows up as a changed 42 instead of running past the
        // array.
        std::vector<float> row(64, 42.0f);
        float* data = c.nullData ? nullptr : row.data();
        EXPECT_FALSE(services.bufferGetLine(buffer.handle(), c.x, c.y, c.count, data, c.bitDepth, 1))
            << c.x << "," << c.y << " count " << c.count << " depth " << c.bitDepth;
        EXPECT_EQ(row, std::vector<float>(64, 42.0f));
        EXPECT_FALSE(services.bufferSetLine(buffer.handle(), c.x, c.y, c.count, data, c.bitDepth, 1));
        EXPECT_EQ(buffer.image().pixels, before);
    }
    float pixel[4] = {};
    EXPECT_FALSE(services.bufferGetLine(nullptr, 0, 0, 1, pixel, 32, 1));
    EXPECT_FALSE(services.bufferSetLine(nullptr, 0, 0, 1, pixel, 32, 1));
    EXPECT_EQ(services.bufferChannelCount(nullptr, HX_CHANNEL_SELECTOR_PIXEL), 0);
    EXPECT_EQ(services.bufferChannelCount(buffer.handle(), 1), 0) << "only the pixel selector is known";

    // An empty run inside the image is a valid request that moves nothing.
    EXPECT_TRUE(services.bufferGetLine(buffer.handle(), 4, 1, 0, pixel, 32, 1));
}

TEST(Buffers, ImageBufferRefusesShapesItCannotServe)
{
    EXPECT_THROW(host::ImageBuffer(2, 2, 2), std::invalid_argument);
    EXPECT_THROW(host::ImageBuffer(-1, 2, 4), std::invalid_argument);
    // A 2 by 2 image with 4 channels needs 16 floats, so 15 must be refused before any row is
    // served from them.
    host::image::Image wrongSize{2, 2, 4, std::vector<float>(15)};
    // The braces matter: with parentheses this statement would declare a new variable called
    // wrongSize instead of building a buffer from the image.
    EXPECT_THROW(host::ImageBuffer{wrongSize}, std::invalid_argument);

    // Moving keeps the handle pointing at the pixels.
    host::ImageBuffer first = numbered(2, 2, 3);
    // Taken before the move and used after it, so the handle's address must not depend on where
    // the ImageBuffer object itself lives.
    HxBuffer* handle = first.handle();
    host::ImageBuffer moved = std::move(first);
    float row[6];
    ASSERT_TRUE(services.bufferGetLine(handle, 0, 1, 2, row, 32, 1));
    // With 3 channels, index 3 is the first channel of column 1, and row 1 makes that 1000 + 10.
    EXPECT_EQ(row[3], 1010);
}

TEST(Bitmaps, AllocIsEmptyAndReleaseClearsTheHolder)
{
    const int64_t before = host::liveHandles(host::HandleKind::bitmap);
    HxBitmap* bitmap = services.bitmapAlloc();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(services.bitmapWidth(bitmap), 0);
    EXPECT_EQ(services.bitmapHeight(bitmap), 0);
    EXPECT_EQ(host::liveHandles(host::HandleKind::bitmap), before + 1);
    // Release takes the address of the caller's pointer so that it can clear it. The second call
    // below therefore sees null and does nothing, instead of releasing the same handle twice.
    services.bitmapRelease(&bitmap);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(host::liveHandles(host::HandleKind::bitmap), before);
    services.bitmapRelease(&bitmap);
    services.bitmapRelease(nullptr);
    EXPECT_EQ(services.bitmapWidth(nullptr), 0);
}

// Loads through the service, as the plug-in does.
HxBitmap* load(const std::string& path, int32_t* answer)
{
    // The caller owns the returned bitmap, even when the load fails, and has to release it.
    HxBitmap* bitmap = services.bitmapAlloc();
    HxFilename* file = host::newFilename(path);
    *answer = services.bitmapLoad(bitmap, file, -1);
    // The filename goes away before the bitmap is looked at, so nothing checked later can depend
    // on it.
    host::deleteFilename(file);
    return bitmap;
}

TEST(Bitmaps, LoadGivesRgbaFloats)
{
    TempDir dir;
    // 8-bit RGB: values over 255, alpha 1.
    host::image::Image rgb{3, 2, 3, {}};
    // 3 * 2 * 3 = 18 values, the largest being 17 * 14 = 238. Each is a whole 8-bit level divided
    // by 255, so PNG storage loses nothing and the check after loading can be exact.
    for (int i = 0; i < 18; ++i)
        rgb.pixels.push_back(static_cast<float>(i * 14) / 255.0f);
    host::image::write(dir.file("rgb.png"), rgb);
    // Float RGBA, values outside [0, 1] kept.
    host::image::Image rgba{
        2,
        2,
        4,
        {-0.5f, 0.25f, 3.0f, 0.5f, 1e-8f, 100.0f, 0.1f, 0.0f, 1.0f, 2.0f, 3.0f, 1.0f, 0.3f, 0.6f, 0.9f, 0.75f}};
    // The 1e-8 is too small for a 16-bit float and would come back as 0, so the exact comparison
    // below also shows that full 32-bit floats survive the file.
    host::image::write(dir.file("rgba.exr"), rgba);
    host::image::write(dir.file("rgba.tif"), rgba);

    int32_t answer = 0;
    HxBitmap* bitmap = load(dir.file("rgb.png"), &answer);
    EXPECT_NE(answer, 0);
    ASSERT_EQ(services.bitmapWidth(bitmap), 3);
    ASSERT_EQ(services.bitmapHeight(bitmap), 2);
    ASSERT_EQ(bitmap->image.channels, 4);
    // The file has 3 values per pixel and the bitmap 4, so the offsets differ: green of pixel 1 is
    // source value 4, or 56 / 255, and sits at index 5.
    for (int p = 0; p < 6; ++p) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(bitmap->image.pixels[p * 4 + c], static_cast<float>((p * 3 + c) * 14) / 255.0f) << p << c;
        EXPECT_EQ(bitmap->image.pixels[p * 4 + 3], 1.0f);
    }
    EXPECT_TRUE(bitmap->error.empty());
    services.bitmapRelease(&bitmap);

    for (const char* name : {"rgba.exr", "rgba.tif"}) {
        bitmap = load(dir.file(name), &answer);
        EXPECT_NE(answer, 0) << name;
        EXPECT_EQ(bitmap->image.width, 2);
        EXPECT_EQ(bitmap->image.pixels, rgba.pixels) << name;
        services.bitmapRelease(&bitmap);
    }
}

TEST(Bitmaps, GreyFillsColourAndMissingAlphaIsOne)
{
    // The channel count alone decides the layout: one channel is repeated into red, green and
    // blue, the second of two is the alpha, and anything after the fourth is dropped.
    const host::image::Image grey{2, 1, 1, {0.25f, 0.5f}};
    const host::image::Image greyAlpha{1, 1, 2, {0.25f, 0.5f}};
    const host::image::Image many{1, 1, 5, {1, 2, 3, 4, 5}};
    EXPECT_EQ(host::toRgba(grey).pixels, (std::vector<float>{0.25f, 0.25f, 0.25f, 1, 0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(host::toRgba(greyAlpha).pixels, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.5f}));
    EXPECT_EQ(host::toRgba(many).pixels, (std::vector<float>{1, 2, 3, 4}));
}

TEST(Bitmaps, FailedLoadLeavesTheBitmapEmpty)
{
    TempDir dir;
    host::image::write(dir.file("good.png"), host::image::Image{2, 2, 3, std::vector<float>(12, 0.5f)});
    {
        std::ofstream junk(dir.file("junk.png"));
        junk << "not a picture";
    }
    int32_t answer = 0;
    // A good load comes first, so the zero sizes checked later prove that a failure clears old
    // pixels and not merely that the bitmap began empty.
    HxBitmap* bitmap = load(dir.file("good.png"), &answer);
    ASSERT_EQ(services.bitmapWidth(bitmap), 2);

    for (const std::string& bad : {dir.file("missing.png"), dir.file("junk.png")}) {
        HxFilename* file = host::newFilename(bad);
        EXPECT_EQ(services.bitmapLoad(bitmap, file, -1), 0) << bad;
        host::deleteFilename(file);
        EXPECT_EQ(services.bitmapWidth(bitmap), 0);
        EXPECT_EQ(services.bitmapHeight(bitmap), 0);
        EXPECT_TRUE(bitmap->image.pixels.empty());
        // The error kept in the bitmap has to name the file that failed.
        EXPECT_NE(bitmap->error.find(bad), std::string::npos) << bitmap->error;
    }
    EXPECT_EQ(services.bitmapLoad(bitmap, nullptr, -1), 0);
    EXPECT_EQ(services.bitmapLoad(nullptr, nullptr, -1), 0);
    services.bitmapRelease(&bitmap);
}

TEST(Bitmaps, AFailedLoadIsReportedOncePerFile)
{
    TempDir dir;
    const std::string missing = dir.file("absent.tif");
    HxBitmap* first = services.bitmapAlloc();
    HxBitmap* second = services.bitmapAlloc();
    HxFilename* file = host::newFilename(missing);

    // Both failing loads run inside one capture, so a single newline in it means that the second
    // bitmap's failure on the same path was not reported again.
    testing::internal::CaptureStderr();
    services.bitmapLoad(first, file, -1);
    services.bitmapLoad(second, file, -1);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(said.rfind("halvix-host: warning: ", 0), 0u) << said;
    EXPECT_NE(said.find(missing), std::string::npos) << said;
    host::deleteFilename(file);
    services.bitmapRelease(&first);
    services.bitmapRelease(&second);
}

// The size comes from the header; a file whose header cannot be read, or
// claims more pixels than the file holds, gets 0 and the sizes as they were.
TEST(Bitmaps, FileSizeReadsTheHeaderAlone)
{
    TempDir dir;
    host::image::write(dir.file("picture.exr"), host::image::Image{5, 3, 3, std::vector<float>(45, 0.5f)});
    host::image::write(dir.file("picture.tif"), host::image::Image{7, 2, 4, std::vector<float>(56, 0.5f)});
    // The header claims 40 by 30 colour pixels, which is 40 * 30 * 3 * 4 = 14400 bytes, while only
    // 100 follow. The temporary stream closes at the end of the statement, so the file is complete
    // before it is measured.
    std::ofstream(dir.file("short.pfm"), std::ios::binary) << "PF\n40 30\n-1\n" << std::string(100, '\0');
    std::ofstream(dir.file("text.tif")) << "not a picture";
    struct Case {
        std::string name;
        int32_t answer, width, height;
    };
    const Case cases[] = {
        {"picture.exr", 1, 5, 3}, {"picture.tif", 1, 7, 2},   {"short.pfm", 0, -1, -1},
        {"text.tif", 0, -1, -1},  {"missing.exr", 0, -1, -1},
    };
    for (const Case& c : cases) {
        HxFilename* file = host::newFilename(dir.file(c.name));
        // Starting from -1 tells sizes left alone apart from sizes set to 0.
        int32_t width = -1, height = -1;
        EXPECT_EQ(services.bitmapFileSize(file, &width, &height), c.answer) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        host::deleteFilename(file);
    }
    int32_t width = -1, height = -1;
    EXPECT_EQ(services.bitmapFileSize(nullptr, &width, &height), 0);
    EXPECT_EQ(width, -1);
}

TEST(Bitmaps, LineWrapperReadsAndWritesTheBitmap)
{
    const int64_t before = host::liveHandles(host::HandleKind::lineWrapper);
    HxBitmap* bitmap = host::newBitmap(3, 2);
    HxBuffer* wrapper = services.bitmapLineWrapper(bitmap);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(host::liveHandles(host::HandleKind::lineWrapper), before + 1);
    EXPECT_EQ(services.bufferChannelCount(wrapper, HX_CHANNEL_SELECTOR_PIXEL), 4);

    const std::vector<float> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(services.bufferSetLine(wrapper, 0, 1, 3, row.data(), 32, 1));
    // Row 1 begins after 3 pixels of 4 floats, at index 12, and runs to the end. The write must
    // reach the bitmap's own pixels, not a copy held by the wrapper.
    EXPECT_EQ(std::vector<float>(bitmap->image.pixels.begin() + 12, bitmap->image.pixels.end()), row);
    std::vector<float> back(12);
    ASSERT_TRUE(services.bufferGetLine(wrapper, 0, 1, 3, back.data(), 32, 1));
    EXPECT_EQ(back, row);
    EXPECT_FALSE(services.bufferGetLine(wrapper, 0, 2, 3, back.data(), 32, 1));

    services.lineWrapperRelease(&wrapper);
    EXPECT_EQ(wrapper, nullptr);
    EXPECT_EQ(host::liveHandles(host::HandleKind::lineWrapper), before);
    EXPECT_EQ(bitmap->image.pixels[12], 1) << "the pixels stay with the bitmap";
    // Releasing a wrapper also takes it off the bitmap's list, so deleting the bitmap afterwards
    // does not find a wrapper that is gone.
    EXPECT_TRUE(bitmap->wrappers.empty());
    host::deleteBitmap(bitmap);
}

TEST(Bitmaps, WrapperFollowsReloadsAndOutlivesItsBitmapSafely)
{
    TempDir dir;
    host::image::write(dir.file("a.exr"), host::image::Image{4, 1, 3, std::vector<float>(12, 2.0f)});
    HxBitmap* bitmap = host::newBitmap(1, 1);
    HxBuffer* wrapper = services.bitmapLineWrapper(bitmap);
    // The wrapper was made while the bitmap was 1 by 1 and the load makes it 4 by 1, so the
    // wrapper has to look up the current pixels on each request. A pointer or width remembered
    // from its creation would be stale here.
    ASSERT_TRUE(host::loadBitmap(*bitmap, dir.file("a.exr")));
    std::vector<float> row(16);
    ASSERT_TRUE(services.bufferGetLine(wrapper, 0, 0, 4, row.data(), 32, 1));
    // Index 12 is the red of column 3, from the file; index 15 is its alpha, which the
    // three-channel file lacks and the load sets to 1.
    EXPECT_EQ(row[12], 2.0f);
    EXPECT_EQ(row[15], 1.0f);

    services.bitmapRelease(&bitmap);
    // Once the bitmap is gone the wrapper is still a valid handle, but it refuses rows and reports
    // no channels. Its holder must still release it.
    EXPECT_FALSE(services.bufferGetLine(wrapper, 0, 0, 1, row.data(), 32, 1));
    EXPECT_EQ(services.bufferChannelCount(wrapper, HX_CHANNEL_SELECTOR_PIXEL), 0);
    services.lineWrapperRelease(&wrapper);
    EXPECT_EQ(wrapper, nullptr);

    // A render buffer is not a wrapper: its owner keeps it.
    host::ImageBuffer buffer(1, 1, 4);
    HxBuffer* handle = buffer.handle();
    // Both kinds share the HxBuffer type, so release has to tell them apart: a render buffer's
    // handle is neither freed nor cleared.
    services.lineWrapperRelease(&handle);
    EXPECT_EQ(handle, buffer.handle());
    EXPECT_EQ(services.bufferChannelCount(handle, HX_CHANNEL_SELECTOR_PIXEL), 4);
    EXPECT_EQ(services.bitmapLineWrapper(nullptr), nullptr);
    services.lineWrapperRelease(nullptr);
}

} // namespace
