#include "ServiceTable.h"

namespace host {

void fillRenderServices(HxHostServices&)
{
}

} // namespace host
