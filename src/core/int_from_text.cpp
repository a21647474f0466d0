// The integer-from-text rule, and the leading digits of a text read from a message.
#include "core/int_from_text.hpp"

namespace varrow {

namespace {

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int32_t int_from_text(std::string_view text, int32_t fallback) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // The sign is handled apart, so the limit is on the magnitude: "-2147483648" passes,
    // "2147483648" gives the fallback.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] != '\0'; ++i, ++digits) {
        const int d = digit_value(text[i], hex);
        if (d < 0) return fallback;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Checking after each digit keeps `value` below 2^36 even for hexadecimal, so a text of
        // any length cannot wrap the 64 bits.
        if (value > limit) return fallback;
    }
    // Digits are counted because a zero value is valid: "0" gives 0, while "-", "$" or "0x" gives
    // the fallback.
    if (digits == 0) return fallback;
    const auto bits = static_cast<uint32_t>(value);
    // Negating as unsigned avoids signed overflow at 0x80000000; "$FFFFFFFF" gives -1 and
    // "-$FFFFFFFF" gives 1.
    return static_cast<int32_t>(negative ? 0u - bits : bits);
}

std::string leading_digits(std::string_view text) {
    if (text.empty()) return "0";
    std::string digits;
    // The bound leaves out the last character even when it is a digit: "427" gives "42", and "7"
    // gives an empty string.
    for (size_t i = 0; i + 1 < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        digits += text[i];
    return digits;
}

}  // namespace varrow
