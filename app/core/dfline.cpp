#include "core/dfline.h"

#include <cctype>

namespace qb {

namespace {

std::optional<long long> parseKb(const std::string& digits) {
    if (digits.empty() || digits.size() > 15)
        return std::nullopt;
    long long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

std::optional<std::string> DfAvailableField(const std::string& line) {
    // From the first "%", back to the nearest blank, over the blanks, then the run before them.
    size_t pct = line.find('%');
    if (pct == std::string::npos)
        return std::nullopt;
    size_t i = pct;
    while (i > 0 && line[i - 1] != ' ')
        --i;
    if (i == 0)
        return std::nullopt;
    while (i > 0 && line[i - 1] == ' ')
        --i;
    size_t end = i;
    while (i > 0 && line[i - 1] != ' ')
        --i;
    if (i == end || i == 0)
        return std::nullopt; // no column, or no blank in front of it
    std::string digits = line.substr(i, end - i);
    if (!parseKb(digits))
        return std::nullopt;
    return " " + digits;
}

std::optional<long long> DuSizeKb(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    size_t start = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    return parseKb(line.substr(start, i - start));
}

} // namespace qb
