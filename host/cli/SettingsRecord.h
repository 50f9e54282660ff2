// How a result was made, as it is stored in the files: the tool's version
// and the node's settings as the JSON object that --settings reads.
#pragma once

#include "host/app/Document.h"
#include "host/cli/Parameters.h"

#include <string>

namespace host::cli {

inline constexpr const char* toolVersion = "halvix-host 1.0.0";

// The attributes a result carries its record in.
inline constexpr const char* versionAttribute = "halvix:version";
inline constexpr const char* settingsAttribute = "halvix:settings";

// Every settable parameter's value in the node, by short name, in the
// description's order: switches as true/false, named values by name,
// numbers as numbers that read back to the same value.
std::string settingsRecord(HxNode& node, const ParameterSet& params);

} // namespace host::cli
