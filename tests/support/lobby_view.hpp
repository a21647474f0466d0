// What a lobby client is shown, as the tests expect it: the lobby's frame as the proxy sends it,
// and where the menu's cursor stands in a menu layout.
#pragma once

#include <cstdint>
#include <regex>
#include <string>

#include "support/bytes.hpp"
#include "support/hex.hpp"

namespace varrow::test {

// The lobby's frame under frame number `n`: no delta, one empty byte of area bits, the canned
// player view and an empty entity list (Frame, PlayerInfo and Packet Entities).
inline bytes lobby_frame(uint32_t n) {
    return concat({{0x14},
                   long_bytes(n),
                   from_hex("ff ff ff ff 00 01 00 11"),
                   from_hex("82 58 00 11 00 0B 60 0F 00 00 58 00 5A 02 4F 18 10 00 02 00 9A 02 0B "
                            "00 9A 02 07 00 0A 00 16 00 02 00"),
                   from_hex("12 00 00")});
}

// The y of the cursor mark in a menu layout (its "xv 50 yv <y> string2" item), or -1.
inline int cursor_y(const std::string& layout) {
    static const std::regex mark("xv 50 yv (\\d+) string2 \"\xBD\"");
    std::smatch m;
    if (!std::regex_search(layout, m, mark)) return -1;
    return std::stoi(m[1].str());
}

}  // namespace varrow::test
