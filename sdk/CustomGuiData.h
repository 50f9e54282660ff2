// Custom GUI plug-ins: the registration object (CustomGuiData) through which
// the host makes and ends the controls of one custom GUI, and the custom GUI
// library whose member table the host calls on each control (iCustomGui).
#pragma once

#include "sdk/BaseData.h"
#include "sdk/Container.h"
#include "sdk/HostString.h"
#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

class CustomGuiData : public BaseData {
public:
    virtual int32_t GetId() = 0;
    // Makes one control for the settings; answers its host dialog or null.
    virtual HxDialog* Alloc(const Container& settings) = 0;
    // Ends a control that Alloc made; userData is its dialog's user data.
    virtual void Free(HxDialog* dialog, void* userData) = 0;
    virtual const char* GetResourceSym() = 0;
    virtual const void* GetProperties();
    // Points `table` at the data-type codes the control shows; answers their count.
    virtual int32_t GetResourceDataType(const int32_t*& table);
};

// Installs a custom GUI library whose members are the SDK's thunks, which
// call the iCustomGui virtuals of the control whose user data they receive.
bool installCustomGuiLibrary(int32_t libraryId, int32_t version);

// Registers `object` (made with newHostObject) under its GetId. On success the
// host owns it and ends it through its destructor; on failure it stays the
// caller's. A null object fails.
bool registerCustomGuiPlugin(const HostString& resourceSymbol, int32_t info, CustomGuiData* object);

// The registered plug-in record of custom GUI `id`, or null.
HxCustomGuiPlugin* customGuiLookup(int32_t id);

} // namespace sdk
