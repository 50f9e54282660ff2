/*
 * Converts byte counts to and from the short forms people use, with steps of 1024. Parsing splits
 * the text into a number and a unit suffix and refuses whatever doesn't fit; formatting divides
 * down to the largest fitting unit.
 */
#include "host/cli/ByteSizes.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace host::cli {

std::optional<uint64_t> parseByteSize(const std::string& text)
{
    double number = 0.0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also accepts "inf" and "nan", so the finite test is needed besides the error
    // code.
    if (text.empty() || error != std::errc() || !std::isfinite(number) || number < 0.0)
        return std::nullopt;
    std::string unit(stop, text.data() + text.size());
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // At least three characters are required, so a letter must precede "iB": "8GiB" and "8GB" both
    // reduce to "G", while "8iB" is left with "I" and refused.
    if (unit.size() >= 3 && unit.compare(unit.size() - 2, 2, "IB") == 0)
        unit.resize(unit.size() - 2);
    else if (unit.size() >= 2 && unit.back() == 'B')
        unit.pop_back();
    else if (unit == "B")
        unit.clear();
    double scale = 1.0;
    if (unit == "K")
        scale = 1024.0;
    else if (unit == "M")
        scale = 1024.0 * 1024.0;
    else if (unit == "G")
        scale = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "T")
        scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    else if (!unit.empty())
        return std::nullopt;
    // Fractions are cut after scaling, so "1.5K" gives 1536 and "0.5" gives 0.
    double bytes = std::floor(number * scale);
    // The limit is 2^64, the first double too large for the result; "16777216T" hits it exactly.
    // Casting such a value would be undefined.
    if (bytes >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

std::string formatBytes(uint64_t bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace host::cli
