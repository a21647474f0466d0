// Hex byte vectors for test tables: "0b 61 00" in, bytes out, and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varrow::test {

// Two hex digits a byte; blanks between bytes are ignored.
std::vector<uint8_t> from_hex(std::string_view hex);
// Lower-case, bytes separated by one blank.
std::string to_hex(std::span<const uint8_t> bytes);
inline std::string to_hex(const std::vector<uint8_t>& bytes) {
    return to_hex(std::span<const uint8_t>(bytes));
}
// The bytes of a text, for protocol texts with NUL bytes written out: bytes_of("new\0"sv).
inline std::vector<uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace varrow::test
