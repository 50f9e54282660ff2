// Dialogs: GeDialog (a host dialog and its layout calls), SubDialog (a dialog
// shown inside another) and iCustomGui (the dialog of one custom GUI control,
// whose members the host calls through the custom GUI library).
//
// A dialog makes its host dialog when it is constructed and destroys it when
// it goes. The dialog's user data, as the host hands it back (the custom GUI's
// free, the library members), is the object itself: fromUserData turns it
// back into the dialog.
#pragma once

#include "sdk/Container.h"
#include "sdk/GeUserArea.h"
#include "sdk/HostString.h"
#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

class GeDialog {
public:
    virtual ~GeDialog();
    GeDialog(const GeDialog&) = delete;
    GeDialog& operator=(const GeDialog&) = delete;

    // Builds the dialog's gadgets.
    virtual bool CreateLayout();

    static GeDialog* fromUserData(void* userData) { return static_cast<GeDialog*>(userData); }
    // The host dialog, or null when the host could not make one.
    HxDialog* handle() const { return dialog; }

    bool groupBegin(int32_t id, int32_t flags, int32_t columns, int32_t rows, const HostString& title,
                    int32_t groupFlags, int32_t initialWidth, int32_t initialHeight);
    // The new gadget, or null.
    HxGadget* addUserArea(int32_t id, int32_t flags, int32_t initialWidth, int32_t initialHeight);
    bool attachUserArea(HxGadgetRef gadget, GeUserArea& area, int32_t userAreaFlags);
    bool groupEnd();

protected:
    GeDialog(const Container& settings, HxCustomGuiPlugin* plugin);

private:
    HxDialog* dialog;
};

class SubDialog : public GeDialog {
protected:
    using GeDialog::GeDialog;
};

class iCustomGui : public SubDialog {
public:
    virtual int32_t CustomGuiWidth();
    virtual int32_t CustomGuiHeight();
    virtual void CustomGuiRedraw();
    // Takes the value the host shows in the control; true when it is taken.
    virtual bool SetData(const ValueRef& value);

protected:
    // Makes the host dialog of the control for the custom GUI plug-in record.
    iCustomGui(const Container& settings, HxCustomGuiPlugin* plugin) : SubDialog(settings, plugin) {}
};

} // namespace sdk
