#include "ServiceTable.h"

namespace host {

void fillDialogServices(HxHostServices&)
{
}

} // namespace host
