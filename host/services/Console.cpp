#include "ServiceTable.h"

namespace host {

void fillConsoleServices(HxHostServices&)
{
}

} // namespace host
