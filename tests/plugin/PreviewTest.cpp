// The live preview: what the node renders into its bitmap, and how the
// control draws it, as settings change.
#include "NodeFixture.h"
#include "host/services/ServiceTable.h"
#include "sdk/Bitmap.h"
#include "sdk/Services.h"

namespace {

// Keeps a panel open on one node, so each setting change goes through the node's hooks to a live
// preview. The tests read the draws recorded by the area and compare their pixels with an engine
// run made directly by expectedPicture().
class PreviewTest : public NodeTest {
protected:
    void SetUp() override
    {
        // The node comes first because adding it makes it current, and a control made with no
        // current node never draws.
        node = &addNode();
        panel = std::make_unique<host::SettingsPanel>(*node);
        area = &previewArea(*panel);
    }
    // The panel borrows the node, so it is closed while the base fixture is still whole.
    void TearDown() override { panel.reset(); }

    // The one bitmap draw of the area's latest full draw.
    const host::BitmapDraw& shown() const
    {
        // A wrong count is recorded as a failure but does not stop the function, so at() follows:
        // with no draws it throws instead of reading past the end. Call shown() again after a
        // redraw, because the reference points into the area's list of draws.
        EXPECT_EQ(area->draws.size(), 1u);
        return area->draws.at(0);
    }
    // Answers null when nothing was drawn, so the pointer can be compared without a check first.
    const HxBitmap* shownBitmap() const { return area->draws.empty() ? nullptr : area->draws[0].bitmap; }

    // The sample picture after the engine ran directly with `params`, into
    // the output that `mode` selects.
    static std::vector<float> expectedPicture(const GlareParams& params, int32_t mode)
    {
        // The engine reads one bitmap and writes the other. Both start as the sample picture, so a
        // mode that matches none of the branches below gives back the sample itself.
        HxBitmap* sample = host::newBitmap();
        HxBitmap* processed = host::newBitmap();
        sample->image = processed->image = samplePicture();
        GlareMachine engine;
        engine.init(400, 300, 1);
        // The kernel builders take no arguments, so the parameters must be in the engine before
        // any of them is called.
        engine.getParams() = params;
        engine.setData(sdk::Bitmap::fromHandle(sample));
        // The disc pass depends on its own switch alone and not on lightsEnabled, as in the
        // render, where it also runs with lights off.
        if (params.discEnabled) {
            engine.buildDiscKernel();
            engine.discPass();
        }
        if (params.lightsEnabled) {
            engine.buildLightsKernel();
            engine.lightsPass();
        }
        if (params.shadowsEnabled) {
            engine.buildShadowsKernel();
            engine.shadowsPass();
        }
        // Combined even when no pass ran, so that an output can be fetched in each mode.
        engine.combine();
        sdk::Bitmap* out = sdk::Bitmap::fromHandle(processed);
        if (mode == VP_GLARE_PREVIEW_MODE_RESULT)
            engine.getResult(out);
        else if (mode == VP_GLARE_PREVIEW_MODE_LIGHTS)
            engine.getLights(out);
        else if (mode == VP_GLARE_PREVIEW_MODE_SHADOWS)
            engine.getShadows(out);
        // Copied out before the bitmap that owns the pixels is deleted.
        std::vector<float> pixels = processed->image.pixels;
        host::deleteBitmap(sample);
        host::deleteBitmap(processed);
        return pixels;
    }

    HxNode* node = nullptr;
    std::unique_ptr<host::SettingsPanel> panel;
    HxUserArea* area = nullptr;
};

TEST_F(PreviewTest, TheOpenedPanelShowsTheRenderedResultInModeZero)
{
    // No setting has been touched yet: opening the panel is enough to render and draw. Source and
    // destination are both 400 x 300, so the picture is drawn without scaling.
    const host::BitmapDraw& draw = shown();
    EXPECT_EQ(draw.mode, 0);
    EXPECT_EQ(draw.destX, 0);
    EXPECT_EQ(draw.destY, 0);
    EXPECT_EQ(draw.destWidth, 400);
    EXPECT_EQ(draw.destHeight, 300);
    EXPECT_EQ(draw.srcX, 0);
    EXPECT_EQ(draw.srcY, 0);
    EXPECT_EQ(draw.srcWidth, 400);
    EXPECT_EQ(draw.srcHeight, 300);
    // Floats are compared exactly, since both pictures should come from the same engine with the
    // same parameters.
    EXPECT_EQ(draw.bitmap->image.pixels, expectedPicture(defaultParams(), VP_GLARE_PREVIEW_MODE_RESULT));
}

TEST_F(PreviewTest, AChangedSettingRendersAndRedrawsAtOnce)
{
    // Opening the panel has already moved both counters, so only the differences from here on mean
    // anything.
    const int32_t draws = area->drawCount;
    const int64_t renders = previewRenders();
    setReal(*node, VP_GLARE_LIGHTS_STRENGTH, 2.0);
    EXPECT_EQ(previewRenders(), renders + 1);
    EXPECT_EQ(area->drawCount, draws + 1);
    GlareParams params = defaultParams();
    params.lightsStrength = 2.0f;
    EXPECT_EQ(shown().bitmap->image.pixels, expectedPicture(params, VP_GLARE_PREVIEW_MODE_RESULT));
    EXPECT_EQ(shown().mode, 0);
}

// Each look re-renders the preview at once, the tint's green and blue ids
// included, and the preview shows what the engine makes of them.
TEST_F(PreviewTest, EachLookRendersThePreviewAtOnce)
{
    GlareParams params = defaultParams();
    struct Step {
        int32_t id;
        double value;
        // Applies the step's change to the expected parameters, so the engine run matches the node
        // after the set.
        void (*expect)(GlareParams&);
    };
    // The steps add up in params just as they do in the node. The last comparison therefore has
    // knee 0.5, clamp 3, tint (1, 0.75, 0.5) and fast quality all at once.
    const Step steps[] = {
        {VP_GLARE_LIGHTS_KNEE, 0.5, [](GlareParams& p) { p.lightsKnee = 0.5f; }},
        {VP_GLARE_LIGHTS_CLAMP, 3.0, [](GlareParams& p) { p.lightsClamp = 3.0f; }},
        {VP_GLARE_LIGHTS_TINT + 1, 0.75, [](GlareParams& p) { p.lightsTint[1] = 0.75f; }},
        {VP_GLARE_LIGHTS_TINT + 2, 0.5, [](GlareParams& p) { p.lightsTint[2] = 0.5f; }},
        {VP_GLARE_QUALITY, VP_GLARE_QUALITY_FAST, [](GlareParams& p) { p.quality = glareQualityFast; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        const int64_t renders = previewRenders();
        // The quality is an integer setting and goes through setInt(). The other steps are reals.
        if (step.id == VP_GLARE_QUALITY)
            setInt(*node, step.id, static_cast<int32_t>(step.value));
        else
            setReal(*node, step.id, step.value);
        EXPECT_EQ(previewRenders(), renders + 1);
        step.expect(params);
        EXPECT_EQ(shown().bitmap->image.pixels, expectedPicture(params, VP_GLARE_PREVIEW_MODE_RESULT));
    }
}

TEST_F(PreviewTest, EachModeWritesItsOutput)
{
    // Shadows are off by default and are switched on here, so that the shadows output comes from
    // an actual pass.
    setBool(*node, VP_GLARE_SHADOWS, true);
    GlareParams params = defaultParams();
    params.shadowsEnabled = 1;
    // The panel opens showing the result, so placing that mode last makes each step a real change
    // of mode.
    for (int32_t mode : {VP_GLARE_PREVIEW_MODE_LIGHTS, VP_GLARE_PREVIEW_MODE_SHADOWS, VP_GLARE_PREVIEW_MODE_RESULT}) {
        SCOPED_TRACE(mode);
        setInt(*node, VP_GLARE_PREVIEW_MODE, mode);
        EXPECT_EQ(shown().bitmap->image.pixels, expectedPicture(params, mode));
    }
}

TEST_F(PreviewTest, LightsModeWithLightsOffIsBlackAndShadowsModeWithShadowsOffIsWhite)
{
    // Shadows are still at their default, off, so this first half needs no switch.
    setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_SHADOWS);
    // A pixel takes four floats and the first of them is checked, so index 8 is pixel 2. ASSERT
    // stops at the first wrong pixel instead of reporting up to 120000 of them.
    for (size_t i = 0; i < shown().bitmap->image.pixels.size(); i += 4)
        ASSERT_EQ(shown().bitmap->image.pixels[i], 1.0f) << "pixel " << i / 4;
    setBool(*node, VP_GLARE_LIGHTS, false);
    setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_LIGHTS);
    for (size_t i = 0; i < shown().bitmap->image.pixels.size(); i += 4)
        ASSERT_EQ(shown().bitmap->image.pixels[i], 0.0f) << "pixel " << i / 4;
}

TEST_F(PreviewTest, TheOriginalModeRendersNothingAndShowsTheSample)
{
    // Taken before the switch. A different pointer afterwards shows that the area was pointed at
    // another bitmap, not that the processed one was overwritten.
    const HxBitmap* processed = shownBitmap();
    const int64_t renders = previewRenders();
    const int32_t draws = area->drawCount;
    setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_ORIGINAL);
    EXPECT_EQ(previewRenders(), renders) << "switching to the original rendered";
    EXPECT_EQ(area->drawCount, draws + 1) << "switching to the original did not redraw";
    EXPECT_NE(shownBitmap(), processed);
    EXPECT_EQ(shown().bitmap->image.pixels, samplePicture().pixels);

    // In the original mode an effect setting has nothing to show, so both counters stay where the
    // mode switch left them.
    setInt(*node, VP_GLARE_LIGHTS_RADIUS, 3);
    EXPECT_EQ(previewRenders(), renders);
    EXPECT_EQ(area->drawCount, draws + 1);
    EXPECT_EQ(shown().bitmap->image.pixels, samplePicture().pixels);
}

TEST_F(PreviewTest, PreviewOffShowsTheSampleInModeThreeAndRendersNothing)
{
    const int64_t renders = previewRenders();
    const int32_t draws = area->drawCount;
    setBool(*node, VP_GLARE_PREVIEW_ENABLE, false);
    EXPECT_EQ(area->drawCount, draws + 1);
    // The draw mode is 3 while the preview is off and 0 while it is on with an effect enabled.
    EXPECT_EQ(shown().mode, 3);
    EXPECT_EQ(shown().bitmap->image.pixels, samplePicture().pixels);
    // With the preview off, setting changes neither render nor draw, so the count stays at the
    // single redraw from switching it off.
    setInt(*node, VP_GLARE_LIGHTS_RADIUS, 3);
    setBool(*node, VP_GLARE_SHADOWS, true);
    EXPECT_EQ(previewRenders(), renders);
    EXPECT_EQ(area->drawCount, draws + 1);
}

TEST_F(PreviewTest, PreviewOnInTheOriginalModeAsksForNoRedraw)
{
    setBool(*node, VP_GLARE_PREVIEW_ENABLE, false);
    setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_ORIGINAL);
    // Both settings are in place before the counters are read, so only switching the preview back
    // on is measured.
    const int64_t renders = previewRenders();
    const int32_t draws = area->drawCount;
    setBool(*node, VP_GLARE_PREVIEW_ENABLE, true);
    EXPECT_EQ(previewRenders(), renders);
    EXPECT_EQ(area->drawCount, draws);
    // Switching on asked for no redraw, so the host draws once by hand to show that the draw mode
    // is back at 0.
    host::drawUserArea(*area);
    EXPECT_EQ(shown().bitmap->image.pixels, samplePicture().pixels);
    EXPECT_EQ(shown().mode, 0);
}

TEST_F(PreviewTest, PreviewOnInAnotherModeRendersAndRedraws)
{
    setBool(*node, VP_GLARE_PREVIEW_ENABLE, false);
    const int64_t renders = previewRenders();
    const int32_t draws = area->drawCount;
    setBool(*node, VP_GLARE_PREVIEW_ENABLE, true);
    EXPECT_EQ(previewRenders(), renders + 1);
    EXPECT_EQ(area->drawCount, draws + 1);
    EXPECT_EQ(shown().mode, 0);
}

TEST_F(PreviewTest, WithBothEffectsOffAChangeStillRendersAndDrawsInModeThree)
{
    // Shadows are off by default, so this leaves both effects off.
    setBool(*node, VP_GLARE_LIGHTS, false);
    // A copy, because a later render writes new pixels and the comparison needs the old ones.
    const std::vector<float> before = shown().bitmap->image.pixels;
    const int64_t renders = previewRenders();
    setInt(*node, VP_GLARE_LIGHTS_RADIUS, 2);
    EXPECT_EQ(previewRenders(), renders + 1);
    EXPECT_EQ(shown().mode, 3);
    // Nothing composited: the previous result is written again.
    EXPECT_EQ(shown().bitmap->image.pixels, before);
}

TEST_F(PreviewTest, MessagesThirteenAndTwentyTwoRenderOnlyWhenThePreviewShowsAnOutput)
{
    for (int32_t type : {HX_NODE_MSG_PANEL_OPENED, HX_NODE_MSG_DOCUMENT_ACTIVATED}) {
        SCOPED_TRACE(type);
        // The previous round ends with the preview off, so each round puts both settings back
        // first.
        setBool(*node, VP_GLARE_PREVIEW_ENABLE, true);
        setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_RESULT);
        // Read after the settings, which can render and draw on their own. The differences then
        // belong to the message.
        int64_t renders = previewRenders();
        int32_t draws = area->drawCount;
        EXPECT_TRUE(host::sendMessage(*node, type));
        EXPECT_EQ(previewRenders(), renders + 1);
        EXPECT_EQ(area->drawCount, draws + 1);

        setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_ORIGINAL);
        // In the original mode the message is still answered with true, but it causes neither a
        // render nor a draw.
        renders = previewRenders();
        draws = area->drawCount;
        EXPECT_TRUE(host::sendMessage(*node, type));
        EXPECT_EQ(previewRenders(), renders);
        EXPECT_EQ(area->drawCount, draws);

        setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_RESULT);
        setBool(*node, VP_GLARE_PREVIEW_ENABLE, false);
        renders = previewRenders();
        EXPECT_TRUE(host::sendMessage(*node, type));
        EXPECT_EQ(previewRenders(), renders);
    }
}

TEST_F(PreviewTest, EveryMessageMakesTheNodeCurrent)
{
    HxNode& other = addNode();
    ASSERT_EQ(GlareVideoPost::getCurrentNode(), &glare(other));
    // The type is neither of the two that render the preview, so being addressed at all is what
    // makes the node current.
    EXPECT_TRUE(host::sendMessage(*node, 4711));
    EXPECT_EQ(GlareVideoPost::getCurrentNode(), &glare(*node));
    EXPECT_TRUE(host::sendMessage(other, HX_NODE_MSG_DOCUMENT_ACTIVATED));
    EXPECT_EQ(GlareVideoPost::getCurrentNode(), &glare(other));
}

TEST_F(PreviewTest, TheDrawModeFollowsTheCurrentNode)
{
    // Adding a second node makes it current, although the open area belongs to the first.
    HxNode& other = addNode();
    setBool(other, VP_GLARE_PREVIEW_ENABLE, false);
    host::drawUserArea(*area);
    EXPECT_EQ(shown().mode, 3) << "drawn with the mode of the node that is current";
    // Sent only to make the first node current again. Its preview is on, so the same area is drawn
    // in mode 0 next.
    host::sendMessage(*node, 4711);
    host::drawUserArea(*area);
    EXPECT_EQ(shown().mode, 0);
}

TEST_F(PreviewTest, TheControlAnswersItsSizeAndTakesAnyValue)
{
    const host::CustomGuiLibrary* library = host::registry().library(1029094);
    ASSERT_NE(library, nullptr);
    const host::PanelControl& control = panel->controls().at(0);
    EXPECT_EQ(library->members.width(control.userData), 400);
    EXPECT_EQ(library->members.height(control.userData), 300);
    const HxValue value = HxValue::ofInt(3);
    // The control answers 1 for a plain integer.
    EXPECT_EQ(library->members.setData(control.userData, &value), 1);
    const int32_t draws = area->drawCount;
    library->members.redraw(control.userData);
    EXPECT_EQ(area->drawCount, draws + 1);

    int32_t width = 0, height = 0;
    // The minimum size goes through the area's own hook, a different path from the library's width
    // and height above, and must agree with them.
    EXPECT_EQ(area->hooks.getMinSize(area->self, &width, &height), 1);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
}

TEST_F(PreviewTest, TheLayoutIsOneGroupWithTheDrawingArea)
{
    const HxDialog* dialog = panel->controls().at(0).dialog;
    ASSERT_EQ(dialog->groups.size(), 1u);
    const host::DialogGroup& group = dialog->groups[0];
    EXPECT_EQ(group.id, 0);
    EXPECT_EQ(group.flags, 63);
    EXPECT_EQ(group.columns, 0);
    EXPECT_EQ(group.rows, 1);
    EXPECT_EQ(group.title, "");
    EXPECT_EQ(group.groupFlags, 0x10000);
    // Zero means that each group begun by the layout was also closed.
    EXPECT_EQ(dialog->openGroups, 0);
    ASSERT_EQ(dialog->gadgets.size(), 1u);
    const HxGadget& gadget = *dialog->gadgets[0];
    EXPECT_EQ(gadget.id, 12346);
    EXPECT_EQ(gadget.flags, 0);
    EXPECT_EQ(gadget.initialWidth, 400);
    EXPECT_EQ(gadget.initialHeight, 300);
    // The gadget must carry the same area that the fixture's draws are recorded on.
    EXPECT_EQ(gadget.area, area);
    EXPECT_EQ(gadget.areaFlags, 4);
}

TEST_F(PreviewTest, FreeWithoutADialogOrUserDataDeletesNothing)
{
    HxCustomGuiPlugin* gui = host::registry().customGui(101011142);
    const host::PanelControl& control = panel->controls().at(0);
    // Either null argument alone must keep the block alive. The panel still uses this control and
    // will close it itself, so a deletion here would leave it with a dangling pointer.
    const int64_t live = host::ledger().stats("PreviewGUI").liveBlocks;
    gui->hooks.free(gui->object, nullptr, control.userData);
    gui->hooks.free(gui->object, control.dialog, nullptr);
    EXPECT_EQ(host::ledger().stats("PreviewGUI").liveBlocks, live);
}

TEST_F(PreviewTest, AControlAllocationThatFailsAnswersNull)
{
    HxCustomGuiPlugin* gui = host::registry().customGui(101011142);
    // The predicate selects by tag, so only allocations made for the control fail.
    host::ledger().failWhen([](const std::string& tag, int32_t, std::size_t) { return tag == "PreviewGUI"; });
    const HxContainer settings;
    EXPECT_EQ(gui->hooks.alloc(gui->object, &settings), nullptr);
    // Reached even if the check above fails, since EXPECT does not return. A failure rule left in
    // place would also hit later allocations.
    host::ledger().clearFailure();
}

TEST_F(PreviewTest, OnlyTheLatestOfTwoControlsFollowsTheNode)
{
    // A second panel on the same node, opened while the fixture's panel is still open.
    host::SettingsPanel second(*node);
    HxUserArea& latest = previewArea(second);
    const int32_t firstDraws = area->drawCount;
    const int32_t latestDraws = latest.drawCount;
    setReal(*node, VP_GLARE_LIGHTS_THRESHOLD, 0.5);
    EXPECT_EQ(area->drawCount, firstDraws);
    EXPECT_EQ(latest.drawCount, latestDraws + 1);
    // The mode change points the latest control at the sample. Both areas are then drawn by hand,
    // and the first still shows its old bitmap.
    setInt(*node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_ORIGINAL);
    host::drawUserArea(*area);
    host::drawUserArea(latest);
    ASSERT_EQ(latest.draws.size(), 1u);
    ASSERT_EQ(area->draws.size(), 1u);
    EXPECT_NE(area->draws[0].bitmap, latest.draws[0].bitmap) << "the first control was re-pointed";
}

using ControlTest = NodeTest;

TEST_F(ControlTest, AControlMadeWithNoCurrentNodeNeverDraws)
{
    HxNode& node = addNode();
    // Adding the node made it current, so this has to come before the panel is created.
    GlareVideoPost::setCurrentNode(nullptr);
    host::SettingsPanel panel(node);
    HxUserArea& area = previewArea(panel);
    setReal(node, VP_GLARE_LIGHTS_STRENGTH, 3.0);
    host::drawUserArea(area);
    // The area was asked to draw, yet it recorded no bitmap: the draw ran and left the area empty.
    EXPECT_GT(area.drawCount, 0);
    EXPECT_TRUE(area.draws.empty());
}

TEST_F(ControlTest, ALayoutWithoutAGadgetStillSucceedsAndAttachesNothing)
{
    HxNode& node = addNode();
    // A host that gives the control no user area.
    static HxHostServices table = *host::serviceTable();
    // Only this entry of the copied table is replaced. The copy is static, so it stays valid for
    // as long as the SDK points at it.
    table.dialogAddUserArea = [](HxDialog*, int32_t, int32_t, int32_t, int32_t) -> HxGadget* { return nullptr; };
    // Installed before the panel opens, because the layout is made during opening.
    sdk::setServices(&table);
    {
        host::SettingsPanel panel(node);
        EXPECT_EQ(panel.userArea(VP_GLARE_PREVIEW_IMAGE), nullptr);
        HxDialog* dialog = panel.controls().at(0).dialog;
        // Asked once more by hand: the layout still answers 1 although it got no gadget.
        EXPECT_EQ(dialog->hooks.createLayout(dialog->self), 1);
        EXPECT_TRUE(dialog->gadgets.empty());
        // A setting change must also cope with a control that has no area to redraw.
        setReal(node, VP_GLARE_LIGHTS_STRENGTH, 2.0);
    }
    // Restored after the panel has closed. Otherwise later tests would get no user areas.
    sdk::setServices(host::serviceTable());
}

} // namespace
