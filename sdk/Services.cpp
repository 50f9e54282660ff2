#include "Services.h"

namespace sdk {

namespace {
const HxHostServices* hostTable = nullptr;
}

const HxHostServices* services() { return hostTable; }

void setServices(const HxHostServices* table) { hostTable = table; }

} // namespace sdk
