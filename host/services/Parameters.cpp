/*
 * Fills in no parameter services: the table passed in stays unchanged.
 */
#include "ServiceTable.h"

namespace host {

void fillParameterServices(HxHostServices&)
{
}

} // namespace host
