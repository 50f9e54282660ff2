// The panel's render: on a copy of the node made at the click, in the
// background, while edits keep arriving at the panel's node.

#include "host/panel/RenderJob.h"

#include "PanelFixture.h"
#include "host/image/ImageIO.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <thread>

namespace {

namespace image = host::image;
using nlohmann::json;

constexpr int frameCount = 6;

// Bright dots over grey, the same in every frame, so every result of one
// render must be the same picture.
void writeFrames(const TempDir& dir, int width = 160, int height = 120)
{
    image::Image frame{width, height, 4, {}};
    frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = &frame.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool bright = x % 37 == 5 && y % 29 == 7;
            const float v = bright ? 5.0f : x < 10 ? 0.05f : 0.4f;
            p[0] = p[1] = p[2] = v;
            p[3] = 1.0f;
        }
    }
    for (int i = 1; i <= frameCount; ++i)
        image::write(dir.file("in." + std::to_string(i) + ".exr"), frame);
}

class RenderJobTest : public PanelTest {
protected:
    RenderJobTest() : job(panel, session.params(), dir.file("in.#.exr"), "1-" + std::to_string(frameCount))
    {
        writeFrames(dir);
    }

    json finished()
    {
        job.wait();
        json status = job.status();
        EXPECT_FALSE(status["running"]);
        EXPECT_EQ(status["error"], "");
        return status;
    }

    std::vector<float> result(const std::string& name, int frame)
    {
        return image::read(dir.file(name + "." + std::to_string(frame) + ".exr")).pixels;
    }

    TempDir dir;
    host::panel::RenderJob job;
};

TEST_F(RenderJobTest, RenderKeepsTheSettingsOfTheClickWhileEditsArrive)
{
    panel.change({{"id", 1120}, {"value", 4}});
    panel.change({{"id", 1200}, {"value", true}});
    ASSERT_TRUE(job.start(dir.file("edited.#.exr"), "edited.#.exr"));
    EXPECT_FALSE(job.start(dir.file("second.#.exr"), "second.#.exr")) << "a second render while one runs";
    // Once the render's node exists, the edits begin. Most find the preview
    // showing the original, so that they only refill the node's cache and
    // keep coming quickly; every 50th, the first one included, shows the
    // result again, and the preview renders and draws while the render runs.
    while (job.status()["total"] == 0 && job.status()["running"])
        std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {
        if (i % 50 == 0)
            panel.change({{"id", 1550}, {"value", 1151}});
        else if (i % 50 == 1)
            panel.change({{"id", 1550}, {"value", 1550}});
        else if (i % 10 == 0)
            panel.change({{"id", 1200}, {"value", i % 20 == 0}});
        else
            panel.change({{"id", 1120}, {"value", 2 + i % 30}});
        if (i % 50 == 0)
            job.status();
    }
    const json status = finished();
    EXPECT_EQ(status["done"], frameCount);
    EXPECT_EQ(status["pictures"]["result"], dir.file("edited.6.exr"));
    EXPECT_EQ(status["pictures"]["lights"], dir.file("edited.6_lights.exr"));
    EXPECT_EQ(status["pictures"]["shadows"], dir.file("edited.6_shadows.exr"));

    // The same settings again, with no edit during the render.
    panel.change({{"id", 1120}, {"value", 4}});
    panel.change({{"id", 1200}, {"value", true}});
    ASSERT_TRUE(job.start(dir.file("quiet.#.exr"), "quiet.#.exr"));
    finished();
    for (int frame = 1; frame <= frameCount; ++frame) {
        EXPECT_EQ(result("edited", frame), result("quiet", frame)) << "frame " << frame;
        EXPECT_EQ(image::read(dir.file("edited." + std::to_string(frame) + "_lights.exr")).pixels,
                  image::read(dir.file("quiet." + std::to_string(frame) + "_lights.exr")).pixels);
    }
}

TEST_F(RenderJobTest, EditsReachTheNextRender)
{
    ASSERT_TRUE(job.start(dir.file("first.#.exr"), "first.#.exr"));
    finished();
    panel.change({{"id", 1120}, {"value", 20}});
    ASSERT_TRUE(job.start(dir.file("next.#.exr"), "next.#.exr"));
    const json status = finished();
    EXPECT_EQ(status["renders"], 2);
    EXPECT_EQ(status["output"], "next.#.exr");
    EXPECT_NE(result("first", 1), result("next", 1));
    EXPECT_FALSE(status["pictures"].contains("shadows")) << "shadows are off, so no shadows layer";
}

TEST_F(RenderJobTest, AFailedRenderReportsWhyAndAllowsTheNext)
{
    std::filesystem::remove(dir.file("in.4.exr"));
    ASSERT_TRUE(job.start(dir.file("out.#.exr"), "out.#.exr"));
    job.wait();
    const json status = job.status();
    EXPECT_FALSE(status["running"]);
    EXPECT_NE(status["error"].get<std::string>().find("in.4.exr"), std::string::npos) << status.dump();
    EXPECT_TRUE(status["pictures"].empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.1.exr")));
    writeFrames(dir);
    ASSERT_TRUE(job.start(dir.file("out.#.exr"), "out.#.exr"));
    finished();
}

} // namespace
