// The node's parameters: defaults, enabling, and the cache kept by the
// parameter hooks.
#include "NodeFixture.h"

#include <set>

namespace {

using ParameterTest = NodeTest;

// The host side works with HxNode, while fillParameterCache() takes the SDK's view of the same
// node.
sdk::BaseNode* base(HxNode& node) { return sdk::BaseNode::fromHandle(&node); }

TEST_F(ParameterTest, ANewNodeHoldsTheDefaults)
{
    HxNode& node = addNode();
    struct Expected {
        int32_t id;
        double value;
    };
    // The fractions used here (0.75, 0.5, 0.25) are exact in binary, so the comparisons below can
    // be exact both as double and as float.
    const Expected defaults[] = {
        {VP_GLARE_LIGHTS, 1},
        {VP_GLARE_LIGHTS_THRESHOLD, 0.75},
        {VP_GLARE_LIGHTS_RADIUS, 8},
        {VP_GLARE_LIGHTS_STRENGTH, 1.0},
        {VP_GLARE_LIGHTS_DISC, 0},
        {VP_GLARE_LIGHTS_DISC_RADIUS, 0},
        {VP_GLARE_LIGHTS_LAYER, 1},
        {VP_GLARE_SHADOWS, 0},
        {VP_GLARE_SHADOWS_THRESHOLD, 0.25},
        {VP_GLARE_SHADOWS_RADIUS, 8},
        {VP_GLARE_SHADOWS_STRENGTH, 0.5},
        {VP_GLARE_SHADOWS_LAYER, 1},
        {VP_GLARE_PREVIEW_ENABLE, 1},
        {VP_GLARE_PREVIEW_MODE, 1151},
        {VP_GLARE_LIGHTS_KNEE, 0.0},
        {VP_GLARE_LIGHTS_CLAMP, 0.0},
        {VP_GLARE_LIGHTS_TINT, 1.0},
        {VP_GLARE_LIGHTS_TINT + 1, 1.0},
        {VP_GLARE_LIGHTS_TINT + 2, 1.0},
        {VP_GLARE_SHADOWS_KNEE, 0.0},
        {VP_GLARE_QUALITY, VP_GLARE_QUALITY_EXACT},
    };
    // asReal() lets switches, integers and reals be checked through one table of doubles.
    for (const Expected& e : defaults)
        EXPECT_EQ(host::parameterValue(node, e.id).asReal(), e.value) << "parameter " << e.id;
    // Disc and shadows are not written: absent, not stored as off.
    EXPECT_EQ(node.settings.find(VP_GLARE_LIGHTS_DISC), nullptr);
    EXPECT_EQ(node.settings.find(VP_GLARE_SHADOWS), nullptr);

    GlareVideoPost& object = glare(node);
    // Filled directly, so the checks below do not depend on a parameter hook having run before.
    object.fillParameterCache(base(node));
    const ParameterCache& c = object.parameterCache();
    EXPECT_EQ(c.previewEnabled, 1);
    EXPECT_EQ(c.previewMode, 1151);
    EXPECT_EQ(c.lightsEnabled, 1);
    EXPECT_EQ(c.lightsThreshold, 0.75f);
    EXPECT_EQ(c.lightsRadius, 8);
    EXPECT_EQ(c.lightsStrength, 1.0f);
    // The container has no entry for the disc switch or the shadows switch, so these zeros show
    // that an absent entry is cached as off.
    EXPECT_EQ(c.discEnabled, 0);
    EXPECT_EQ(c.discRadius, 0);
    EXPECT_EQ(c.shadowsEnabled, 0);
    EXPECT_EQ(c.shadowsThreshold, 0.25f);
    EXPECT_EQ(c.shadowsRadius, 8);
    EXPECT_EQ(c.shadowsStrength, 0.5f);
    EXPECT_EQ(c.lightsLayerEnabled, 1);
    EXPECT_EQ(c.shadowsLayerEnabled, 1);
    EXPECT_EQ(c.lightsKnee, 0.0f);
    EXPECT_EQ(c.lightsClamp, 0.0f);
    for (float channel : c.lightsTint)
        EXPECT_EQ(channel, 1.0f);
    EXPECT_EQ(c.shadowsKnee, 0.0f);
    EXPECT_EQ(c.quality, VP_GLARE_QUALITY_EXACT);
}

// Creating a node is enough to make it current, and a later node takes over from an earlier one.
TEST_F(ParameterTest, InitMakesTheNodeCurrent)
{
    HxNode& first = addNode();
    EXPECT_EQ(GlareVideoPost::getCurrentNode(), &glare(first));
    HxNode& second = addNode();
    EXPECT_EQ(GlareVideoPost::getCurrentNode(), &glare(second));
}

struct EnablingCase {
    const char* what;
    bool lights, shadows, disc, preview;
    // The ids expected to be disabled. Ids that are tested but not listed here must come out
    // enabled, so each case checks both directions.
    std::set<int32_t> disabled;
};

TEST_F(ParameterTest, EnablingFollowsTheSwitchesInEffectNow)
{
    // 1100, 1200 and 1510 are the switches for lights, shadows and preview. 1000 and 4242 appear
    // in no disabled set, so they must stay enabled in each case.
    const int32_t ids[] = {1100, 1110, 1120, 1130, 1150, 1160, 1180, 1200, 1210, 1220, 1230, 1240, 1500,
                           1510, 1520, 1550, 1000, 4242, 1115, 1135, 1170, 1171, 1172, 1215, 1300};
    const std::set<int32_t> lightsIds = {1110, 1120, 1130, 1150, 1180, 1160, 1115, 1135, 1170, 1171, 1172};
    const std::set<int32_t> shadowsIds = {1210, 1220, 1230, 1240, 1215};
    // The lights switch outranks the disc switch: with lights off, 1160 is disabled although the
    // disc is on. With the preview off, 1510 stays enabled so it can be switched on again. 1300
    // and the preview elements, 1510 included, are disabled when both effects are off, while one
    // active effect keeps 1300 enabled.
    const EnablingCase cases[] = {
        {"everything on", true, true, true, true, {}},
        {"disc off", true, true, false, true, {1160}},
        {"lights off, disc on", false, true, true, true, lightsIds},
        {"shadows off", true, false, true, true, shadowsIds},
        {"preview off", true, true, true, false, {1520, 1550}},
        {"both effects off", false, false, true, true, {1110, 1120, 1130, 1150, 1160, 1180, 1210,
                                                        1220, 1230, 1240, 1500, 1510, 1520, 1550,
                                                        1115, 1135, 1170, 1171, 1172, 1215, 1300}},
    };
    HxNode& node = addNode();
    // One node serves all the cases. Each case writes all four switches, so nothing carries over
    // from the one before.
    for (const EnablingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Straight into the container: the cache goes stale, the enabling must not.
        node.settings.entries[VP_GLARE_LIGHTS] = HxValue::ofBool(c.lights);
        node.settings.entries[VP_GLARE_SHADOWS] = HxValue::ofBool(c.shadows);
        node.settings.entries[VP_GLARE_LIGHTS_DISC] = HxValue::ofBool(c.disc);
        node.settings.entries[VP_GLARE_PREVIEW_ENABLE] = HxValue::ofBool(c.preview);
        for (int32_t id : ids)
            EXPECT_EQ(host::parameterEnabled(node, id), c.disabled.count(id) == 0) << "element " << id;
    }
}

TEST_F(ParameterTest, SetDParameterStoresTheNewValueInTheCache)
{
    HxNode& node = addNode();
    using Cache = ParameterCache;
    struct Case {
        int32_t id;
        HxValue value;
        // Judges the cache after the set. The lambdas capture nothing, which is what lets them
        // convert to a plain function pointer.
        bool (*holds)(const Cache&);
    };
    // The cases run in order on one node and their values add up: 1171 expects the third tint
    // channel still at 1.0, which holds only because 1172 comes later. A switch is cached as 0 or
    // 1, so 7 on the disc switch reads 1, while the radius -3 is cached without clamping. Reals
    // are narrowed to float, so 0.3 is compared with static_cast<float>(0.3) and not with the
    // double.
    const Case cases[] = {
        {1100, HxValue::ofBool(false), [](const Cache& c) { return c.lightsEnabled == 0; }},
        {1110, HxValue::ofReal(0.3), [](const Cache& c) { return c.lightsThreshold == static_cast<float>(0.3); }},
        {1120, HxValue::ofInt(-3), [](const Cache& c) { return c.lightsRadius == -3; }},
        {1130, HxValue::ofReal(2.5), [](const Cache& c) { return c.lightsStrength == 2.5f; }},
        {1150, HxValue::ofInt(7), [](const Cache& c) { return c.discEnabled == 1; }},
        {1160, HxValue::ofInt(4), [](const Cache& c) { return c.discRadius == 4; }},
        {1200, HxValue::ofBool(true), [](const Cache& c) { return c.shadowsEnabled == 1; }},
        {1210, HxValue::ofReal(0.1), [](const Cache& c) { return c.shadowsThreshold == static_cast<float>(0.1); }},
        {1220, HxValue::ofInt(12), [](const Cache& c) { return c.shadowsRadius == 12; }},
        {1230, HxValue::ofReal(0.7), [](const Cache& c) { return c.shadowsStrength == static_cast<float>(0.7); }},
        {1510, HxValue::ofBool(false), [](const Cache& c) { return c.previewEnabled == 0; }},
        {1550, HxValue::ofInt(1552), [](const Cache& c) { return c.previewMode == 1552; }},
        {1115, HxValue::ofReal(0.4), [](const Cache& c) { return c.lightsKnee == static_cast<float>(0.4); }},
        {1135, HxValue::ofReal(8.0), [](const Cache& c) { return c.lightsClamp == 8.0f; }},
        {1170, HxValue::ofReal(0.9), [](const Cache& c) { return c.lightsTint[0] == static_cast<float>(0.9); }},
        // Each component of the tint lands in its own channel.
        {1171, HxValue::ofReal(0.5), [](const Cache& c) { return c.lightsTint[1] == 0.5f && c.lightsTint[2] == 1.0f; }},
        {1172, HxValue::ofReal(0.25), [](const Cache& c) { return c.lightsTint[2] == 0.25f; }},
        {1215, HxValue::ofReal(0.2), [](const Cache& c) { return c.shadowsKnee == static_cast<float>(0.2); }},
        {1300, HxValue::ofInt(1), [](const Cache& c) { return c.quality == VP_GLARE_QUALITY_FAST; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        set(node, c.id, c.value);
        EXPECT_TRUE(c.holds(cache(node)));
    }
    // The host stores the value itself: the node never reports it handled.
    EXPECT_EQ(node.settings.find(1110)->real, 0.3);
}

TEST_F(ParameterTest, TheLayerOptionsChangeNeitherTheCacheNorThePreview)
{
    HxNode& node = addNode();
    host::SettingsPanel panel(node);
    // Opening the panel already draws and renders, so both counters are taken afterwards and
    // compared as baselines.
    const int32_t draws = previewArea(panel).drawCount;
    const int64_t renders = previewRenders();
    // The cache is filled before the new value arrives, and keeps the old one.
    setBool(node, VP_GLARE_LIGHTS_LAYER, false);
    // The cache lags by one set. Switching the lights layer off first refills the cache from the
    // container, which still says 1. The next set refills it again and now picks up the 0, while
    // its own new value for shadows is not cached yet.
    EXPECT_EQ(cache(node).lightsLayerEnabled, 1);
    setBool(node, VP_GLARE_SHADOWS_LAYER, false);
    EXPECT_EQ(cache(node).lightsLayerEnabled, 0);
    EXPECT_EQ(cache(node).shadowsLayerEnabled, 1);
    EXPECT_EQ(previewRenders(), renders);
    EXPECT_EQ(previewArea(panel).drawCount, draws);
    // The container does hold the new value, so it is only the cache that lags.
    EXPECT_FALSE(host::parameterValue(node, VP_GLARE_LIGHTS_LAYER).asInt());
}

TEST_F(ParameterTest, ReadingThePreviewModeRefreshesItOutsideARenderOnly)
{
    HxNode& node = addNode();
    host::SettingsPanel panel(node);
    HxUserArea& area = previewArea(panel);
    const int32_t draws = area.drawCount;
    const int64_t renders = previewRenders();
    ASSERT_EQ(cache(node).previewMode, 1151);

    {
        // The inner scope ends the render and destroys the pipeline before the same read is tried
        // again outside a render.
        host::RenderPipeline render(node, 4, 4);
        render.beginSequence();
        // Written straight into the container, so no set hook runs and a change of the cached mode
        // can come only from the read.
        node.settings.entries[VP_GLARE_PREVIEW_MODE] = HxValue::ofInt(VP_GLARE_PREVIEW_MODE_ORIGINAL);
        HxValue value;
        ASSERT_TRUE(host::readParameter(node, VP_GLARE_PREVIEW_MODE, value));
        EXPECT_EQ(cache(node).previewMode, 1151) << "changed during a render";
        render.endSequence();
    }

    // The bitmap of the last draw before the read. It is compared with the one drawn afterwards,
    // because the read changes what will be drawn without drawing it.
    const HxBitmap* shownBefore = area.draws.at(0).bitmap;
    HxValue value;
    ASSERT_TRUE(host::readParameter(node, VP_GLARE_PREVIEW_MODE, value));
    EXPECT_EQ(cache(node).previewMode, VP_GLARE_PREVIEW_MODE_ORIGINAL);
    EXPECT_EQ(previewRenders(), renders);
    EXPECT_EQ(area.drawCount, draws) << "a read redrew the preview";
    // The host has to draw the area explicitly here, since the read asked for no redraw.
    host::drawUserArea(area);
    EXPECT_NE(area.draws.at(0).bitmap, shownBefore) << "the area still shows the processed picture";

    // A value that already reads non-zero leaves the cache alone.
    node.settings.entries[VP_GLARE_PREVIEW_MODE] = HxValue::ofInt(1553);
    // The container says 1553 and the value passed in says 1151, so a cache that stays at the
    // original mode has taken neither.
    HxValue given = HxValue::ofInt(1151);
    ASSERT_TRUE(host::readParameter(node, VP_GLARE_PREVIEW_MODE, given));
    EXPECT_EQ(cache(node).previewMode, VP_GLARE_PREVIEW_MODE_ORIGINAL);
}

} // namespace
