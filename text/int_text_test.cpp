/*
 * Checks both directions of int_text: INT_MIN printed whole, and parsing that stops at the first
 * non-digit and clamps overflow.
 */
#include "text/int_text.h"

#include <gtest/gtest.h>

namespace {

TEST(int_text, converts_like_printf_and_atoi) {
    EXPECT_EQ(int_to_string(-42), "-42");
    EXPECT_EQ(int_to_string(INT_MIN), "-2147483648");
    // "- 3": no digit follows the sign, so 0.
    const std::pair<const char*, int> rows[] = {
        {"123", 123}, {"  -7x", -7}, {"+5", 5}, {"abc", 0}, {"", 0}, {"- 3", 0},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"-2147483648", INT_MIN},
    };
    for (const auto& r : rows)
        EXPECT_EQ(string_to_int(r.first), r.second) << r.first;
}

}  // namespace
