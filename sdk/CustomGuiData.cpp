/*
 * Connects C++ custom GUI objects to the host's C callbacks through two constant tables.
 * Registration hands the host a CustomGuiData pointer with the hook table, and each hook casts
 * that pointer back and calls the matching virtual. The member table works per control instead:
 * its thunks receive a dialog's user data and reach the iCustomGui virtuals. The thunks run inside
 * guarded, so an exception becomes 0, null or no action.
 */
#include "sdk/CustomGuiData.h"

#include "sdk/GeDialog.h"
#include "sdk/Guard.h"
#include "sdk/Services.h"

namespace sdk {

const void* CustomGuiData::GetProperties() { return nullptr; }

// The default lists no types; the null table goes with the count of 0, so an override that sets
// one must set both.
int32_t CustomGuiData::GetResourceDataType(const int32_t*& table)
{
    table = nullptr;
    return 0;
}

namespace {

// The hooks' self is the CustomGuiData* that was registered.
CustomGuiData* object(void* self) { return static_cast<CustomGuiData*>(self); }

void destroyHook(void* self)
{
    guarded([&] { deleteHostObject(object(self)); });
}

int32_t getIdHook(void* self)
{
    return guarded(0, [&] { return object(self)->GetId(); });
}

HxDialog* allocHook(void* self, const HxContainer* settings)
{
    return guarded<HxDialog*>(nullptr, [&] { return object(self)->Alloc(Container::view(settings)); });
}

void freeHook(void* self, HxDialog* dialog, void* userData)
{
    guarded([&] { object(self)->Free(dialog, userData); });
}

const char* getResourceSymHook(void* self)
{
    return guarded<const char*>(nullptr, [&] { return object(self)->GetResourceSym(); });
}

const void* getPropertiesHook(void* self)
{
    return guarded<const void*>(nullptr, [&] { return object(self)->GetProperties(); });
}

int32_t getResourceDataTypeHook(void* self, const int32_t** table)
{
    return guarded(0, [&] {
        // The override fills a local, so the host's pointer is written only after a normal return;
        // a throw leaves it as it was and answers 0.
        const int32_t* types = nullptr;
        const int32_t count = object(self)->GetResourceDataType(types);
        if (table)
            *table = types;
        return count;
    });
}

// The first field is the struct's size in bytes and the rest are matched by position, so their
// order must follow HxCustomGuiHooks.
const HxCustomGuiHooks customGuiHooks{static_cast<int32_t>(sizeof(HxCustomGuiHooks)),
                                      &destroyHook,
                                      &getIdHook,
                                      &allocHook,
                                      &freeHook,
                                      &getResourceSymHook,
                                      &getPropertiesHook,
                                      &getResourceDataTypeHook};

// The members' gui is the user data of a dialog made by iCustomGui.
iCustomGui* control(void* gui) { return static_cast<iCustomGui*>(GeDialog::fromUserData(gui)); }

// The user data was stored as a GeDialog*, so control goes back through that type before its
// unchecked downcast; the dialog must therefore really be an iCustomGui.
int32_t widthMember(void* gui)
{
    return guarded(0, [&] { return control(gui)->CustomGuiWidth(); });
}

int32_t heightMember(void* gui)
{
    return guarded(0, [&] { return control(gui)->CustomGuiHeight(); });
}

void redrawMember(void* gui)
{
    guarded([&] { control(gui)->CustomGuiRedraw(); });
}

int32_t setDataMember(void* gui, const HxValue* value)
{
    return guarded(0, [&] { return control(gui)->SetData(ValueRef(value)) ? 1 : 0; });
}

// The host keeps a pointer to the member table for as long as the plug-in
// is loaded.
const HxCustomGuiMembers customGuiMembers{static_cast<int32_t>(sizeof(HxCustomGuiMembers)), &widthMember, &heightMember,
                                          &redrawMember, &setDataMember};

} // namespace

bool installCustomGuiLibrary(int32_t libraryId, int32_t version)
{
    return services()->installLibrary(libraryId, &customGuiMembers, version,
                                      static_cast<int32_t>(sizeof(customGuiMembers))) != 0;
}

bool registerCustomGuiPlugin(const HostString& resourceSymbol, int32_t info, CustomGuiData* object)
{
    if (!object)
        return false;
    // The pointer goes out as a CustomGuiData*, so the cast in object() gets back the very address
    // that was stored, whatever the derived class looks like.
    return services()->registerCustomGui(resourceSymbol.handle(), info, &customGuiHooks, static_cast<void*>(object)) !=
           0;
}

HxCustomGuiPlugin* customGuiLookup(int32_t id) { return services()->customGuiLookup(id); }

} // namespace sdk
