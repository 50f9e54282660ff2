// The live panel: changes through the node's hooks, the enabling asked
// again after each, refusals that change nothing, and settings files.

#include "PanelFixture.h"
#include "tests/support/TempDir.h"

#include <fstream>

namespace {

using host::panel::RequestError;
using nlohmann::json;

// Element ids, sent as "id" in change requests and used to look elements up in a snapshot. A
// choice's value is a number of its own: previewMode is the element 1550 and also accepts 1550 as
// a value.
constexpr int32_t lights = 1100, lightsRadius = 1120, lightsThreshold = 1110, disc = 1150, discRadius = 1160,
                  shadows = 1200, shadowsRadius = 1220, previewEnable = 1510, previewMode = 1550, tint = 1170,
                  lightsKnee = 1115, quality = 1300;

TEST_F(PanelTest, ChangesGoThroughTheNodeAndTheEnablingIsAskedAgain)
{
    // The state before any edit is the baseline. Both radii that belong to a switched-off switch,
    // shadows and disc, start disabled, while the lights radius is enabled.
    const host::panel::Snapshot opened = panel.snapshot();
    EXPECT_EQ(element(opened, lightsRadius)["value"], 8);
    EXPECT_TRUE(element(opened, lightsRadius)["enabled"]);
    EXPECT_FALSE(element(opened, shadowsRadius)["enabled"]);
    EXPECT_FALSE(element(opened, discRadius)["enabled"]);
    EXPECT_EQ(opened.state["preview"]["drawMode"], 0);
    EXPECT_EQ(opened.rgba.size(), 400u * 300u * 4u);

    // change() returns a snapshot taken after the edit, so the picture must already differ and the
    // version must have grown without a second call.
    const host::panel::Snapshot radius = panel.change({{"id", lightsRadius}, {"value", 20}});
    EXPECT_EQ(element(radius, lightsRadius)["value"], 20);
    EXPECT_NE(radius.rgba, opened.rgba);
    EXPECT_GT(radius.state["version"].get<uint64_t>(), opened.state["version"].get<uint64_t>());

    // Disc stays on from here, so when discRadius is disabled below, the reason is the lights
    // switch above it and not disc itself.
    EXPECT_TRUE(element(panel.change({{"id", disc}, {"value", true}}), discRadius)["enabled"]);
    // Shadows has not been turned on yet, so this leaves both effects off. That is why the preview
    // controls are disabled too and drawMode goes to 3.
    const host::panel::Snapshot off = panel.change({{"id", lights}, {"value", false}});
    for (int32_t id : {lightsThreshold, lightsRadius, disc, discRadius, previewEnable, previewMode})
        EXPECT_FALSE(element(off, id)["enabled"]) << id;
    // The two effect switches must stay enabled with both effects off, or neither could be turned
    // on again.
    EXPECT_TRUE(element(off, lights)["enabled"]);
    EXPECT_TRUE(element(off, shadows)["enabled"]);
    EXPECT_EQ(off.state["preview"]["drawMode"], 3);

    // One effect is enough to bring the preview back: lights is still off here, yet drawMode
    // returns to 0.
    const host::panel::Snapshot on = panel.change({{"id", shadows}, {"value", true}});
    EXPECT_TRUE(element(on, shadowsRadius)["enabled"]);
    EXPECT_TRUE(element(on, previewMode)["enabled"]);
    EXPECT_EQ(on.state["preview"]["drawMode"], 0);
}

TEST_F(PanelTest, RefusedChangesChangeNothing)
{
    // An accepted edit comes first, so the refusals are checked against a panel that has already
    // been changed.
    panel.change({{"id", lightsThreshold}, {"value", 0.5}});
    const host::panel::Snapshot before = panel.snapshot();
    // The requests go from malformed shapes, through ids that cannot be set, to values of the
    // wrong type or range. The huge numbers guard the narrowing: 1LL << 33 cut to 32 bits is 0, a
    // valid radius, so the range has to be checked on the full value.
    const json requests[] = {
        json::array({1120, 3}),
        json{{"id", lightsRadius}},
        json{{"value", 3}},
        json{{"id", "VP_GLARE_LIGHTS_RADIUS"}, {"value", 3}},
        json{{"id", 4242}, {"value", 3}},
        json{{"id", 1.5}, {"value", 3}},
        json{{"id", 1LL << 40}, {"value", 3}},
        json{{"id", 1000}, {"value", true}}, // a group
        json{{"id", 1520}, {"value", 1}},    // the preview control's element
        json{{"id", 1500}, {"value", true}}, // the preview group
        json{{"id", lightsRadius}, {"value", 501}},
        json{{"id", lightsRadius}, {"value", -1}},
        json{{"id", lightsRadius}, {"value", 3.5}},
        json{{"id", lightsRadius}, {"value", "3"}},
        json{{"id", lightsRadius}, {"value", true}},
        json{{"id", lightsRadius}, {"value", nullptr}},
        json{{"id", lightsRadius}, {"value", 1LL << 33}},
        json{{"id", lightsThreshold}, {"value", 10.5}},
        json{{"id", lightsThreshold}, {"value", "0.5"}},
        json{{"id", lightsThreshold}, {"value", json::array({0.5})}},
        json{{"id", lights}, {"value", 1}},
        json{{"id", lights}, {"value", "on"}},
        json{{"id", previewMode}, {"value", 1551}},
        json{{"id", previewMode}, {"value", "lights"}},
        json{{"id", tint}, {"value", json::array({1, 0.5})}},
        json{{"id", tint}, {"value", json::array({1, -0.5, 1})}},
        json{{"id", tint}, {"value", json::array({1, 0.5, 1, 1})}},
        json{{"id", tint}, {"value", json::array({1, true, 1})}},
        json{{"id", tint}, {"value", "1,0.5,1"}},
        json{{"id", tint}, {"value", 1}},
        json{{"id", tint + 1}, {"value", 0.5}}, // a component is not an element
        json{{"id", lightsKnee}, {"value", 1.5}},
        json{{"id", quality}, {"value", 2}},
    };
    for (const json& request : requests) {
        EXPECT_THROW(panel.change(request), RequestError) << request.dump();
        // The state holds the version, so comparing it whole also proves that a refusal does not
        // count as a change. Checking after each request lets the message name the one that got
        // through.
        const host::panel::Snapshot after = panel.snapshot();
        EXPECT_EQ(after.state, before.state) << request.dump();
        EXPECT_EQ(after.rgba, before.rgba) << request.dump();
    }
}

TEST_F(PanelTest, RangesAndChoicesOfTheDescriptionAreAccepted)
{
    // Both ends of a range are allowed: radius 0 and 500 pass here, while -1 and 501 are refused
    // above. A whole number is fine for a fractional setting, but 3.5 is not fine for the radius.
    const std::pair<int32_t, json> accepted[] = {
        {lightsRadius, 0},
        {lightsRadius, 500},
        {lightsThreshold, 0},
        {lightsThreshold, 10.0},
        {lightsThreshold, 0.3},
        {previewMode, 1550},
        {previewMode, 1553},
        {previewMode, 1151},
        {previewEnable, false},
        {previewEnable, true},
        {tint, json::array({1.0, 0.5, 0.25})},
        {tint, json::array({0.0, 0.0, 0.0})},
        {lightsKnee, 0.5},
        {quality, 1},
    };
    // The edits pile up on one panel, and the value must compare equal to what was sent. For 0.3
    // this is strict: a float widened to double would read about 0.30000001 and fail.
    for (const auto& [id, value] : accepted)
        EXPECT_EQ(element(panel.change({{"id", id}, {"value", value}}), id)["value"], value) << id << " " << value;
}

TEST_F(PanelTest, SavedSettingsReadBackAsTheSameValues)
{
    panel.change({{"id", lightsRadius}, {"value", 17}});
    panel.change({{"id", lightsThreshold}, {"value", 0.3}});
    panel.change({{"id", shadows}, {"value", true}});
    panel.change({{"id", previewMode}, {"value", 1552}});
    panel.change({{"id", tint}, {"value", json::array({1.0, 0.8, 0.6})}});
    // Saved settings are keyed by name instead of id, and a choice is written by name as well:
    // 1552 becomes "lights", a text that a change request for the same element refuses.
    const json saved = panel.settingsJson();
    EXPECT_EQ(saved["lights.tint"], json::array({1.0, 0.8, 0.6}));
    EXPECT_EQ(saved["lights.radius"], 17);
    EXPECT_EQ(saved["lights.threshold"], 0.3);
    EXPECT_EQ(saved["shadows"], true);
    EXPECT_EQ(saved["preview.mode"], "lights");
    // The group and the preview image have no value to restore, so they must not appear in the
    // file.
    EXPECT_FALSE(saved.contains("preview.group"));
    EXPECT_FALSE(saved.contains("preview.image"));

    TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is parsed below.
    std::ofstream(dir.file("look.json")) << saved.dump(2);
    const auto expected = values();
    // A second panel that has seen none of the edits, so the edited values can reach it only
    // through the file.
    host::panel::LivePanel other(session.effect().id, session.params(), [](HxNode&) {});
    other.apply(session.params().parseSettingsFile(dir.file("look.json")));
    const host::panel::Snapshot loaded = other.snapshot();
    for (const auto& element : loaded.state["elements"])
        EXPECT_EQ(element["value"], expected.at(element["id"].get<int32_t>())) << element["name"];
}

TEST_F(PanelTest, RenderCopiesTakeTheSettingsAndLeaveThePreviewToThePanelsNode)
{
    panel.change({{"id", lightsRadius}, {"value", 12}});
    HxContainer settings = panel.settingsCopy();
    EXPECT_EQ(settings.find(lightsRadius)->asInt(), 12);
    // A copy with both effects off: drawn from it, the preview would be dimmed.
    settings.entries[lights] = HxValue::ofBool(false);
    host::Document document;
    // The copy is made in a separate document from settings that differ from the panel's own:
    // radius 12 in both, but lights off only in the copy.
    HxNode& copy = panel.addCopy(document, settings);
    EXPECT_EQ(host::parameterValue(copy, lightsRadius).asInt(), 12);
    EXPECT_EQ(host::parameterValue(copy, lights).asInt(), 0);

    // drawMode 3 here would mean the preview had followed the copy, where both effects are off. It
    // stays 0 because lights is still on in the panel's node.
    const host::panel::Snapshot after = panel.change({{"id", lightsRadius}, {"value", 13}});
    EXPECT_EQ(after.state["preview"]["drawMode"], 0);
    EXPECT_EQ(host::parameterValue(copy, lightsRadius).asInt(), 12) << "edits stay in the panel's node";
}

} // namespace
