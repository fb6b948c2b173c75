#pragma once

#include <string_view>

namespace qb {

// Value of the first run of decimal digits in a progress field ("  45" -> 45, "7 %" -> 7).
// Throws std::invalid_argument when there is no digit and std::out_of_range when the run does
// not fit a 32-bit integer; every caller swallows both.
int Clean_StrToInt(std::string_view text);

} // namespace qb
