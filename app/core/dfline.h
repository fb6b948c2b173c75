#pragma once

#include <optional>
#include <string>

namespace qb {

// The Available column of a df output line (in KB), with the one blank in front of it, as the
// free-space query gives it: " 12345". Empty when the line is not of df's shape.
std::optional<std::string> DfAvailableField(const std::string& line);

// The size field (first blank-separated word) of a "du -s" line, in KB.
std::optional<long long> DuSizeKb(const std::string& line);

} // namespace qb
