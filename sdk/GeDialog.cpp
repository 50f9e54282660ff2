/*
 * Makes a host dialog in the constructor, destroys it in the destructor and forwards the layout
 * calls in between by its handle. The host receives the object as user data and calls back through
 * the hook table to have CreateLayout add the gadgets.
 */
#include "sdk/GeDialog.h"

#include "sdk/Guard.h"
#include "sdk/Services.h"

namespace sdk {

namespace {

int32_t createLayoutHook(void* self)
{
    return guarded(0, [&] { return GeDialog::fromUserData(self)->CreateLayout() ? 1 : 0; });
}

const HxDialogHooks dialogHooks{static_cast<int32_t>(sizeof(HxDialogHooks)), &createLayoutHook};

} // namespace

// The derived part does not exist yet while dialogCreate runs, so a callback during that call
// would reach GeDialog's own CreateLayout and not the override.
GeDialog::GeDialog(const Container& settings, HxCustomGuiPlugin* plugin)
    : dialog(services()->dialogCreate(&dialogHooks, static_cast<void*>(this), settings.handle(), plugin))
{
}

GeDialog::~GeDialog()
{
    // The handle is null when the host could not make the dialog.
    if (dialog)
        services()->dialogDestroy(&dialog);
}

bool GeDialog::CreateLayout() { return true; }

bool GeDialog::groupBegin(int32_t id, int32_t flags, int32_t columns, int32_t rows, const HostString& title,
                          int32_t groupFlags, int32_t initialWidth, int32_t initialHeight)
{
    return services()->dialogGroupBegin(dialog, id, flags, columns, rows, title.handle(), groupFlags, initialWidth,
                                        initialHeight) != 0;
}

HxGadget* GeDialog::addUserArea(int32_t id, int32_t flags, int32_t initialWidth, int32_t initialHeight)
{
    return services()->dialogAddUserArea(dialog, id, flags, initialWidth, initialHeight);
}

bool GeDialog::attachUserArea(HxGadgetRef gadget, GeUserArea& area, int32_t userAreaFlags)
{
    return services()->dialogAttachUserArea(dialog, gadget, area.handle(), userAreaFlags) != 0;
}

bool GeDialog::groupEnd() { return services()->dialogGroupEnd(dialog) != 0; }

int32_t iCustomGui::CustomGuiWidth() { return 0; }

int32_t iCustomGui::CustomGuiHeight() { return 0; }

void iCustomGui::CustomGuiRedraw() {}

// A control that does not override this takes no value, and setDataMember reports 0.
bool iCustomGui::SetData(const ValueRef&) { return false; }

} // namespace sdk
