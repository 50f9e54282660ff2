// The SDK's hook thunks at the C boundary: a hook that throws, an
// out-of-memory included, gives the host that hook's failure answer and
// nothing unwinds into the host.
#include "NodeFixture.h"
#include "host/services/Registration.h"
#include "sdk/BaseData.h"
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
        throw std::runtime_error("enabling");
    }
    bool SetDParameter(sdk::BaseNode*, const sdk::DescId&, const sdk::ValueRef&, int32_t&) override
    {
        throw std::bad_alloc();
    }
    void AllocateBuffers(sdk::BaseNode*, sdk::Render*, sdk::BaseDocument*) override { throw std::bad_alloc(); }
    int32_t GetRenderInfo(sdk::BaseNode*) override { throw 7; }
    int32_t Execute(sdk::BaseNode*, const sdk::ExecuteRecord&) override { throw std::bad_alloc(); }
    bool RenderEngineCheck(sdk::BaseNode*, int32_t) override { throw std::bad_alloc(); }
};

sdk::VideoPostData* allocateThrowingNode() { return sdk::newHostObject<ThrowingNode>(__LINE__, "GuardTest"); }
sdk::VideoPostData* allocateNothing() { throw std::bad_alloc(); }

class GuardTest : public ::testing::Test {
protected:
    const HxVideoPostHooks& hooksOf(int32_t id, sdk::VideoPostAllocator allocator)
    {
        const sdk::HostString name("Throwing");
        EXPECT_TRUE(sdk::registerVideoPostPlugin(id, name, 0, allocator, sdk::HostString(), 0, 0, 0));
        const host::VideoPostType* type = host::registry().videoPost(id);
        EXPECT_NE(type, nullptr);
        return type->hooks;
    }

    InProcessPlugin plugin;
};

TEST_F(GuardTest, EveryNodeHookThatThrowsAnswersItsFailure)
{
    const HxVideoPostHooks& hooks = hooksOf(4001, &allocateThrowingNode);
    void* self = hooks.allocate();
    ASSERT_NE(self, nullptr);
    const HxDescId id{1100, 0, 0};
    int32_t flags = 5;
    const HxExecuteRecord record{HX_STAGE_FRAME, 0, nullptr, nullptr};
    EXPECT_EQ(hooks.init(self, nullptr), 0);
    EXPECT_EQ(hooks.message(self, nullptr, 13, nullptr), 0);
    EXPECT_EQ(hooks.getDParameter(self, nullptr, &id, nullptr, &flags), 0);
    EXPECT_EQ(hooks.getDEnabling(self, nullptr, &id, nullptr, 0, nullptr), 0);
    EXPECT_EQ(hooks.setDParameter(self, nullptr, &id, nullptr, &flags), 0);
    EXPECT_EQ(flags, 5) << "a hook that failed hands back the flags untouched";
    hooks.allocateBuffers(self, nullptr, nullptr, nullptr);
    EXPECT_EQ(hooks.getRenderInfo(self, nullptr), 0);
    // Execute answers 0 for success: its failure is 1.
    EXPECT_EQ(hooks.execute(self, nullptr, &record), 1);
    EXPECT_EQ(hooks.renderEngineCheck(self, nullptr, 0), 0);
    hooks.destroy(self);
}

TEST_F(GuardTest, AnAllocatorThatThrowsGivesNoNode)
{
    const HxVideoPostHooks& hooks = hooksOf(4002, &allocateNothing);
    EXPECT_EQ(hooks.allocate(), nullptr);
}

} // namespace
