/*
 * Skips to the first digit, a minus sign included, so "-5" gives 5, and stops at the next
 * non-digit.
 */
#include "core/clean_strtoint.h"

#include <cstdint>
#include <stdexcept>

namespace qb {

int Clean_StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i;
    if (i == text.size()) throw std::invalid_argument("not a number");
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested at each digit, so value itself can never overflow 64 bits.
        if (value > INT32_MAX) throw std::out_of_range("number too large");
    }
    return static_cast<int>(value);
}

} // namespace qb
