// Hex conversion for test tables.
#include "support/hex.hpp"

#include <stdexcept>

namespace varrow::test {

namespace {
// Converts between bytes and spaced hex text, one character at a time. Input that is not hex
// throws std::invalid_argument, so a typo in a test table fails loudly.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
}
}  // namespace

std::vector<uint8_t> from_hex(std::string_view hex) {
    std::vector<uint8_t> out;
    // The first digit of a pair, or -1 when none is waiting: "0b" gives 0 * 16 + 11 = 11. Blanks
    // are skipped even inside a pair, so "0 b" gives the same byte.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n' || c == '\t') continue;
        const int v = nibble(c);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace varrow::test
