// Sequences of host calls on one node, taken from the input: parameter
// writes and reads, the panel-opened and document-activated messages,
// AllocateBuffers, frame sequences and frames, the settings panel opening
// and closing, and the node going away at any point. After each input
// every block the plug-in allocated must be back.
#include "host/app/Document.h"
#include "host/app/RenderPipeline.h"
#include "host/app/SettingsPanel.h"
#include "host/image/ImageIO.h"
#include "host/services/Console.h"
#include "host/services/DataTypes.h"
#include "host/services/Dialogs.h"
#include "host/services/MemoryLedger.h"
#include "host/services/NodeParameters.h"
#include "host/services/Parallel.h"
#include "host/services/Registration.h"
#include "host/services/ServiceTable.h"
#include "source/GlareParameters.h"
#include "tests/fuzz/FuzzFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3);

namespace {

constexpr int32_t glareTypeId = 1029086;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t between(int32_t low, int32_t high) { return low + byte() % (high - low + 1); }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Every parameter of the description, a group, and ids it does not have.
const int32_t ids[] = {VP_GLARE_LIGHTS,
                       VP_GLARE_LIGHTS_THRESHOLD,
                       VP_GLARE_LIGHTS_RADIUS,
                       VP_GLARE_LIGHTS_STRENGTH,
                       VP_GLARE_LIGHTS_DISC,
                       VP_GLARE_LIGHTS_DISC_RADIUS,
                       VP_GLARE_LIGHTS_LAYER,
                       VP_GLARE_SHADOWS,
                       VP_GLARE_SHADOWS_THRESHOLD,
                       VP_GLARE_SHADOWS_RADIUS,
                       VP_GLARE_SHADOWS_STRENGTH,
                       VP_GLARE_SHADOWS_LAYER,
                       VP_GLARE_PREVIEW_GROUP,
                       VP_GLARE_PREVIEW_ENABLE,
                       VP_GLARE_PREVIEW_IMAGE,
                       VP_GLARE_PREVIEW_MODE,
                       0,
                       -1,
                       999999};

HxValue value(Input& in)
{
    static const double reals[] = {0.0, 0.25, 0.75, 1.0, 2.0, 3.0, -1.0, -1e9, 1e300};
    switch (in.byte() % 3) {
    case 0:
        return HxValue::ofBool(in.byte() & 1);
    case 1: {
        // Small radii only: every edit with the panel open renders the
        // 400 x 300 sample picture again, and wide radii over it take
        // seconds each under the sanitizers.
        static const int32_t ints[] = {0,
                                       1,
                                       2,
                                       3,
                                       -1,
                                       VP_GLARE_PREVIEW_MODE_ORIGINAL,
                                       VP_GLARE_PREVIEW_MODE_RESULT,
                                       VP_GLARE_PREVIEW_MODE_LIGHTS,
                                       VP_GLARE_PREVIEW_MODE_SHADOWS};
        return HxValue::ofInt(ints[in.byte() % (sizeof ints / sizeof ints[0])]);
    }
    default:
        return HxValue::ofReal(reals[in.byte() % (sizeof reals / sizeof reals[0])]);
    }
}

// One node with what the host may hold open around it.
struct Session {
    host::Document document;
    HxNode* node = nullptr;
    std::unique_ptr<host::SettingsPanel> panel;
    std::unique_ptr<host::RenderPipeline> render;

    void removeNode()
    {
        panel.reset();
        render.reset();
        if (node)
            document.remove(*node);
        node = nullptr;
    }
    ~Session() { removeNode(); }
};

void step(Session& s, Input& in)
{
    const uint8_t op = in.byte() % 13;
    if (!s.node) {
        s.node = &s.document.addVideoPost(glareTypeId);
        // Radii of a few pixels keep every preview render cheap; the input
        // only ever sets small ones.
        for (const int32_t id : {VP_GLARE_LIGHTS_RADIUS, VP_GLARE_LIGHTS_DISC_RADIUS, VP_GLARE_SHADOWS_RADIUS})
            host::writeParameter(*s.node, id, HxValue::ofInt(2));
        return;
    }
    HxNode& node = *s.node;
    switch (op) {
    case 0:
        host::writeParameter(node, ids[in.byte() % (sizeof ids / sizeof ids[0])], value(in));
        break;
    case 1: {
        HxValue read{};
        host::readParameter(node, ids[in.byte() % (sizeof ids / sizeof ids[0])], read);
        break;
    }
    case 2:
        host::sendMessage(node, HX_NODE_MSG_PANEL_OPENED);
        break;
    case 3:
        host::sendMessage(node, HX_NODE_MSG_DOCUMENT_ACTIVATED);
        break;
    case 4:
        s.panel = std::make_unique<host::SettingsPanel>(node);
        break;
    case 5:
        s.panel.reset();
        break;
    case 6:
        if (!s.render)
            s.render = std::make_unique<host::RenderPipeline>(node, in.between(0, 24), in.between(0, 24));
        s.render->allocateBuffers();
        break;
    case 7:
        if (s.render)
            s.render->beginSequence();
        break;
    case 8:
        if (s.render) {
            std::vector<float> frame = s.render->frame();
            for (float& v : frame)
                v = float(in.byte()) / 32.0f;
            s.render->setFrame(frame);
            s.render->renderFrame();
        }
        break;
    case 9:
        if (s.render)
            s.render->endSequence();
        break;
    case 10:
        s.render.reset();
        break;
    case 11:
        if (s.panel)
            if (HxUserArea* area = s.panel->userArea(VP_GLARE_PREVIEW_IMAGE))
                host::drawUserArea(*area);
        break;
    default:
        s.removeNode();
        break;
    }
}

} // namespace

// A plug-in folder beside the built one whose sample picture is a flat grey:
// nothing in it is bright or dark at the default thresholds, so that a
// preview render costs little unless the input moves a threshold.
std::string pluginFolder()
{
    namespace fs = std::filesystem;
    const fs::path built = fs::path(HALVIX_PLUGIN_FILE).parent_path();
    const fs::path folder = fuzz::scratchPath("plugin");
    fs::create_directories(folder);
    fs::copy(built / "res", folder / "res", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    host::image::write((folder / "res" / "preview.tif").string(),
                       host::image::Image{400, 300, 3, std::vector<float>(400 * 300 * 3, 0.5f)});
    return (folder / fs::path(HALVIX_PLUGIN_FILE).filename()).string();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    host::console().setEcho(false);
    // Two workers still run the parallel paths; a full pool on a busy
    // machine spends most of each input waking its threads.
    host::setThreadCount(2);
    static HxFilename file;
    file.path = pluginFolder();
    auto* table = const_cast<HxHostServices*>(host::serviceTable());
    if (c4d_main(HX_ACTION_LOAD, table, nullptr, &file) != 1 ||
        c4d_main(HX_ACTION_MESSAGE, reinterpret_cast<void*>(intptr_t{HX_MSG_LOAD_RESOURCES}), nullptr, nullptr) != 1 ||
        c4d_main(HX_ACTION_START, nullptr, nullptr, nullptr) != 1) {
        std::fprintf(stderr, "the plug-in did not start\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int64_t before = host::ledger().liveBlocks();
    {
        Input in(data, size);
        Session session;
        for (int steps = 0; in.more() && steps < 64; ++steps)
            step(session, in);
    }
    host::console().clear();
    if (host::ledger().liveBlocks() != before) {
        std::fprintf(stderr, "%lld blocks left after the node is gone\n",
                     static_cast<long long>(host::ledger().liveBlocks() - before));
        std::abort();
    }
    return 0;
}
