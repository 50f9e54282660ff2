// The host's service table: one static table, filled once, handed to every
// plug-in at load.
#pragma once

#include "sdk/hx_api.h"

namespace host {

// The complete table of this host (version HX_HOST_VERSION).
const HxHostServices* serviceTable();

// Each group of services fills its own entries.
void fillMemoryServices(HxHostServices& table);
void fillStringServices(HxHostServices& table);
void fillFilenameServices(HxHostServices& table);
void fillContainerServices(HxHostServices& table);
void fillValueServices(HxHostServices& table);
void fillBufferServices(HxHostServices& table);
void fillBitmapServices(HxHostServices& table);
void fillConsoleServices(HxHostServices& table);
void fillParameterServices(HxHostServices& table);
void fillRenderServices(HxHostServices& table);
void fillResourceServices(HxHostServices& table);
void fillRegistrationServices(HxHostServices& table);
void fillDialogServices(HxHostServices& table);
void fillParallelServices(HxHostServices& table);

} // namespace host
