// Settings containers: values by id. Copies for plug-ins come from
// host::copyContainer (DataTypes.h).
#pragma once

#include "host/services/DataTypes.h"

namespace host {

// Reads as the container services do: the entry's value converted as
// HxValue does (a boolean reads as 0 or 1), or the fallback when the id is
// absent, holds an empty value, or the container is null.
int32_t containerInt(const HxContainer* c, int32_t id, int32_t fallback);
double containerReal(const HxContainer* c, int32_t id, double fallback);

} // namespace host
