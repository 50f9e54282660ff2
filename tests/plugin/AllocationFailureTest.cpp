// Every host allocation of a render with every effect on, and of a preview
// edit, failed in turn: each run ends in the documented failure (the frame
// answered as out of memory; the preview left as it was last drawn in full)
// and leaves nothing allocated once the node is gone.
#include "NodeFixture.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace {

class AllocationFailureTest : public NodeTest {
protected:
    static void everyEffectOn(HxNode& node)
    {
        setBool(node, VP_GLARE_LIGHTS_LAYER, true);
        setBool(node, VP_GLARE_LIGHTS_DISC, true);
        setBool(node, VP_GLARE_SHADOWS, true);
        setBool(node, VP_GLARE_SHADOWS_LAYER, true);
    }
};

constexpr int32_t W = 24;
constexpr int32_t H = 16;

// While it lives, the k-th host allocation from now on (counted from 1)
// fails; k = 0 fails none. Counts the allocations asked for.
class FailKth {
public:
    explicit FailKth(int64_t k)
    {
        host::ledger().failWhen([this, k](const std::string&, int32_t, std::size_t) { return ++seen == k; });
    }
    ~FailKth() { host::ledger().clearFailure(); }
    FailKth(const FailKth&) = delete;
    FailKth& operator=(const FailKth&) = delete;

    std::atomic<int64_t> seen{0};
};

TEST_F(AllocationFailureTest, EveryAllocationOfARenderFailedStopsTheFrameAsOutOfMemory)
{
    const int64_t before = host::ledger().liveBlocks();
    const std::vector<float> input = testFrame(W, H);
    // Answers what the frame's Execute answered; `asked` the allocations.
    const auto render = [&](int64_t k, int64_t& asked) {
        HxNode& node = addNode();
        everyEffectOn(node);
        int32_t result = 0;
        {
            FailKth failure(k);
            host::RenderPipeline pipeline(node, W, H);
            pipeline.setFrame(input);
            pipeline.allocateBuffers();
            EXPECT_EQ(pipeline.beginSequence(), HX_EXECUTE_OK);
            result = pipeline.renderFrame();
            EXPECT_EQ(pipeline.endSequence(), HX_EXECUTE_OK);
            asked = failure.seen;
        }
        document.remove(node);
        EXPECT_EQ(host::ledger().liveBlocks(), before) << "allocation " << k << " failed";
        return result;
    };

    int64_t count = 0;
    ASSERT_EQ(render(0, count), HX_EXECUTE_OK);
    ASSERT_GT(count, 0);
    for (int64_t k = 1; k <= count; ++k) {
        int64_t asked = 0;
        EXPECT_EQ(render(k, asked), HX_EXECUTE_OUT_OF_MEMORY) << "allocation " << k << " of " << count << " failed";
    }
}

TEST_F(AllocationFailureTest, EveryAllocationOfAPreviewEditFailedKeepsTheLastPreview)
{
    const int64_t before = host::ledger().liveBlocks();
    const auto edit = [&](int64_t k, int64_t& asked) {
        HxNode& node = addNode();
        everyEffectOn(node);
        bool kept = false;
        {
            host::SettingsPanel panel(node);
            HxUserArea& area = previewArea(panel);
            const std::vector<float> shown = area.draws.at(0).bitmap->image.pixels;
            {
                FailKth failure(k);
                setReal(node, VP_GLARE_LIGHTS_THRESHOLD, 0.5);
                asked = failure.seen;
            }
            kept = area.draws.at(0).bitmap->image.pixels == shown;
        }
        document.remove(node);
        EXPECT_EQ(host::ledger().liveBlocks(), before) << "allocation " << k << " failed";
        return kept;
    };

    int64_t count = 0;
    ASSERT_FALSE(edit(0, count)) << "the edit changes the preview";
    ASSERT_GT(count, 0);
    for (int64_t k = 1; k <= count; ++k) {
        int64_t asked = 0;
        EXPECT_TRUE(edit(k, asked)) << "allocation " << k << " of " << count << " failed";
    }
}

} // namespace
