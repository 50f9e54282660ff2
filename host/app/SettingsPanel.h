// The settings panel of a node: one entry per element of the node type's
// description, with its enabled state, and the custom GUI controls hosted at
// the "custom" elements.
//
// Opening: the panel builds every control first (the custom GUI's alloc, the
// dialog's createLayout, the user area sized from getMinSize), then sends
// message 13 to the node, then draws every area once. The node renders and
// redraws on 13, so its area must exist by then; the final draw covers the
// cases where the node redraws nothing (preview off or showing the original).
#pragma once

#include "host/image/ImageIO.h"
#include "host/services/Dialogs.h"
#include "host/services/NodeParameters.h"
#include "host/services/Resources.h"

#include <cstdint>
#include <vector>

namespace host {

struct PanelElement {
    const DescriptionElement* element = nullptr;
    bool enabled = true;
};

// A custom GUI control hosted at a custom element.
struct PanelControl {
    int32_t elementId = 0;
    int32_t pluginId = 0;
    HxCustomGuiPlugin* plugin = nullptr;
    HxDialog* dialog = nullptr;
    void* userData = nullptr; // the dialog's object, handed back to free
};

class SettingsPanel {
public:
    // Opens the panel on `node`. A custom element whose custom GUI is not
    // registered, or whose alloc answers null, gets no control.
    explicit SettingsPanel(HxNode& node);
    // Closes the panel: the custom GUI's free for every control (panels
    // close before the plug-in is unloaded). A dialog the plug-in leaves
    // behind is destroyed by the host.
    ~SettingsPanel();
    SettingsPanel(const SettingsPanel&) = delete;
    SettingsPanel& operator=(const SettingsPanel&) = delete;

    // Asks getDEnabling for every element again.
    void refresh();
    const std::vector<PanelElement>& elements() const { return entries; }
    const PanelElement* element(int32_t id) const;

    const std::vector<PanelControl>& controls() const { return hosted; }
    // The first user area of the control at element `id`, or null.
    HxUserArea* userArea(int32_t elementId) const;
    // Its canvas, or null.
    const Canvas* canvas(int32_t elementId) const;
    // The picture of the bitmap that area drew last in its latest full draw,
    // or null when it drew none.
    const image::Image* drawnBitmap(int32_t elementId) const;

private:
    void openControl(const DescriptionElement& element);

    HxNode& node;
    std::vector<PanelElement> entries;
    std::vector<PanelControl> hosted;
    HxContainer controlSettings; // what alloc receives: no settings of its own
};

} // namespace host
