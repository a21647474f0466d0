// Hex byte vectors for test tables: "0b 61 00" in, bytes out, and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace varrow::test {

// Two hex digits a byte; blanks between bytes are ignored.
std::vector<uint8_t> from_hex(std::string_view hex);
// Lower-case, bytes separated by one blank.
std::string to_hex(std::span<const uint8_t> bytes);
inline std::string to_hex(const std::vector<uint8_t>& bytes) {
    return to_hex(std::span<const uint8_t>(bytes));
}
// The hex of a text's bytes, for composing table rows: "0b " + hex_text("new") + " 00".
inline std::string hex_text(std::string_view text) {
    return to_hex(bytes_of(text));
}

}  // namespace varrow::test
