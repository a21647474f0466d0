// The integer-from-text rule, as a table of texts and the values they give.
#include "core/int_from_text.hpp"

#include <gtest/gtest.h>

namespace varrow {
namespace {

using namespace std::string_literals;

struct int_case {
    const char* name;
    // A std::string, so that the rows with the s suffix keep the bytes behind their NUL.
    std::string text;
    int32_t expected;  // with the fallback -7
};

void PrintTo(const int_case& c, std::ostream* os) {
    *os << c.name << " \"" << c.text << "\"";
}

class IntFromText : public testing::TestWithParam<int_case> {};

TEST_P(IntFromText, GivesTheValueOrTheFallback) {
    // No row with a valid number expects -7, so the fallback cannot be mistaken for a value that
    // was read.
    EXPECT_EQ(int_from_text(GetParam().text, -7), GetParam().expected);
}

// Hex digits fill 32 bits and are then taken as signed: $FFFFFFFF is -1, while $100000000 needs a
// 33rd bit and gives the fallback. Decimal text must fit the signed range, so 2147483648 fails by
// one. Blanks are skipped only in front, and a NUL ends the text, so "110\0junk" is 110 but a lone
// NUL leaves no digits.
INSTANTIATE_TEST_SUITE_P(
    Table, IntFromText,
    testing::Values(
        int_case{"plain", "27910", 27910}, int_case{"leading_blanks", "   42", 42},
        int_case{"plus_sign", "+5", 5}, int_case{"minus_sign", "-12", -12},
        int_case{"zero", "0", 0}, int_case{"leading_zeros", "007", 7},
        int_case{"dollar_hex", "$1F", 31}, int_case{"0x_hex", "0x1f", 31},
        int_case{"negative_hex", "-$10", -16}, int_case{"hex_full_width", "$FFFFFFFF", -1},
        int_case{"nul_ends_the_number", "110\0junk"s, 110},
        int_case{"int_max", "2147483647", 2147483647},
        int_case{"int_min", "-2147483648", INT32_MIN}, int_case{"overflow", "2147483648", -7},
        int_case{"hex_overflow", "$100000000", -7}, int_case{"empty", "", -7},
        int_case{"blanks_only", "   ", -7}, int_case{"sign_only", "-", -7},
        int_case{"trailing_blank", "12 ", -7}, int_case{"letters", "abc", -7},
        int_case{"digits_then_letter", "27a10", -7}, int_case{"tab_is_not_a_blank", "\t5", -7},
        int_case{"hex_prefix_only", "0x", -7}, int_case{"nul_first", "\0"s, -7},
        int_case{"decimal_point", "1.5", -7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
