// What the writers hold, by the output's extension: the format, its pixel
// types and compressions, how many channels and parts. One table for every
// back-end of the native build, so that a question about a format never
// loads the library that writes it.
#pragma once

#include "host/image/Parts.h"

#include <string>
#include <vector>

namespace host::image::rules {

struct FormatRule {
    const char* format;
    std::vector<PixelType> types; // the first is the fallback
    std::vector<std::string> compressions;
    int maxChannels = 0; // 0: any number
    bool alpha = true;
    bool manyParts = false;
    bool mixedTypes = false;
};

// The rule for the path's extension; null when no format is known for it.
const FormatRule* ruleFor(const std::string& path);

// The channels a format without alpha keeps: all but "A".
std::vector<int> keptChannels(const FormatRule& rule, const Part& part);

// Why the format cannot hold these parts as they are, or empty when it can.
std::string refusal(const std::string& path, const std::vector<const Part*>& parts);

// The standard texts OpenEXR and the other formats name apart ("comments"
// and "ImageDescription", "owner" and "Copyright", "capDate" and
// "DateTime"): the other side's name, or `name` itself.
std::string otherFormatsName(const std::string& exrName);
std::string exrName(const std::string& otherFormatsName);

} // namespace host::image::rules
