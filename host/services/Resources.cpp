#include "ServiceTable.h"

namespace host {

void fillResourceServices(HxHostServices&)
{
}

} // namespace host
