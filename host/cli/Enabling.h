// Turns a truth table of an element's enabling over the node's switches into
// a short condition for people ("lights and lights.disc",
// "preview.enable and (lights or shadows)").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::cli {

// `enabled[row]` for every row 0 .. 2^n - 1, where bit i of the row is the
// state of switch `names[i]` (n at most 16). Answers "always", "never" or a
// condition: the switches every enabled row needs, and-ed with the smallest
// sum of products for the rest.
std::string describeCondition(const std::vector<std::string>& names, const std::vector<bool>& enabled);

} // namespace host::cli
