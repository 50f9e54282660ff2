// What the plug-in leaves behind: nothing of its own once its nodes are freed
// and it is unloaded, the host-owned control object until then.
#include "PluginFixture.h"
#include "host/app/Document.h"
#include "host/app/Errors.h"
#include "host/app/Loader.h"
#include "host/app/RenderPipeline.h"
#include "host/app/SettingsPanel.h"
#include "host/services/MemoryLedger.h"

#include <vector>

namespace {

const char* const pluginTags[] = {"GlareVideoPost",       "PreviewGUI",           "GlareMachine",
                                  "GlareMachine_setData", "GlareMachine_process", "GlareMachine_getData"};

// Sums the live blocks over the listed tags. A block under another tag does not count here.
int64_t pluginBlocks()
{
    int64_t blocks = 0;
    for (const char* tag : pluginTags)
        blocks += host::ledger().stats(tag).liveBlocks;
    return blocks;
}

// The nested scopes end one stage at a time: first the panel and the render, then the document,
// then the plug-in. The counts between them show what each stage gave back.
TEST(Unload, ALoadedPluginHoldsOnlyTheControlObjectAndUnloadFreesIt)
{
    host::console().setEcho(false);
    // Handles are compared with the count at the start, not with zero, so handles held from
    // elsewhere do not matter.
    const int64_t handlesBefore = host::liveHandles();
    ASSERT_EQ(pluginBlocks(), 0);
    {
        host::PluginHost plugin(pluginFile);
        EXPECT_EQ(host::ledger().stats("PreviewGUI").liveBlocks, 1);
        {
            host::Document document;
            HxNode& node = document.addVideoPost(1029086);
            EXPECT_EQ(host::ledger().stats("GlareVideoPost").liveBlocks, 1);
            {
                host::SettingsPanel panel(node);
                host::RenderPipeline render(node, 16, 12);
                render.allocateBuffers();
                render.beginSequence();
                render.renderFrame();
                render.endSequence();
                EXPECT_EQ(host::ledger().stats("PreviewGUI").liveBlocks, 2) << "the control of the open panel";
            }
            // The panel and the pipeline were built on this node, so their scope closes before the
            // node is removed.
            document.remove(node);
        }
        // A sum of 1 together with one live PreviewGUI block leaves zero for the node and the
        // engine tags.
        EXPECT_EQ(pluginBlocks(), 1);
        EXPECT_EQ(host::ledger().stats("PreviewGUI").liveBlocks, 1);
    }
    EXPECT_EQ(pluginBlocks(), 0);
    EXPECT_EQ(host::liveHandles(), handlesBefore);
}

TEST(Unload, NodesStillAliveAtUnloadAreFreedWithIt)
{
    host::console().setEcho(false);
    const int64_t handlesBefore = host::liveHandles();
    {
        host::PluginHost plugin(pluginFile);
        // The document is declared after the plug-in and so is destroyed first, with both nodes
        // still in it and the library still loaded.
        host::Document document;
        document.addVideoPost(1029086);
        document.addVideoPost(1029086);
        EXPECT_EQ(host::ledger().stats("GlareVideoPost").liveBlocks, 2);
    }
    EXPECT_EQ(pluginBlocks(), 0);
    EXPECT_EQ(host::liveHandles(), handlesBefore);
}

TEST(Unload, ANodeThatCannotBeAllocatedIsRefusedCleanly)
{
    host::console().setEcho(false);
    host::PluginHost plugin(pluginFile);
    host::Document document;
    std::vector<int32_t> lines;
    host::ledger().failWhen([&](const std::string& tag, int32_t line, std::size_t) {
        if (tag != "GlareVideoPost")
            return false;
        // Each refused request is noted, so the list shows how often the node was asked for and
        // not just that it failed.
        lines.push_back(line);
        return true;
    });
    EXPECT_THROW(document.addVideoPost(1029086), host::HostError);
    // The predicate holds a reference to lines, so it has to be cleared before that vector goes
    // out of scope.
    host::ledger().clearFailure();
    // One entry means a single attempt without a retry. The 41 is the line number passed with the
    // request and changes if that allocation moves in its source.
    EXPECT_EQ(lines, std::vector<int32_t>{41});
    EXPECT_EQ(host::ledger().stats("GlareVideoPost").liveBlocks, 0);
}

} // namespace
