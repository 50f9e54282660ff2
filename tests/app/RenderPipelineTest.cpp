/*
 * Drives a fake node through host::RenderPipeline and checks the render services that the node
 * calls on the way. The main test installs callbacks in behaviour(), builds a pipeline around a
 * node and goes through allocateBuffers, beginSequence, setFrame, renderFrame and endSequence in
 * that order. Its callbacks reach the pixels through the host service table, so what comes back
 * from frame() and layers() shows that node and pipeline work on the same buffers. The last test
 * leaves the pipeline out and calls the services on bare HxRender objects.
 */
#include "host/app/RenderPipeline.h"

#include "FakeNode.h"
#include "host/app/Errors.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using fake::behaviour;

class RenderPipelineTest : public fake::NodeTypeTest {
protected:
    // Passes the name as a host string, which is made and released here, so the caller is left
    // with nothing but the layer id.
    static int32_t allocate(HxRender* render, const char* name)
    {
        const HxHostServices* s = host::serviceTable();
        HxString* text = s->stringMake();
        s->stringSetText(text, name, -1, 0);
        const int32_t id = s->renderAllocateLayer(render, HX_BUFFER_CLASS_LAYER, text, 32, 1);
        s->stringRelease(&text);
        return id;
    }
};

TEST_F(RenderPipelineTest, DrivesTheNodeThroughTheStagesInOrder)
{
    HxNode& node = makeNode();
    std::map<std::string, int32_t> ids;
    // Runs inside pipeline.allocateBuffers(). The second request for "glow" must get the id of the
    // first, so three requests leave two layers.
    behaviour().onAllocateBuffers = [&](HxNode*, HxRender* render) {
        ids["glow"] = allocate(render, "glow");
        ids["dark"] = allocate(render, "dark");
        ids["glow again"] = allocate(render, "glow");
    };
    // Each frame end doubles the red channel and writes it into the glow layer.
    behaviour().onExecute = [&](HxNode*, const HxExecuteRecord* r) -> int32_t {
        // The node is called at the opening and the closing of both stages. Working only at the
        // close of the frame stage doubles the red once per frame.
        if (r->stage != HX_STAGE_FRAME || r->open) {
            return 0;
        }
        const HxHostServices* s = host::serviceTable();
        HxBuffer* rgba = s->renderBufferLookup(r->render, HX_BUFFER_CLASS_RGBA, HX_BUFFER_ID_RGBA);
        HxBuffer* glow = s->renderBufferLookup(r->render, HX_BUFFER_CLASS_LAYER, ids["glow"]);
        EXPECT_EQ(s->bufferChannelCount(rgba, HX_CHANNEL_SELECTOR_PIXEL), 4);
        EXPECT_EQ(s->bufferChannelCount(glow, HX_CHANNEL_SELECTOR_PIXEL), 3);
        // One row of the image, two pixels wide: four floats per pixel for RGBA, three for the
        // layer. Only the red entries of layerRow are ever written, so its green and blue stay 0.
        float row[2 * 4];
        float layerRow[2 * 3] = {};
        for (int32_t y = 0; y < 3; ++y) {
            s->bufferGetLine(rgba, 0, y, 2, row, 32, 1);
            for (int x = 0; x < 2; ++x) {
                row[x * 4] *= 2.0f;
                layerRow[x * 3] = row[x * 4];
            }
            s->bufferSetLine(rgba, 0, y, 2, row, 32, 1);
            s->bufferSetLine(glow, 0, y, 2, layerRow, 32, 1);
        }
        return 0;
    };

    host::RenderPipeline pipeline(node, 2, 3);
    EXPECT_EQ(pipeline.render().document, document->handle());
    pipeline.allocateBuffers();
    EXPECT_EQ(ids["glow"], ids["glow again"]);
    EXPECT_NE(ids["glow"], ids["dark"]);

    EXPECT_EQ(pipeline.beginSequence(), 0);
    for (int frame = 1; frame <= 2; ++frame) {
        std::vector<float> pixels(2 * 3 * 4, 0.0f);
        // Each pixel takes four floats, so i is its red entry and i + 3 its alpha. Frame 1 sends
        // red 1 and expects 2, frame 2 sends 2 and expects 4, while the alpha of 0.5 must pass
        // unchanged.
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = static_cast<float>(frame);
            pixels[i + 3] = 0.5f;
        }
        pipeline.setFrame(pixels);
        EXPECT_EQ(pipeline.renderFrame(), 0);
        const std::vector<float> result = pipeline.frame();
        EXPECT_EQ(result[0], 2.0f * frame);
        EXPECT_EQ(result[3], 0.5f);
        const std::vector<host::LayerImage> layers = pipeline.layers();
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0].name, "glow");
        EXPECT_EQ(layers[0].id, ids["glow"]);
        EXPECT_EQ(layers[0].channels, 3);
        // Index 15 is the red entry of the sixth and last pixel, so the write must have reached
        // the bottom row.
        EXPECT_EQ(layers[0].pixels[3 * 5], 2.0f * frame);
        EXPECT_EQ(layers[1].name, "dark");
        EXPECT_EQ(layers[1].pixels, std::vector<float>(2 * 3 * 3, 0.0f));
    }
    EXPECT_EQ(pipeline.endSequence(), 0);
    // The sequence stage encloses the frames: stage 1 opens once, stage 2 opens and closes for
    // each frame, and stage 1 closes last.
    EXPECT_EQ(behaviour().calls,
              (std::vector<std::string>{"allocateBuffers", "execute 1 open", "execute 2 open", "execute 2 close",
                                        "execute 2 open", "execute 2 close", "execute 1 close"}));
}

TEST_F(RenderPipelineTest, ASequenceLeftOpenIsClosed)
{
    HxNode& node = makeNode();
    {
        // The inner block destroys the pipeline with its sequence still open, before the calls are
        // compared; the destructor has to send the close.
        host::RenderPipeline pipeline(node, 1, 1);
        pipeline.beginSequence();
    }
    EXPECT_EQ(behaviour().calls, (std::vector<std::string>{"execute 1 open", "execute 1 close"}));
}

TEST_F(RenderPipelineTest, AFrameOfTheWrongSizeIsAnError)
{
    HxNode& node = makeNode();
    host::RenderPipeline pipeline(node, 2, 2);
    // 2 x 2 pixels of four floats need 16 values, so 15 is one too few.
    EXPECT_THROW(pipeline.setFrame(std::vector<float>(15)), host::HostError);
    EXPECT_THROW(host::RenderPipeline(node, -1, 2), host::HostError);
}

TEST(RenderServices, SettingsCopyBuffersAndLayers)
{
    const HxHostServices* s = host::serviceTable();
    HxRender render(640, 480, nullptr);
    HxContainer* settings = s->renderSettingsRead(&render);
    ASSERT_NE(settings, nullptr);
    // The read hands out a container of its own, not the one inside the render. The caller must
    // release it, and the live handle count then falls by one.
    EXPECT_NE(settings, &render.settings);
    EXPECT_EQ(settings->find(HX_RENDER_SETTING_WIDTH)->kind, HxValue::Kind::real);
    EXPECT_EQ(s->containerGetReal(settings, HX_RENDER_SETTING_WIDTH, 0.0), 640.0);
    EXPECT_EQ(s->containerGetReal(settings, HX_RENDER_SETTING_HEIGHT, 0.0), 480.0);
    const int64_t live = host::liveHandles();
    s->containerRelease(&settings);
    EXPECT_EQ(settings, nullptr);
    EXPECT_EQ(host::liveHandles(), live - 1);

    EXPECT_NE(s->renderBufferLookup(&render, HX_BUFFER_CLASS_RGBA, HX_BUFFER_ID_RGBA), nullptr);
    // Class and id must both fit. Id 0 names no buffer in either class, and a class of 7 finds
    // nothing even with the id of the RGBA buffer.
    EXPECT_EQ(s->renderBufferLookup(&render, HX_BUFFER_CLASS_RGBA, 0), nullptr);
    EXPECT_EQ(s->renderBufferLookup(&render, HX_BUFFER_CLASS_LAYER, 0), nullptr);
    EXPECT_EQ(s->renderBufferLookup(&render, 7, HX_BUFFER_ID_RGBA), nullptr);

    const int32_t id = render.allocateLayer(HX_BUFFER_CLASS_LAYER, "glow", 32, true);
    EXPECT_NE(id, 0);
    EXPECT_EQ(s->renderBufferLookup(&render, HX_BUFFER_CLASS_LAYER, id), render.layers[0].buffer.handle());
    EXPECT_EQ(s->renderBufferLookup(&render, HX_BUFFER_CLASS_RGBA, id), nullptr);
    EXPECT_EQ(s->renderBufferLookup(&render, HX_BUFFER_CLASS_LAYER, id + 1), nullptr);
    // A refused allocation answers 0, the same id that the lookups above find nothing under.
    EXPECT_EQ(render.allocateLayer(HX_BUFFER_CLASS_RGBA, "other", 32, true), 0);
    EXPECT_EQ(render.allocateLayer(HX_BUFFER_CLASS_LAYER, "", 32, true), 0);

    // An id kept from one render names nothing in the next.
    HxRender next(640, 480, nullptr);
    // Same name, same size, yet the id must differ, so ids cannot simply start afresh in each
    // render.
    const int32_t nextId = next.allocateLayer(HX_BUFFER_CLASS_LAYER, "glow", 32, true);
    EXPECT_NE(nextId, id);
    EXPECT_EQ(s->renderBufferLookup(&next, HX_BUFFER_CLASS_LAYER, id), nullptr);

    // Memory that is no render is refused without being read.
    alignas(HxRender) unsigned char raw[sizeof(HxRender)] = {};
    HxRender* stranger = reinterpret_cast<HxRender*>(raw);
    EXPECT_EQ(s->renderSettingsRead(stranger), nullptr);
    EXPECT_EQ(s->renderBufferLookup(stranger, HX_BUFFER_CLASS_RGBA, HX_BUFFER_ID_RGBA), nullptr);
}

} // namespace
