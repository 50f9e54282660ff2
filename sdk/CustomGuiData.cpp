#include "CustomGuiData.h"

#include "GeDialog.h"
#include "Services.h"

namespace sdk {

const void* CustomGuiData::GetProperties() { return nullptr; }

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
    try {
        deleteHostObject(object(self));
    } catch (...) {
    }
}

int32_t getIdHook(void* self)
{
    try {
        return object(self)->GetId();
    } catch (...) {
        return 0;
    }
}

HxDialog* allocHook(void* self, const HxContainer* settings)
{
    try {
        return object(self)->Alloc(Container::view(settings));
    } catch (...) {
        return nullptr;
    }
}

void freeHook(void* self, HxDialog* dialog, void* userData)
{
    try {
        object(self)->Free(dialog, userData);
    } catch (...) {
    }
}

const char* getResourceSymHook(void* self)
{
    try {
        return object(self)->GetResourceSym();
    } catch (...) {
        return nullptr;
    }
}

const void* getPropertiesHook(void* self)
{
    try {
        return object(self)->GetProperties();
    } catch (...) {
        return nullptr;
    }
}

int32_t getResourceDataTypeHook(void* self, const int32_t** table)
{
    try {
        const int32_t* types = nullptr;
        const int32_t count = object(self)->GetResourceDataType(types);
        if (table)
            *table = types;
        return count;
    } catch (...) {
        return 0;
    }
}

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

int32_t widthMember(void* gui)
{
    try {
        return control(gui)->CustomGuiWidth();
    } catch (...) {
        return 0;
    }
}

int32_t heightMember(void* gui)
{
    try {
        return control(gui)->CustomGuiHeight();
    } catch (...) {
        return 0;
    }
}

void redrawMember(void* gui)
{
    try {
        control(gui)->CustomGuiRedraw();
    } catch (...) {
    }
}

int32_t setDataMember(void* gui, const HxValue* value)
{
    try {
        return control(gui)->SetData(ValueRef(value)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

void fillCustomGuiMembers(HxCustomGuiMembers& members)
{
    members.size = static_cast<int32_t>(sizeof(HxCustomGuiMembers));
    members.width = &widthMember;
    members.height = &heightMember;
    members.redraw = &redrawMember;
    members.setData = &setDataMember;
}

bool installCustomGuiLibrary(int32_t libraryId, const HxCustomGuiMembers* record, int32_t version, int32_t size)
{
    return services()->installLibrary(libraryId, record, version, size) != 0;
}

bool registerCustomGuiPlugin(const HostString& resourceSymbol, int32_t info, CustomGuiData* object)
{
    if (!object)
        return false;
    return services()->registerCustomGui(resourceSymbol.handle(), info, &customGuiHooks, static_cast<void*>(object)) !=
           0;
}

HxCustomGuiPlugin* customGuiLookup(int32_t id) { return services()->customGuiLookup(id); }

} // namespace sdk
