/*
 * Runs the plug-in inside the test process and gives the node tests their shared tools.
 * InProcessPlugin loads and starts it through c4d_main and ends it in its destructor, so a test's
 * nodes have to live between the two. The other helpers lead from host objects to what a test
 * inspects, or build a frame and settings and run the engine without a node, for comparison.
 */
#include "NodeFixture.h"

#include "host/services/Console.h"
#include "host/services/Registration.h"
#include "host/services/ServiceTable.h"
#include "sdk/RenderBuffer.h"

#include <filesystem>

InProcessPlugin::InProcessPlugin(const std::string& pluginFile)
{
    host::console().setEcho(false);
    file.path = pluginFile;
    const auto* table = const_cast<HxHostServices*>(host::serviceTable());
    EXPECT_EQ(c4d_main(HX_ACTION_LOAD, const_cast<HxHostServices*>(table), nullptr, &file), 1);
    // The message number itself travels in the pointer argument; nothing is pointed to.
    EXPECT_EQ(c4d_main(HX_ACTION_MESSAGE, reinterpret_cast<void*>(intptr_t{HX_MSG_LOAD_RESOURCES}), nullptr, nullptr),
              1);
    EXPECT_EQ(c4d_main(HX_ACTION_START, nullptr, nullptr, nullptr), 1);
}

InProcessPlugin::~InProcessPlugin()
{
    // Nodes go first, because their hooks lead into the plug-in and must run before it is ended;
    // the registry that holds those hooks is cleared afterwards.
    host::releaseAllNodes();
    c4d_main(HX_ACTION_END, nullptr, nullptr, nullptr);
    host::registry().clear();
    host::console().clear();
}

GlareVideoPost& NodeTest::glare(HxNode& node)
{
    // self is a void pointer, so it goes back to the base class first; dynamic_cast then gives
    // null for a node of another class.
    auto* object = dynamic_cast<GlareVideoPost*>(static_cast<sdk::VideoPostData*>(node.self));
    EXPECT_NE(object, nullptr);
    return *object;
}

void NodeTest::set(HxNode& node, int32_t id, const HxValue& value)
{
    ASSERT_TRUE(host::writeParameter(node, id, value));
}

HxUserArea& previewArea(const host::SettingsPanel& panel)
{
    HxUserArea* area = panel.userArea(VP_GLARE_PREVIEW_IMAGE);
    EXPECT_NE(area, nullptr);
    return *area;
}

std::vector<float> testFrame(int32_t width, int32_t height)
{
    std::vector<float> frame(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            float* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
            // Runs from 0 to 0.16, as the remainder is 0 to 8.
            const float ground = 0.02f * static_cast<float>((x + 2 * y) % 9);
            p[0] = ground;
            p[1] = 0.5f * ground;
            p[2] = 0.3f + 0.01f * static_cast<float>(y);
            p[3] = 0.5f;
        }
    }
    // The fixed positions need a frame at least 6 wide and 4 high. Red starts at 1.5 and doubles
    // with each light: 1.5, 3, 6, 12. Alpha stays at 0.5.
    const int32_t lights[][2] = {{2, 3}, {width / 2, height / 2}, {width - 2, 1}, {5, height - 1}};
    float level = 1.5f;
    for (const auto& light : lights) {
        float* p = &frame[(static_cast<size_t>(light[1]) * width + light[0]) * 4];
        p[0] = level;
        p[1] = 0.8f * level;
        p[2] = 0.6f * level;
        level *= 2.0f;
    }
    return frame;
}

EngineRun runEngine(const GlareParams& params, const std::vector<float>& frame, int32_t width, int32_t height,
                    bool shadowPlanes)
{
    host::ImageBuffer rgba(width, height, 4);
    rgba.image().pixels = frame;
    host::ImageBuffer lights(width, height, 3);
    host::ImageBuffer shadows(width, height, 3);
    auto buffer = [](host::ImageBuffer& b) { return sdk::RenderBuffer::fromHandle(b.handle()); };

    GlareMachine engine;
    engine.init(width, height, shadowPlanes ? 1 : 0);
    engine.getParams() = params;
    // The order matters: data before any pass, each kernel before its pass, and combine before
    // getResult, which overwrites the input held in rgba. The planes of a pass that is off keep
    // what their new buffers held.
    engine.setData(buffer(rgba));
    if (params.discEnabled) {
        engine.buildDiscKernel();
        engine.discPass();
    }
    if (params.lightsEnabled) {
        engine.buildLightsKernel();
        engine.lightsPass();
        engine.getLights(buffer(lights));
    }
    if (params.shadowsEnabled) {
        engine.buildShadowsKernel();
        engine.shadowsPass();
        engine.getShadows(buffer(shadows));
    }
    engine.combine();
    engine.getResult(buffer(rgba));
    return {rgba.image().pixels, lights.image().pixels, shadows.image().pixels};
}

GlareParams defaultParams()
{
    // The braces zero all other fields, so disc and shadows are off although the shadow values are
    // set.
    GlareParams p{};
    p.lightsEnabled = 1;
    p.lightsRadius = 8;
    p.lightsThreshold = 0.75f;
    p.lightsStrength = 1.0f;
    p.shadowsRadius = 8;
    p.shadowsThreshold = 0.25f;
    p.shadowsStrength = 0.5f;
    return p;
}

host::image::Image samplePicture()
{
    HxBitmap bitmap;
    const std::string path = (std::filesystem::path(HALVIX_PLUGIN_FILE).parent_path() / "res" / "preview.tif").string();
    EXPECT_TRUE(host::loadBitmap(bitmap, path)) << bitmap.error;
    return bitmap.image;
}
