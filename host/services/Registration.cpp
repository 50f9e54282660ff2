#include "ServiceTable.h"

namespace host {

void fillRegistrationServices(HxHostServices&)
{
}

} // namespace host
