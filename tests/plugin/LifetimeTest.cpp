// Nodes and drawing areas going away in either order, and a node without its
// sample picture.
#include "NodeFixture.h"
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"
#include "tests/support/ClaimedTiff.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

using LifetimeTest = NodeTest;

// The panel outlives the node here, so its control must notice that the node is gone. Redrawing
// then has to empty the draw list and not repeat the old picture.
TEST_F(LifetimeTest, ANodeFreedBeforeItsControlLeavesTheControlDrawingNothing)
{
    HxNode& node = addNode();
    host::SettingsPanel panel(node);
    HxUserArea& area = previewArea(panel);
    // Makes sure there was a picture first; otherwise the empty list at the end would prove
    // nothing.
    ASSERT_EQ(area.draws.size(), 1u);
    document.remove(node);
    EXPECT_EQ(GlareVideoPost::getCurrentNode(), nullptr);
    host::drawUserArea(area);
    EXPECT_TRUE(area.draws.empty());
}

TEST_F(LifetimeTest, AControlClosedBeforeItsNodeIsNoLongerReached)
{
    HxNode& node = addNode();
    {
        host::SettingsPanel panel(node);
    }
    // Read after the panel has closed, so the renders caused by opening it are not counted. The
    // three writes and the message below must add exactly one.
    const int64_t renders = previewRenders();
    setReal(node, VP_GLARE_LIGHTS_THRESHOLD, 0.6);
    setInt(node, VP_GLARE_PREVIEW_MODE, VP_GLARE_PREVIEW_MODE_ORIGINAL);
    setBool(node, VP_GLARE_PREVIEW_ENABLE, false);
    EXPECT_TRUE(host::sendMessage(node, HX_NODE_MSG_PANEL_OPENED));
    EXPECT_EQ(previewRenders(), renders + 1) << "the node still renders into its own bitmap";
    document.remove(node);
}

TEST_F(LifetimeTest, AReplacedControlOutlivingTheNodeDrawsNothing)
{
    HxNode& node = addNode();
    host::SettingsPanel first(node);
    {
        // Opens on the same node while the first panel is still open. Removing the node must cut
        // off both controls, not just the latest one.
        host::SettingsPanel second(node);
        document.remove(node);
        host::drawUserArea(previewArea(second));
        EXPECT_TRUE(previewArea(second).draws.empty());
    }
    // By now the node and the second panel are both gone, and the first must still draw without
    // reaching for either.
    host::drawUserArea(previewArea(first));
    EXPECT_TRUE(previewArea(first).draws.empty());
}

TEST_F(LifetimeTest, TheOlderOfTwoControlsClosingFirstKeepsTheLatestLinked)
{
    HxNode& node = addNode();
    // Held by pointer so that it can close before the second; as plain locals they would be
    // destroyed in the reverse order.
    auto first = std::make_unique<host::SettingsPanel>(node);
    host::SettingsPanel second(node);
    first.reset();
    const int32_t draws = previewArea(second).drawCount;
    setReal(node, VP_GLARE_LIGHTS_THRESHOLD, 0.6);
    EXPECT_EQ(previewArea(second).drawCount, draws + 1);
}

TEST_F(LifetimeTest, AnotherNodeFreedLeavesTheCurrentNodeAlone)
{
    HxNode& kept = addNode();
    HxNode& freed = addNode();
    // Sent after both nodes exist, so kept is the current node whatever adding the other one did.
    // Removing a node that isn't current must not reset the pointer.
    host::sendMessage(kept, HX_NODE_MSG_DOCUMENT_ACTIVATED);
    document.remove(freed);
    EXPECT_EQ(GlareVideoPost::getCurrentNode(), &glare(kept));
}

// A plug-in folder whose res/ holds the resources and, as asked, another
// picture or none.
class SamplePictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test, so tests of this fixture don't share a folder; whatever an
        // aborted run left there is removed first.
        folder = fs::temp_directory_path() / ("halvix-plugin-" + std::string(test->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy(fs::path(HALVIX_PLUGIN_FILE).parent_path() / "res", folder / "res", fs::copy_options::recursive);
        // Each test starts without a picture and puts in the one it needs.
        fs::remove(folder / "res" / "preview.tif");
    }
    void TearDown() override { fs::remove_all(folder); }

    // No such file is created. The path only has to lie beside res/, because the tests rely on the
    // resources being found next to the plug-in file.
    std::string pluginFile() const { return (folder / "halvix.so").string(); }

    // A node with an open panel and a change of setting: the preview renders
    // and draws nothing, and nothing crashes.
    static void expectAnEmptyPreview()
    {
        // Needs a running InProcessPlugin. The document and panel are locals, so they are gone
        // before the caller ends the plug-in or swaps the service table back.
        host::Document document;
        HxNode& node = document.addVideoPost(glareTypeId);
        host::SettingsPanel panel(node);
        HxUserArea& area = previewArea(panel);
        // totalBlocks only grows, one block for each preview render. It is read with the panel
        // already open, so it covers the write, the message and the redraw.
        const int64_t renders = host::ledger().stats("GlareMachine_setData").totalBlocks;
        host::writeParameter(node, VP_GLARE_LIGHTS_STRENGTH, HxValue::ofReal(2.0));
        host::sendMessage(node, HX_NODE_MSG_PANEL_OPENED);
        host::drawUserArea(area);
        EXPECT_EQ(host::ledger().stats("GlareMachine_setData").totalBlocks, renders);
        EXPECT_TRUE(area.draws.empty());
    }

    fs::path folder;
};

TEST_F(SamplePictureTest, AMissingPictureGivesAnEmptyPreview)
{
    InProcessPlugin plugin(pluginFile());
    expectAnEmptyPreview();
}

TEST_F(SamplePictureTest, AnUnreadablePictureGivesAnEmptyPreview)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // plug-in starts.
    std::ofstream(folder / "res" / "preview.tif") << "not a picture";
    InProcessPlugin plugin(pluginFile());
    expectAnEmptyPreview();
}

TEST_F(SamplePictureTest, APictureOfAnotherSizeGivesAnEmptyPreview)
{
    host::image::Image small;
    small.width = 40;
    small.height = 30;
    small.channels = 3;
    small.pixels.assign(40 * 30 * 3, 2.0f);
    host::image::write((folder / "res" / "preview.tif").string(), small);
    InProcessPlugin plugin(pluginFile());
    expectAnEmptyPreview();
}

TEST_F(SamplePictureTest, BitmapsThatCannotBeAllocatedGiveAnEmptyPreview)
{
    // The right picture is put back, so the failed bitmap allocation is the only reason left for
    // an empty preview.
    fs::copy_file(fs::path(HALVIX_PLUGIN_FILE).parent_path() / "res" / "preview.tif", folder / "res" / "preview.tif");
    InProcessPlugin plugin(pluginFile());
    static HxHostServices table = *host::serviceTable();
    table.bitmapAlloc = [] { return static_cast<HxBitmap*>(nullptr); };
    sdk::setServices(&table);
    expectAnEmptyPreview();
    // The plug-in ends after this line, when its object goes out of scope, and should do so with
    // the real table.
    sdk::setServices(host::serviceTable());
}

// A deflate-compressed RGB TIFF whose header claims width x height over a
// strip of a few bytes: its file size bounds nothing, so only the claim
// tells that reading it would cost gigabytes.
std::string compressedTiffClaiming(uint32_t width, uint32_t height)
{
    return tiffClaiming(width, height, 8, 16, '\x5a');
}

// A global because a service table entry is a plain function pointer, which can't carry a captured
// counter.
int bitmapLoads = 0;

// Forwards to the host's own table and not to the installed one, whose bitmapLoad is this function
// and would call itself without end.
int32_t countedBitmapLoad(HxBitmap* bitmap, const HxFilename* file, int32_t frame)
{
    ++bitmapLoads;
    return host::serviceTable()->bitmapLoad(bitmap, file, frame);
}

// The node asks for the picture's size before loading it: a header that
// names another size is never read, and the preview stays empty as without
// a picture. A host whose table ends before that query still gets the loads.
TEST_F(SamplePictureTest, APictureWhoseHeaderNamesAnotherSizeIsNotLoaded)
{
    // An empty picture string means that the loop writes a real 40 x 30 file; loads is the number
    // of bitmapLoad calls expected during expectAnEmptyPreview.
    struct Case {
        const char* name;
        std::string picture;
        bool olderHost;
        int loads;
    };
    const Case cases[] = {
        {"a compressed picture claiming 16000 x 16000", compressedTiffClaiming(16000, 16000), false, 0},
        {"a compressed picture claiming 400 x 16000", compressedTiffClaiming(400, 16000), false, 0},
        {"a picture of 40 x 30 on an older host", std::string(), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.picture.empty()) {
            host::image::Image small;
            small.width = 40;
            small.height = 30;
            small.channels = 3;
            small.pixels.assign(40 * 30 * 3, 2.0f);
            host::image::write((folder / "res" / "preview.tif").string(), small);
        } else {
            std::ofstream(folder / "res" / "preview.tif", std::ios::binary) << c.picture;
        }
        InProcessPlugin plugin(pluginFile());
        static HxHostServices table;
        // The static table keeps its changes between cases, so it is copied afresh to undo a size
        // cut short earlier.
        table = *host::serviceTable();
        table.bitmapLoad = countedBitmapLoad;
        if (c.olderHost)
            table.size = static_cast<int32_t>(offsetof(HxHostServices, bitmapFileSize));
        sdk::setServices(&table);
        bitmapLoads = 0;
        expectAnEmptyPreview();
        EXPECT_EQ(bitmapLoads, c.loads);
        sdk::setServices(host::serviceTable());
    }
}

} // namespace

namespace {

TEST(PluginLedger, NothingOfThePluginOutlivesItsNodesAndItsEnd)
{
    // Allocation tags as the ledger counts them; each must be back to no live blocks.
    const char* const tags[] = {"GlareVideoPost",       "PreviewGUI",           "GlareMachine",
                                "GlareMachine_setData", "GlareMachine_process", "GlareMachine_getData"};
    // Compared with the count before the plug-in started and not with 0, since handles from
    // elsewhere in the process may be alive.
    const int64_t handles = host::liveHandles();
    {
        // Declared first and so destroyed last: the pipeline, the panel and the document with its
        // node go before the plug-in ends. The counts are read only after that, outside the block.
        InProcessPlugin plugin;
        host::Document document;
        HxNode& node = document.addVideoPost(glareTypeId);
        host::SettingsPanel panel(node);
        host::writeParameter(node, VP_GLARE_SHADOWS, HxValue::ofBool(true));
        host::RenderPipeline render(node, 8, 8);
        render.allocateBuffers();
        render.beginSequence();
        render.renderFrame();
        render.endSequence();
    }
    for (const char* tag : tags)
        EXPECT_EQ(host::ledger().stats(tag).liveBlocks, 0) << tag;
    EXPECT_EQ(host::liveHandles(), handles);
}

} // namespace
