// Value holders: what a parameter read hands the plug-in.
#pragma once

#include "host/services/DataTypes.h"

namespace host {

// Sets a holder that a plug-in passed in; a null holder is left alone.
void storeValue(HxValue* holder, const HxValue& value);

} // namespace host
