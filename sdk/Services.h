// The service table the host handed over at load, as the SDK layer reaches it.
#pragma once

#include "sdk/hx_api.h"

#include <cstdint>

namespace sdk {

// The table stored by the entry point at load; null before.
const HxHostServices* services();
void setServices(const HxHostServices* table);
// The version the stored table reports; 0 without a table.
int32_t hostVersion();

// True when the host's table is large enough to hold `field` and fills it.
#define SDK_HAS_SERVICE(table, field)                                                                                  \
    ((table) != nullptr &&                                                                                             \
     (table)->size >= static_cast<int32_t>(offsetof(HxHostServices, field) + sizeof((table)->field)) &&                \
     (table)->field != nullptr)

} // namespace sdk
