// The node during a render: the frame processed in place, the layers it
// requested, and the frames it leaves alone.
#include "NodeFixture.h"
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"

#include <cmath>
#include <limits>

namespace {

using RenderTest = NodeTest;

// The sides are unequal, so a mix-up of width and height would show in the pixels.
constexpr int32_t W = 24;
constexpr int32_t H = 16;

// The result points into the vector passed in, so callers keep that vector in a variable for as
// long as they use the layer. An unknown name gives null.
const host::LayerImage* findLayer(const std::vector<host::LayerImage>& layers, const std::string& name)
{
    for (const host::LayerImage& layer : layers)
        if (layer.name == name)
            return &layer;
    return nullptr;
}

// One frame of a W x H render: allocate, open, the frame, close.
struct Render {
    // The settings at this moment decide which layers are requested and how the engine is sized,
    // so tests set them before constructing a Render, or after it to test a late change. The
    // checks use EXPECT because ASSERT returns from the function, which a constructor does not
    // allow.
    Render(HxNode& node, const std::vector<float>& frame) : pipeline(node, W, H)
    {
        pipeline.setFrame(frame);
        pipeline.allocateBuffers();
        EXPECT_EQ(pipeline.beginSequence(), 0);
    }
    // The frame is processed in place, so a second call works on the first one's result unless
    // setFrame() is called in between.
    void frame() { EXPECT_EQ(pipeline.renderFrame(), 0); }
    void end() { EXPECT_EQ(pipeline.endSequence(), 0); }

    host::RenderPipeline pipeline;
};

TEST_F(RenderTest, LightsWithTheirLayerMatchTheEngineBitForBit)
{
    HxNode& node = addNode();
    const std::vector<float> input = testFrame(W, H);
    Render render(node, input);
    render.frame();
    render.end();

    const EngineRun expected = runEngine(defaultParams(), input, W, H, false);
    EXPECT_EQ(render.pipeline.frame(), expected.result);
    const std::vector<host::LayerImage> layers = render.pipeline.layers();
    // Both layer options are on by default but shadows are off, so only the lights layer is
    // requested.
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "Norvane Glare Lights");
    EXPECT_EQ(layers[0].pixels, expected.lights);
    // Without this check, an engine that did nothing would pass the comparisons above.
    EXPECT_NE(render.pipeline.frame(), input);
}

TEST_F(RenderTest, BothEffectsWithDiscsMatchTheEngineBitForBit)
{
    HxNode& node = addNode();
    // The settings come before the Render, whose constructor requests the layers and opens the
    // sequence.
    setBool(node, VP_GLARE_SHADOWS, true);
    setBool(node, VP_GLARE_LIGHTS_DISC, true);
    setInt(node, VP_GLARE_LIGHTS_DISC_RADIUS, 2);
    setReal(node, VP_GLARE_LIGHTS_STRENGTH, 1.5);
    setInt(node, VP_GLARE_SHADOWS_RADIUS, 3);
    const std::vector<float> input = testFrame(W, H);
    Render render(node, input);
    render.frame();

    GlareParams params = defaultParams();
    params.shadowsEnabled = 1;
    params.discEnabled = 1;
    params.discRadius = 2;
    params.lightsStrength = 1.5f;
    params.shadowsRadius = 3;
    const EngineRun expected = runEngine(params, input, W, H, true);
    EXPECT_EQ(render.pipeline.frame(), expected.result);
    const std::vector<host::LayerImage> layers = render.pipeline.layers();
    const host::LayerImage* lights = findLayer(layers, "Norvane Glare Lights");
    const host::LayerImage* shadows = findLayer(layers, "Norvane Glare Shadows");
    ASSERT_NE(lights, nullptr);
    ASSERT_NE(shadows, nullptr);
    EXPECT_EQ(lights->pixels, expected.lights);
    EXPECT_EQ(shadows->pixels, expected.shadows);
    // Every frame is processed afresh from its own pixels.
    render.pipeline.setFrame(input);
    render.frame();
    EXPECT_EQ(render.pipeline.frame(), expected.result);
    render.end();
}

// The looks travel from the node's settings into the engine: knees, clamp,
// the tint's three components and the fast quality.
TEST_F(RenderTest, LooksMatchTheEngineBitForBit)
{
    HxNode& node = addNode();
    setBool(node, VP_GLARE_SHADOWS, true);
    setReal(node, VP_GLARE_LIGHTS_KNEE, 0.5);
    setReal(node, VP_GLARE_LIGHTS_CLAMP, 2.0);
    // 1.0 is already the default of the first component, so params needs no line for it below.
    setReal(node, VP_GLARE_LIGHTS_TINT, 1.0);
    // Kept as a double and narrowed to float on its way to the engine, which gives the same bits
    // as the literal 0.8f used below.
    setReal(node, VP_GLARE_LIGHTS_TINT + 1, 0.8);
    setReal(node, VP_GLARE_LIGHTS_TINT + 2, 0.6);
    setReal(node, VP_GLARE_SHADOWS_KNEE, 0.3);
    setInt(node, VP_GLARE_QUALITY, VP_GLARE_QUALITY_FAST);
    const std::vector<float> input = testFrame(W, H);
    Render render(node, input);
    render.frame();

    GlareParams params = defaultParams();
    params.shadowsEnabled = 1;
    params.lightsKnee = 0.5f;
    params.lightsClamp = 2.0f;
    params.lightsTint[1] = 0.8f;
    params.lightsTint[2] = 0.6f;
    params.shadowsKnee = 0.3f;
    params.quality = glareQualityFast;
    const EngineRun expected = runEngine(params, input, W, H, true);
    EXPECT_EQ(render.pipeline.frame(), expected.result);
    const std::vector<host::LayerImage> layers = render.pipeline.layers();
    const host::LayerImage* lights = findLayer(layers, "Norvane Glare Lights");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->pixels, expected.lights);
    EXPECT_NE(expected.result, runEngine(defaultParams(), input, W, H, true).result) << "the looks changed nothing";
    render.end();
}

TEST_F(RenderTest, WithBothEffectsOffTheFrameAndTheLayersStayUntouched)
{
    HxNode& node = addNode();
    // Switched on before the Render so that both layers are requested. Switching the effects off
    // afterwards leaves two existing layers that the frame must not write.
    setBool(node, VP_GLARE_SHADOWS, true);
    const std::vector<float> input = testFrame(W, H);
    Render render(node, input);
    ASSERT_EQ(render.pipeline.layers().size(), 2u);
    setBool(node, VP_GLARE_LIGHTS, false);
    setBool(node, VP_GLARE_SHADOWS, false);
    render.frame();
    EXPECT_EQ(render.pipeline.frame(), input);
    for (const host::LayerImage& layer : render.pipeline.layers())
        EXPECT_EQ(layer.pixels, std::vector<float>(layer.pixels.size(), 0.0f)) << layer.name;
    render.end();
}

TEST_F(RenderTest, TheDiscPassRunsWithLightsOff)
{
    HxNode& node = addNode();
    setBool(node, VP_GLARE_LIGHTS, false);
    // Shadows stay on because a frame with both effects off is left untouched and would run no
    // pass at all.
    setBool(node, VP_GLARE_SHADOWS, true);
    setInt(node, VP_GLARE_LIGHTS_DISC_RADIUS, 3);
    Render render(node, testFrame(W, H));
    // A disc kernel of radius 3 is 4 rows of 4 integers, each its own block.
    const auto discRows = [&] {
        int64_t rows = 0;
        // The failure hook serves as a counter here: it sees the allocations and answers false, so
        // none of them fails.
        host::ledger().failWhen([&](const std::string& tag, int32_t, std::size_t bytes) {
            rows += tag == "GlareMachine_process" && bytes == 4 * sizeof(int32_t);
            return false;
        });
        render.frame();
        // The predicate holds a reference to the local rows, so it must be removed before this
        // function returns.
        host::ledger().clearFailure();
        return rows;
    };
    // Other blocks of the frame may also be 16 bytes with this tag, so the disc's rows are counted
    // as a difference between two frames.
    const int64_t withoutDisc = discRows();
    // Switched on while the sequence is open: unlike shadows, the disc takes effect in the very
    // next frame.
    setBool(node, VP_GLARE_LIGHTS_DISC, true);
    // On 32-bit targets the table of its 4 row pointers is a block of that size too.
    EXPECT_EQ(discRows(), withoutDisc + 4 + (sizeof(int32_t*) == sizeof(int32_t) ? 1 : 0));
    render.end();
}

struct SizeCase {
    double width, height;
    // The growth expected in the engine's live bytes once the sequence is open. Zero stands for an
    // empty engine.
    int64_t planeBytes;
};

TEST_F(RenderTest, TheOutputSizeIsTruncatedAndUnusableSizesGiveAnEmptyEngine)
{
    HxNode& node = addNode();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 640 x 480 with 5 planes of 12 bytes a pixel is 18432000 bytes, and 480.9 truncates to the
    // same height. 0.99 truncates to 0. C++ leaves the conversion of NaN, or of a double too large
    // for the integer type, undefined, so those rows rely on a check made before converting.
    const SizeCase cases[] = {
        {640.0, 480.0, 5LL * 640 * 480 * 12},
        {640.0, 480.9, 5LL * 640 * 480 * 12},
        {0.99, 480.0, 0},
        {-5.0, 480.0, 0},
        {nan, 480.0, 0},
        {1e12, 2.0, 0},
        {50000.0, 50000.0, 0}, // more floats than a plane can count
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The pipeline's own frame is 2 x 2, so the expected sizes can come only from the two
        // render settings written next.
        host::RenderPipeline render(node, 2, 2);
        render.render().settings.entries[HX_RENDER_SETTING_WIDTH] = HxValue::ofReal(c.width);
        render.render().settings.entries[HX_RENDER_SETTING_HEIGHT] = HxValue::ofReal(c.height);
        const int64_t before = host::ledger().stats("GlareMachine").liveBytes;
        render.beginSequence();
        EXPECT_EQ(host::ledger().stats("GlareMachine").liveBytes - before, c.planeBytes);
        render.endSequence();
        // Ending the sequence must release all that opening it took, also after a size that gave
        // an empty engine.
        EXPECT_EQ(host::ledger().stats("GlareMachine").liveBytes, before);
    }
}

TEST_F(RenderTest, ShadowsSwitchedOnDuringASequenceAreLeftOutOfItsFrames)
{
    HxNode& node = addNode();
    const std::vector<float> input = testFrame(W, H);
    Render render(node, input);
    // A shadows kernel of radius 8 is 9 rows of 9 floats, each its own block.
    const auto shadowsRows = [&] {
        int64_t rows = 0;
        host::ledger().failWhen([&](const std::string& tag, int32_t, std::size_t bytes) {
            rows += tag == "GlareMachine_process" && bytes == 9 * sizeof(float);
            return false;
        });
        // Each count starts from the same input, since the previous frame was overwritten with its
        // result.
        render.pipeline.setFrame(input);
        render.frame();
        host::ledger().clearFailure();
        return rows;
    };
    // The lights radius is 8 by default too, so blocks of this size can occur without shadows. The
    // comparison is therefore with this count and not with zero.
    const int64_t lightsOnly = shadowsRows();
    setBool(node, VP_GLARE_SHADOWS, true);
    EXPECT_EQ(shadowsRows(), lightsOnly) << "a shadows kernel was built";
    // The frame equals a run with the default parameters: the switch is on in the node, but the
    // open sequence goes on without shadows.
    EXPECT_EQ(render.pipeline.frame(), runEngine(defaultParams(), input, W, H, false).result);
    const std::vector<host::LayerImage> layers = render.pipeline.layers();
    EXPECT_EQ(findLayer(layers, "Norvane Glare Shadows"), nullptr);
    render.end();

    // The next sequence sizes the engine with shadows again.
    GlareParams params = defaultParams();
    params.shadowsEnabled = 1;
    Render next(node, input);
    next.frame();
    EXPECT_EQ(next.pipeline.frame(), runEngine(params, input, W, H, true).result);
    next.end();
}

TEST_F(RenderTest, ALayerSwitchedOnAfterAllocateBuffersIsNotWritten)
{
    HxNode& node = addNode();
    // With the lights layer off and shadows on, the first request asks for the shadows layer
    // alone.
    setBool(node, VP_GLARE_LIGHTS_LAYER, false);
    setBool(node, VP_GLARE_SHADOWS, true);
    const std::vector<float> input = testFrame(W, H);
    Render render(node, input);
    // A second request in the same render drops the shadows layer: its id
    // stays with the node, but it is no longer this render's.
    setBool(node, VP_GLARE_SHADOWS_LAYER, false);
    render.pipeline.allocateBuffers();
    // Both options are on again before the frame, but the last request asked for neither layer, so
    // neither may be written.
    setBool(node, VP_GLARE_LIGHTS_LAYER, true);
    setBool(node, VP_GLARE_SHADOWS_LAYER, true);
    render.frame();
    const std::vector<host::LayerImage> layers = render.pipeline.layers();
    // The shadows layer from the first request still exists in the render, and its pixels must
    // remain zero.
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "Norvane Glare Shadows");
    EXPECT_EQ(layers[0].pixels, std::vector<float>(layers[0].pixels.size(), 0.0f));
    render.end();
}

TEST_F(RenderTest, AFrameWithoutAnRgbaBufferIsLeftAlone)
{
    HxNode& node = addNode();
    Render render(node, testFrame(W, H));
    // A host that finds no RGBA image for the frame.
    static HxHostServices table = *host::serviceTable();
    // Only the RGBA class is answered with null. Other lookups go on to the host's real table, so
    // the layers can still be found.
    table.renderBufferLookup = [](HxRender* r, int32_t bufferClass, int32_t id) -> HxBuffer* {
        return bufferClass == HX_BUFFER_CLASS_RGBA ? nullptr
                                                   : host::serviceTable()->renderBufferLookup(r, bufferClass, id);
    };
    // totalBlocks does not drop when a block is freed, so an equal count shows that the frame
    // allocated nothing under this tag, not even briefly.
    const int64_t before = host::ledger().stats("GlareMachine_setData").totalBlocks;
    // Swapped for the frame alone: opening the render has already run with the real table, and
    // closing it will again.
    sdk::setServices(&table);
    render.frame();
    sdk::setServices(host::serviceTable());
    EXPECT_EQ(host::ledger().stats("GlareMachine_setData").totalBlocks, before);
    const std::vector<host::LayerImage> layers = render.pipeline.layers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].pixels, std::vector<float>(layers[0].pixels.size(), 0.0f));
    render.end();
}

TEST_F(RenderTest, OtherStagesChangeNothing)
{
    HxNode& node = addNode();
    const std::vector<float> input = testFrame(W, H);
    Render render(node, input);
    for (const auto& [stage, open] : {std::pair{2, 1}, std::pair{0, 0}, std::pair{3, 1}, std::pair{3, 0}}) {
        // The record is built by hand and passed straight to the hook, because the pipeline's own
        // calls would not produce these combinations in the middle of a sequence.
        const HxExecuteRecord record{stage, open, &render.pipeline.render(), node.document};
        EXPECT_EQ(node.type->hooks.execute(node.self, &node, &record), 0);
    }
    // The input is still in place because no frame has been rendered, so a change could come only
    // from the calls above.
    EXPECT_EQ(render.pipeline.frame(), input);
    EXPECT_TRUE(render.pipeline.sequenceOpen());
    EXPECT_EQ(node.type->hooks.getRenderInfo(node.self, &node), 0);
    EXPECT_EQ(node.type->hooks.renderEngineCheck(node.self, &node, 5), 1);
    render.end();
}

TEST_F(RenderTest, TheRenderFlagSpansTheSequence)
{
    HxNode& node = addNode();
    host::SettingsPanel panel(node);
    {
        Render render(node, testFrame(W, H));
        // Written once, straight into the container. The same entry is read during the sequence
        // and again after it.
        node.settings.entries[VP_GLARE_PREVIEW_MODE] = HxValue::ofInt(1553);
        HxValue value;
        host::readParameter(node, VP_GLARE_PREVIEW_MODE, value);
        // While the sequence is open the read leaves the cache at the default mode.
        EXPECT_EQ(cache(node).previewMode, 1151);
        render.end();
    }
    HxValue value;
    // The container has not changed since the first read, so the cache moves to 1553 only because
    // the sequence has ended.
    host::readParameter(node, VP_GLARE_PREVIEW_MODE, value);
    EXPECT_EQ(cache(node).previewMode, 1553);
}

} // namespace
