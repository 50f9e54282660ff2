// Any bytes as a --settings file against the plug-in's own description: the
// file gives assignments or a usage failure, nothing else.
#include "host/cli/Failure.h"
#include "host/cli/Parameters.h"
#include "host/services/Resources.h"
#include "tests/fuzz/FuzzFiles.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const host::cli::ParameterSet& parameters()
{
    static const host::cli::ParameterSet set = [] {
        const std::string file = HALVIX_SOURCE_DIR "/res/description/VPglare.json";
        std::ifstream in(file, std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        return host::cli::ParameterSet(host::cli::paramsOf(host::parseDescription(text, file)));
    }();
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const host::cli::ParameterSet& set = parameters();
    const std::string path = fuzz::writeScratch("settings.json", data, size);
    try {
        set.parseSettingsFile(path);
    } catch (const host::cli::Failure&) {
    }
    return 0;
}
