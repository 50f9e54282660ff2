/*
 * Assembles the service table on the first call to serviceTable and answers the same address from
 * then on.
 */
#include "host/services/ServiceTable.h"

namespace host {

namespace {

HxHostServices buildTable()
{
    // Value-initialised, so an entry that no fill function sets stays null.
    HxHostServices table{};
    table.version = HX_HOST_VERSION;
    table.size = static_cast<int32_t>(sizeof(HxHostServices));
    fillMemoryServices(table);
    fillStringServices(table);
    fillFilenameServices(table);
    fillContainerServices(table);
    fillValueServices(table);
    fillBufferServices(table);
    fillBitmapServices(table);
    fillConsoleServices(table);
    fillParameterServices(table);
    fillRenderServices(table);
    fillResourceServices(table);
    fillRegistrationServices(table);
    fillDialogServices(table);
    fillParallelServices(table);
    return table;
}

} // namespace

const HxHostServices* serviceTable()
{
    // Initialisation of a local static runs once, even when several threads call first.
    static const HxHostServices table = buildTable();
    return &table;
}

} // namespace host
