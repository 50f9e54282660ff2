/*
 * Keeps one borrowed pointer to the host's table, which is neither copied nor freed here.
 */
#include "sdk/Services.h"

namespace sdk {

namespace {
const HxHostServices* hostTable = nullptr;
}

const HxHostServices* services() { return hostTable; }

void setServices(const HxHostServices* table) { hostTable = table; }

int32_t hostVersion() { return hostTable ? hostTable->version : 0; }

} // namespace sdk
