// The SDK's hook thunks at the C boundary: a hook that throws, an
// out-of-memory included, gives the host that hook's failure answer and
// nothing unwinds into the host.
#include "NodeFixture.h"
#include "host/services/Registration.h"
#include "sdk/BaseData.h"
#include "sdk/CustomGuiData.h"
#include "sdk/GeDialog.h"
#include "sdk/GeUserArea.h"
#include "sdk/HostString.h"
#include "sdk/NodeData.h"

#include <new>
#include <stdexcept>

namespace {

// A node whose every hook throws.
class ThrowingNode final : public sdk::VideoPostData {
public:
    bool Init(sdk::BaseNode*) override { throw std::bad_alloc(); }
    bool Message(sdk::BaseNode*, int32_t, void*) override { throw std::bad_alloc(); }
    bool GetDParameter(sdk::BaseNode*, const sdk::DescId&, const sdk::ValueRef&, int32_t&) override
    {
        throw std::bad_alloc();
    }
    bool GetDEnabling(sdk::BaseNode*, const sdk::DescId&, const sdk::ValueRef&, int32_t, const sdk::Container&) override
    {
        // Not a bad_alloc, so a thunk that caught only failed allocations would let this one
        // through.
        throw std::runtime_error("enabling");
    }
    bool SetDParameter(sdk::BaseNode*, const sdk::DescId&, const sdk::ValueRef&, int32_t&) override
    {
        throw std::bad_alloc();
    }
    void AllocateBuffers(sdk::BaseNode*, sdk::Render*, sdk::BaseDocument*) override { throw std::bad_alloc(); }
    // An int has no std::exception base, so only a catch-all handler stops it.
    int32_t GetRenderInfo(sdk::BaseNode*) override { throw 7; }
    int32_t Execute(sdk::BaseNode*, const sdk::ExecuteRecord&) override { throw std::bad_alloc(); }
    bool RenderEngineCheck(sdk::BaseNode*, int32_t) override { throw std::bad_alloc(); }
};

// A custom GUI whose hooks throw, but for the id it registers under.
class ThrowingGui final : public sdk::CustomGuiData {
public:
    // Has to answer: the test finds the registered plug-in in the registry under this id.
    int32_t GetId() override { return 4003; }
    HxDialog* Alloc(const sdk::Container&) override { throw std::bad_alloc(); }
    void Free(HxDialog*, void*) override { throw std::bad_alloc(); }
    const char* GetResourceSym() override { throw std::bad_alloc(); }
    const void* GetProperties() override { throw std::bad_alloc(); }
    int32_t GetResourceDataType(const int32_t*&) override { throw std::bad_alloc(); }
};

// A control, its dialog and its drawing area whose hooks throw.
class ThrowingControl final : public sdk::iCustomGui {
public:
    // Built on a container with no handle behind it, which is enough because the hooks throw
    // before they read any settings.
    ThrowingControl() : iCustomGui(sdk::Container(nullptr), nullptr) {}
    bool CreateLayout() override { throw std::bad_alloc(); }
    int32_t CustomGuiWidth() override { throw std::bad_alloc(); }
    int32_t CustomGuiHeight() override { throw std::bad_alloc(); }
    void CustomGuiRedraw() override { throw std::bad_alloc(); }
    bool SetData(const sdk::ValueRef&) override { throw std::bad_alloc(); }
};

// A drawing area with no dialog around it; the test reaches its thunks through handle(), as the
// host would.
class ThrowingArea final : public sdk::GeUserArea {
public:
    bool Init() override { throw std::bad_alloc(); }
    bool InitValues() override { throw std::bad_alloc(); }
    bool GetMinSize(int32_t&, int32_t&) override { throw std::bad_alloc(); }
    void Sized(int32_t, int32_t) override { throw std::bad_alloc(); }
    void DrawMsg(int32_t, int32_t, int32_t, int32_t, const sdk::Container&) override { throw std::bad_alloc(); }
};

// Succeeds, unlike the hooks of the node it makes, so that the test has an object to call them on.
// Whoever calls the allocate hook owns the node and gives it back through destroy.
sdk::VideoPostData* allocateThrowingNode() { return sdk::newHostObject<ThrowingNode>(__LINE__, "GuardTest"); }
// Throws before there is any object, so the failure has to be caught in the allocate thunk itself.
sdk::VideoPostData* allocateNothing() { throw std::bad_alloc(); }

class GuardTest : public ::testing::Test {
protected:
    // Registers a video post under the id and returns the C hook table that the host's registry
    // keeps for it. The result is a reference into the registry, good only until the registry is
    // cleared, which happens when the plugin member is destroyed. The tests use different ids,
    // 4001 and 4002.
    const HxVideoPostHooks& hooksOf(int32_t id, sdk::VideoPostAllocator allocator)
    {
        const sdk::HostString name("Throwing");
        EXPECT_TRUE(sdk::registerVideoPostPlugin(id, name, 0, allocator, sdk::HostString(), 0, 0, 0));
        const host::VideoPostType* type = host::registry().videoPost(id);
        EXPECT_NE(type, nullptr);
        return type->hooks;
    }

    // Started before each test body, so the service table is in place when the test registers
    // something or makes a host object.
    InProcessPlugin plugin;
};

TEST_F(GuardTest, EveryNodeHookThatThrowsAnswersItsFailure)
{
    // The hooks are called directly with a null node and mostly null arguments: each override
    // throws at once, so what is checked is the thunk's answer and not any work of the hook.
    const HxVideoPostHooks& hooks = hooksOf(4001, &allocateThrowingNode);
    void* self = hooks.allocate();
    ASSERT_NE(self, nullptr);
    const HxDescId id{1100, 0, 0};
    // Any value but 0 would do: it shows both a thunk that clears the flags and one that writes
    // them back changed.
    int32_t flags = 5;
    const HxExecuteRecord record{HX_STAGE_FRAME, 0, nullptr, nullptr};
    EXPECT_EQ(hooks.init(self, nullptr), 0);
    EXPECT_EQ(hooks.message(self, nullptr, 13, nullptr), 0);
    EXPECT_EQ(hooks.getDParameter(self, nullptr, &id, nullptr, &flags), 0);
    EXPECT_EQ(hooks.getDEnabling(self, nullptr, &id, nullptr, 0, nullptr), 0);
    EXPECT_EQ(hooks.setDParameter(self, nullptr, &id, nullptr, &flags), 0);
    EXPECT_EQ(flags, 5) << "a hook that failed hands back the flags untouched";
    // Has no answer to compare; the check is that the call returns at all.
    hooks.allocateBuffers(self, nullptr, nullptr, nullptr);
    EXPECT_EQ(hooks.getRenderInfo(self, nullptr), 0);
    // Execute answers 0 for success: its failure is 1.
    EXPECT_EQ(hooks.execute(self, nullptr, &record), 1);
    EXPECT_EQ(hooks.renderEngineCheck(self, nullptr, 0), 0);
    // ThrowingNode doesn't override its destructor to throw, so this is an ordinary release of the
    // object from allocate.
    hooks.destroy(self);
}

TEST_F(GuardTest, AnAllocatorThatThrowsGivesNoNode)
{
    const HxVideoPostHooks& hooks = hooksOf(4002, &allocateNothing);
    EXPECT_EQ(hooks.allocate(), nullptr);
}

// Registration itself has to succeed although nearly all hooks throw, so it can depend on GetId
// but not on an answer from the others. The hooks are then called with gui->object, the pointer
// held by the registry entry.
TEST_F(GuardTest, EveryCustomGuiHookThatThrowsAnswersItsFailure)
{
    auto* object = sdk::newHostObject<ThrowingGui>(__LINE__, "GuardTest");
    ASSERT_TRUE(sdk::registerCustomGuiPlugin(sdk::HostString("THROWING"), 0, object));
    const HxCustomGuiPlugin* gui = host::registry().customGui(4003);
    ASSERT_NE(gui, nullptr);
    const HxCustomGuiHooks& hooks = gui->hooks;
    EXPECT_EQ(hooks.alloc(gui->object, nullptr), nullptr);
    hooks.free(gui->object, nullptr, nullptr);
    EXPECT_EQ(hooks.getResourceSym(gui->object), nullptr);
    EXPECT_EQ(hooks.getProperties(gui->object), nullptr);
    // The table pointer starts at a local variable, so a thunk that stored null or some other
    // address before failing would be noticed.
    const int32_t kept = 9;
    const int32_t* table = &kept;
    EXPECT_EQ(hooks.getResourceDataType(gui->object, &table), 0);
    EXPECT_EQ(table, &kept) << "a hook that failed hands back the table pointer untouched";
}

TEST_F(GuardTest, EveryControlDialogAndAreaHookThatThrowsAnswersItsFailure)
{
    const host::CustomGuiLibrary* library = host::registry().library(1029094);
    ASSERT_NE(library, nullptr);
    ThrowingControl control;
    ASSERT_NE(control.handle(), nullptr);
    // One self pointer serves two hook tables: size, redraw and data go through the library's
    // members, while createLayout goes through the hooks of the control's own handle.
    void* gui = control.handle()->self;
    EXPECT_EQ(library->members.width(gui), 0);
    EXPECT_EQ(library->members.height(gui), 0);
    library->members.redraw(gui);
    EXPECT_EQ(library->members.setData(gui, nullptr), 0);
    EXPECT_EQ(control.handle()->hooks.createLayout(gui), 0);

    ThrowingArea area;
    ASSERT_NE(area.handle(), nullptr);
    const HxUserAreaHooks& hooks = area.handle()->hooks;
    void* self = area.handle()->self;
    EXPECT_EQ(hooks.init(self), 0);
    EXPECT_EQ(hooks.initValues(self), 0);
    // Two different values other than 0, so that a thunk that zeroes, swaps or half writes the
    // size is caught. The host's numbers must stay as they were when the answer is 0.
    int32_t width = 11;
    int32_t height = 12;
    EXPECT_EQ(hooks.getMinSize(self, &width, &height), 0);
    EXPECT_EQ(width, 11);
    EXPECT_EQ(height, 12);
    hooks.sized(self, 1, 2);
    hooks.drawMsg(self, 0, 0, 1, 1, nullptr);
}

} // namespace
