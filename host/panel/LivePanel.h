// One document with one node and the node's settings panel, edited by
// requests that may come from several threads at once. Every call takes the
// panel's lock, so the node's hooks run one at a time, as a host's user
// interface thread would run them.
#pragma once

#include "host/app/Document.h"
#include "host/app/SettingsPanel.h"
#include "host/cli/Parameters.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::panel {

// A request the panel refuses; nothing was changed. The message is for the
// page's user.
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the page shows: the elements with their values and enabling, and
// the preview as the control's area drew it, 8 bits per channel.
struct Snapshot {
    nlohmann::json state;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

class LivePanel {
public:
    // Creates the node, lets `setUp` write its starting values through the
    // node's hooks, then opens the node's settings panel.
    LivePanel(int32_t typeId, const cli::ParameterSet& params, const std::function<void(HxNode&)>& setUp);

    Snapshot snapshot();
    // {"id": <element id>, "value": <bool or number>}: written through the
    // host's parameter write, then every element's enabling is asked again.
    Snapshot change(const nlohmann::json& request);
    // Writes checked values, one after the other, then asks the enabling.
    Snapshot apply(const std::vector<cli::Assignment>& assignments);

    // The settings as `render --settings` reads them: short names with
    // on/off as booleans, the preview mode by name, numbers as numbers.
    nlohmann::ordered_json settingsJson();

    // The node's settings container as it is now.
    HxContainer settingsCopy();
    // Makes a node of the panel node's type in `document` (a render's own)
    // whose container is `settings`, as hosts copy a scene to render it. The
    // plug-in takes a new node as its current one, which the panel's preview
    // control draws from, so the panel's document is then made the active
    // one again.
    HxNode& addCopy(Document& document, const HxContainer& settings);

    // Changes so far; each snapshot carries it, so that a page can tell a
    // stale answer from the latest one.
    uint64_t version();

private:
    Snapshot snapshotLocked();

    std::mutex mutex;
    const cli::ParameterSet& params;
    Document panelDocument;
    HxNode& node;
    SettingsPanel settingsPanel;
    int32_t previewId = 0; // element of the control whose area shows the preview
    // The area's picture in bytes, made again only after the area drew.
    int32_t bytesOfDraw = -1;
    std::vector<uint8_t> bytes;
    uint64_t changes = 0;
};

// A float RGBA canvas as the 8-bit picture a PNG of it holds: clamped to
// 0..1, then v * 255 + 0.5 truncated.
std::vector<uint8_t> toBytes(const std::vector<float>& pixels);

} // namespace host::panel
