/*
 * Opens a host::SettingsPanel on a fake node and checks what it builds, draws, enables and frees.
 * The fake custom GUI is a set of hooks: alloc makes a Control with a dialog and an area, the
 * layout hook places the area in the dialog, the area hooks give its size and draw it, and free
 * takes it all down. Hooks report through record into behaviour().calls, which lets a test compare
 * the order of steps. The globals shown and lastControl pass data between a test and the hooks,
 * whose lambdas capture nothing.
 */
#include "host/app/SettingsPanel.h"

#include "FakeNode.h"
#include "host/services/Bitmaps.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using fake::behaviour;
using fake::record;

// The control a fake custom GUI creates: a dialog holding one drawing area.
struct Control {
    // Both handles are created in alloc and destroyed in free, which then deletes the Control too.
    HxDialog* dialog = nullptr;
    HxUserArea* area = nullptr;
};

// A test that sets this leaves the deleting to TearDown.
HxBitmap* shown = nullptr;      // what the areas draw, when set
// Valid only while the panel is open: closing it runs free, which deletes the Control but does not
// reset this pointer.
Control* lastControl = nullptr; // the control alloc made last

HxUserAreaHooks areaHooks()
{
    HxUserAreaHooks h{};
    h.size = static_cast<int32_t>(sizeof(HxUserAreaHooks));
    // Inside this lambda h is the height to fill in, not the hooks struct of the same name around
    // it.
    h.getMinSize = [](void*, int32_t* w, int32_t* h) -> int32_t {
        *w = 400;
        *h = 300;
        return 1;
    };
    // self is the Control that was handed to userAreaCreate, and through it the hook finds the
    // area to draw into.
    h.drawMsg = [](void* self, int32_t, int32_t, int32_t x2, int32_t y2, const HxContainer*) {
        record("draw " + std::to_string(x2) + "x" + std::to_string(y2));
        if (shown != nullptr) {
            host::serviceTable()->userAreaDrawBitmap(static_cast<Control*>(self)->area, shown, 0, 0, 400, 300, 0, 0,
                                                     400, 300, 0);
        }
    };
    return h;
}

// The layout hook attaches control->area, so the area must exist before it runs. Alloc creates it
// before returning, and the recorded order is "alloc", then "layout".
const HxDialogHooks dialogHooks = {
    static_cast<int32_t>(sizeof(HxDialogHooks)), [](void* self) -> int32_t {
        record("layout");
        const HxHostServices* s = host::serviceTable();
        Control* control = static_cast<Control*>(self);
        s->dialogGroupBegin(control->dialog, 0, 63, 0, 1, nullptr, 0x10000, 0, 0);
        HxGadget* gadget = s->dialogAddUserArea(control->dialog, 12346, 0, 400, 300);
        s->dialogAttachUserArea(control->dialog, HxGadgetRef{-1, gadget}, control->area, 4);
        s->dialogGroupEnd(control->dialog);
        return 1;
    }};

// Only its address matters: it is registered as the GUI's object, and the hooks ignore the pointer
// they get for it.
int32_t guiObject = 0;

HxCustomGuiHooks guiHooks()
{
    HxCustomGuiHooks h{};
    h.size = static_cast<int32_t>(sizeof(HxCustomGuiHooks));
    h.destroy = [](void*) { record("gui destroyed"); };
    h.getId = [](void*) -> int32_t { return 777; };
    h.alloc = [](void*, const HxContainer* settings) -> HxDialog* {
        record("alloc");
        const HxHostServices* s = host::serviceTable();
        auto* control = new Control;
        // The Control given here comes back as self in the layout hook and as userData in free.
        // The lookup uses 777, the id that getId answers.
        control->dialog = s->dialogCreate(&dialogHooks, control, settings, s->customGuiLookup(777));
        const HxUserAreaHooks hooks = areaHooks();
        control->area = s->userAreaCreate(&hooks, control);
        lastControl = control;
        return control->dialog;
    };
    h.free = [](void*, HxDialog* dialog, void* userData) {
        record("free");
        Control* control = static_cast<Control*>(userData);
        EXPECT_EQ(control->dialog, dialog);
        const HxHostServices* s = host::serviceTable();
        // The destroy calls take the addresses of the Control's own members, so the Control itself
        // must be deleted last.
        s->userAreaDestroy(&control->area);
        s->dialogDestroy(&control->dialog);
        delete control;
    };
    return h;
}

class SettingsPanelTest : public fake::NodeTypeTest {
protected:
    void SetUp() override
    {
        behaviour() = fake::Behaviour{};
        // Effects (1110, 1120) follow the switch 1100; the preview follows both.
        behaviour().enabled = [this](int32_t id) {
            // Reads the switch anew on each call, so a changed value counts from the next time the
            // panel asks. Of the ids tested below, 1520 depends on this switch alone, just like
            // 1110 and 1120.
            const bool on = host::serviceTable()->containerGetInt(nodeSettings(), 1100, 0) != 0;
            return id == 1110 || id == 1120 || id == 1520 ? on : true;
        };
        registerType();
        const HxCustomGuiHooks hooks = guiHooks();
        registerGui(hooks);
    }
    void TearDown() override
    {
        fake::NodeTypeTest::TearDown();
        host::deleteBitmap(shown);
    }

    void registerGui(const HxCustomGuiHooks& hooks)
    {
        ASSERT_TRUE(host::registry().registerCustomGui("F_GUI", 0, &hooks, &guiObject));
    }

    // front() needs a node in the document, so makeNode must have run before a panel asks for the
    // enabling.
    const HxContainer* nodeSettings() const { return &document->nodes().front()->settings; }
};

TEST_F(SettingsPanelTest, BuildsTheControlBeforeTellingTheNodeThenDraws)
{
    HxNode& node = makeNode();
    // Called from within the panel's constructor. By then the control must exist and its canvas
    // must have the size that getMinSize gave.
    behaviour().onMessage = [&](HxNode*, int32_t type) {
        ASSERT_EQ(type, HX_NODE_MSG_PANEL_OPENED);
        ASSERT_NE(lastControl, nullptr);
        EXPECT_EQ(lastControl->area->canvas.width, 400);
        EXPECT_EQ(lastControl->area->canvas.height, 300);
    };
    host::SettingsPanel panel(node);
    // The constructor alone causes all of these calls: build and lay out the control, tell the
    // node, draw, and then ask for the enabling of each element in turn.
    const std::vector<std::string> expected{"alloc",         "layout",        "message 13",    "draw 400x300",
                                            "enabling 1000", "enabling 1100", "enabling 1110", "enabling 1120",
                                            "enabling 1500", "enabling 1520"};
    EXPECT_EQ(behaviour().calls, expected);

    ASSERT_EQ(panel.controls().size(), 1u);
    EXPECT_EQ(panel.controls()[0].elementId, 1520);
    EXPECT_EQ(panel.userArea(1520), lastControl->area);
    const host::Canvas* canvas = panel.canvas(1520);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->width, 400);
    EXPECT_EQ(canvas->height, 300);
    EXPECT_EQ(panel.canvas(1100), nullptr);
}

TEST_F(SettingsPanelTest, TheNodeCanRedrawItsAreaOnMessage13)
{
    HxNode& node = makeNode();
    shown = host::newBitmap(400, 300);
    shown->image.pixels[0] = 0.75f;
    behaviour().onMessage = [&](HxNode*, int32_t) { host::serviceTable()->userAreaRedraw(lastControl->area, 0); };
    host::SettingsPanel panel(node);
    // One draw comes from the node's own redraw during the message, the other from the panel's
    // regular drawing after it.
    EXPECT_EQ(panel.userArea(1520)->drawCount, 2);
    EXPECT_EQ(panel.canvas(1520)->pixels[0], 0.75f);
    // Each draw puts down one bitmap, yet two draws leave one entry: the list starts again with
    // every draw.
    EXPECT_EQ(panel.userArea(1520)->draws.size(), 1u);
}

TEST_F(SettingsPanelTest, ElementsCarryTheNodesEnabling)
{
    HxNode& node = makeNode();
    host::SettingsPanel panel(node);
    ASSERT_EQ(panel.elements().size(), 6u);
    EXPECT_TRUE(panel.element(1100)->enabled);
    EXPECT_FALSE(panel.element(1110)->enabled);
    EXPECT_FALSE(panel.element(1520)->enabled);

    ASSERT_TRUE(host::writeParameter(node, 1100, HxValue::ofBool(true)));
    // Writing the parameter does not touch the panel. Its elements keep the answers of the last
    // refresh until refresh() asks the node again.
    EXPECT_FALSE(panel.element(1110)->enabled);
    panel.refresh();
    EXPECT_TRUE(panel.element(1110)->enabled);
    EXPECT_TRUE(panel.element(1520)->enabled);
    EXPECT_EQ(panel.element(4242), nullptr);
}

TEST_F(SettingsPanelTest, ClosingFreesEachControl)
{
    HxNode& node = makeNode();
    HxDialog* dialog = nullptr;
    {
        host::SettingsPanel panel(node);
        // Kept beyond the panel's life as a mere address, to ask afterwards whether the dialog is
        // still registered as live.
        dialog = panel.controls()[0].dialog;
        EXPECT_TRUE(host::isLiveDialog(dialog));
        // Forgets the calls made while opening, so the list compared below holds only what closing
        // causes.
        behaviour().calls.clear();
    }
    EXPECT_EQ(behaviour().calls, (std::vector<std::string>{"free"}));
    EXPECT_FALSE(host::isLiveDialog(dialog));
}

TEST_F(SettingsPanelTest, WithoutItsCustomGuiTheElementHasNoControl)
{
    reRegister();
    HxNode& node = makeNode();
    host::SettingsPanel panel(node);
    EXPECT_TRUE(panel.controls().empty());
    EXPECT_EQ(panel.canvas(1520), nullptr);
    // Only the control is missing. The element stays in the list, and the node still gets its
    // message, now as the very first call.
    EXPECT_NE(panel.element(1520), nullptr);
    EXPECT_EQ(behaviour().calls.front(), "message 13");
    EXPECT_EQ(std::count(behaviour().calls.begin(), behaviour().calls.end(), "alloc"), 0);
}

} // namespace
