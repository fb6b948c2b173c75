/*
 * Checks that the first run of digits in a text becomes the number and that whatever surrounds it
 * is skipped, a minus sign included, so "-5" gives 5.
 */
#include "core/clean_strtoint.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(CleanStrToInt, FirstRunOfDigits) {
    struct Case {
        std::string text;
        int value;
    } cases[] = {{" 45", 45},
                 {"100", 100},
                 {"  0", 0},
                 {"7 %", 7},
                 {"Ew  12 x 99", 12},
                 {"-5", 5},
                 {"2147483647", 2147483647}};
    for (const auto& c : cases)
        EXPECT_EQ(qb::Clean_StrToInt(c.text), c.value) << c.text;
}

// No digits and a number one above the int maximum raise different exception types.
TEST(CleanStrToInt, ConversionErrors) {
    EXPECT_THROW(qb::Clean_StrToInt("END"), std::invalid_argument);
    EXPECT_THROW(qb::Clean_StrToInt(""), std::invalid_argument);
    EXPECT_THROW(qb::Clean_StrToInt("x2147483648"), std::out_of_range);
}
