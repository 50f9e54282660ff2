/*
 * Opens a settings panel on a live node: it lists the elements of the type's description, has the
 * plug-in build a dialog for each custom one, and draws their user areas. Hosted controls are kept
 * with what is needed to free them, and the lookups by element id search those lists. The node and
 * its description must outlive the panel.
 */
#include "host/app/SettingsPanel.h"

#include "host/app/Errors.h"
#include "host/services/Bitmaps.h"
#include "host/services/Registration.h"

namespace host {

SettingsPanel::SettingsPanel(HxNode& node) : node(node)
{
    if (node.self == nullptr || node.type == nullptr)
        throw HostError("a settings panel needs a live node");
    if (const Description* description = node.type->description) {
        // Entries point into the description rather than copying it. The enabled state is
        // provisional until the refresh at the end.
        for (const DescriptionElement& e : description->elements)
            entries.push_back(PanelElement{&e, true});
        for (const DescriptionElement& e : description->elements)
            if (e.type == ElementType::custom)
                openControl(e);
    }
    // Sent once the controls exist but before they are drawn, so whatever the node changes in
    // response is in place for the first drawing.
    sendMessage(node, HX_NODE_MSG_PANEL_OPENED);
    for (const PanelControl& control : hosted)
        if (HxUserArea* area = userArea(control.elementId))
            drawUserArea(*area);
    refresh();
}

SettingsPanel::~SettingsPanel()
{
    for (const PanelControl& control : hosted) {
        // The stored plug-in pointer may be stale if the registrations were cleared while the
        // panel was open. It is compared with the registry's current entry before anything is read
        // through it.
        if (registry().customGui(control.pluginId) == control.plugin && control.plugin->hooks.free != nullptr)
            control.plugin->hooks.free(control.plugin->object, control.dialog, control.userData);
        destroyDialog(control.dialog);
    }
}

void SettingsPanel::openControl(const DescriptionElement& element)
{
    HxCustomGuiPlugin* plugin = registry().customGuiBySymbol(element.customGui);
    if (plugin == nullptr || plugin->hooks.alloc == nullptr)
        return;
    HxDialog* dialog = plugin->hooks.alloc(plugin->object, &controlSettings);
    if (!isLiveDialog(dialog))
        return;
    // The dialog's self pointer is recorded now because the free hook is given it back as user
    // data.
    hosted.push_back(PanelControl{element.id, plugin->id, plugin, dialog, dialog->self});
    if (dialog->hooks.createLayout != nullptr)
        dialog->hooks.createLayout(dialog->self);
    // Runs after createLayout, so gadgets added by that hook are included.
    for (const auto& gadget : dialog->gadgets)
        if (gadget->area != nullptr)
            layoutUserArea(*gadget->area);
}

void SettingsPanel::refresh()
{
    // Enabled states are a snapshot; call this again after parameters change.
    for (PanelElement& entry : entries)
        entry.enabled = parameterEnabled(node, entry.element->id);
}

const PanelElement* SettingsPanel::element(int32_t id) const
{
    for (const PanelElement& entry : entries)
        if (entry.element->id == id)
            return &entry;
    return nullptr;
}

HxUserArea* SettingsPanel::userArea(int32_t elementId) const
{
    // Answers the first gadget that has an area; an element without a live dialog or an area gives
    // null.
    for (const PanelControl& control : hosted) {
        if (control.elementId != elementId || !isLiveDialog(control.dialog))
            continue;
        for (const auto& gadget : control.dialog->gadgets)
            if (gadget->area != nullptr)
                return gadget->area;
    }
    return nullptr;
}

const Canvas* SettingsPanel::canvas(int32_t elementId) const
{
    const HxUserArea* area = userArea(elementId);
    return area != nullptr ? &area->canvas : nullptr;
}

const image::Image* SettingsPanel::drawnBitmap(int32_t elementId) const
{
    // Only the most recent draw counts: if it carried no bitmap the answer is null, even when
    // earlier draws had one.
    const HxUserArea* area = userArea(elementId);
    return area && !area->draws.empty() && area->draws.back().bitmap ? &area->draws.back().bitmap->image : nullptr;
}

} // namespace host
