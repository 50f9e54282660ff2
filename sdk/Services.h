// The service table the host handed over at load, as the SDK layer reaches it.
#pragma once

#include "hx_api.h"

namespace sdk {

// The table stored by the entry point at load; null before.
const HxHostServices* services();
void setServices(const HxHostServices* table);

// True when the host's table is large enough to hold `field` and fills it.
#define SDK_HAS_SERVICE(table, field)                                                                                  \
    ((table) != nullptr &&                                                                                             \
     (table)->size >= static_cast<int32_t>(offsetof(HxHostServices, field) + sizeof((table)->field)) &&                \
     (table)->field != nullptr)

} // namespace sdk
