// The plug-in linked into the test, started through its own entry point with
// the host's service table, and a document to make nodes in.
#pragma once

#include "host/app/Document.h"
#include "host/app/RenderPipeline.h"
#include "host/app/SettingsPanel.h"
#include "host/services/Bitmaps.h"
#include "host/services/Buffers.h"
#include "host/services/DataTypes.h"
#include "host/services/Dialogs.h"
#include "host/services/MemoryLedger.h"
#include "source/GlareMachine.h"
#include "source/GlareVideoPost.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

extern "C" int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3);

constexpr int32_t glareTypeId = 1029086;

// Starts the plug-in (actions 1, 6 with message 1, 2) and ends it again.
class InProcessPlugin {
public:
    explicit InProcessPlugin(const std::string& pluginFile = HALVIX_PLUGIN_FILE);
    ~InProcessPlugin();
    InProcessPlugin(const InProcessPlugin&) = delete;
    InProcessPlugin& operator=(const InProcessPlugin&) = delete;

private:
    HxFilename file;
};

class NodeTest : public ::testing::Test {
protected:
    HxNode& addNode() { return document.addVideoPost(glareTypeId); }
    static GlareVideoPost& glare(HxNode& node);
    static const ParameterCache& cache(HxNode& node) { return glare(node).parameterCache(); }

    // Writes and reads parameters as the host does (through the node's hooks).
    static void set(HxNode& node, int32_t id, const HxValue& value);
    static void setBool(HxNode& node, int32_t id, bool on) { set(node, id, HxValue::ofBool(on)); }
    static void setInt(HxNode& node, int32_t id, int32_t v) { set(node, id, HxValue::ofInt(v)); }
    static void setReal(HxNode& node, int32_t id, double v) { set(node, id, HxValue::ofReal(v)); }

    // Preview renders so far: each one loads the sample picture once.
    static int64_t previewRenders() { return host::ledger().stats("GlareMachine_setData").totalBlocks; }

    InProcessPlugin plugin;
    host::Document document;
};

// The area of the panel's preview control.
HxUserArea& previewArea(const host::SettingsPanel& panel);

// A small RGBA test frame: dark ground, a few lights above 1, alpha 0.5.
std::vector<float> testFrame(int32_t width, int32_t height);

// What the engine gives for `params` when driven directly on `frame`.
struct EngineRun {
    std::vector<float> result;  // RGBA, rows top to bottom
    std::vector<float> lights;  // RGB
    std::vector<float> shadows; // RGB
};
EngineRun runEngine(const GlareParams& params, const std::vector<float>& frame, int32_t width, int32_t height,
                    bool shadowPlanes);

// The defaults of a new node as engine settings.
GlareParams defaultParams();

// The sample picture as the host loads it.
host::image::Image samplePicture();
