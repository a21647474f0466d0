// The proxy's own move checksum (its cameras' moves) against every move of a recorded session of
// a stock client with a stock server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/message_types.hpp"
#include "codec/move_checksum.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "support/hex.hpp"

namespace varrow {
namespace {

struct checked {
    int moves = 0;
    int matched = 0;
};

// Walks the client messages of one sequenced packet (behind its 10-byte header) and checks each
// move's byte.
void check_packet(const std::vector<uint8_t>& d, checked& out) {
    if (d.size() < 10) return;
    const uint32_t sequence = (d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24) & 0x7FFFFFFFu;
    read_cursor s(d, 10);
    while (!at_end(s)) {
        const uint8_t type = read_byte(s);
        if (type == clc_move) {
            const size_t begin = s.position;
            client_move_type m;
            read_client_move(s, m);
            const std::span<const uint8_t> body(d.data() + begin + 1, s.position - begin - 1);
            ++out.moves;
            if (move_checksum(body, sequence) == d[begin]) ++out.matched;
        } else if (type == clc_stringcmd || type == clc_userinfo) {
            read_string(s);
        } else if (type != clc_nop) {
            return;
        }
    }
}

TEST(proxy_move_checksum, matches_every_move_of_a_stock_client) {
    std::ifstream file(std::string(VARROW_FIXTURES_DIR) + "/real-session.txt");
    ASSERT_TRUE(file) << "real-session.txt not found";
    checked c;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string direction, time, hex;
        fields >> direction >> time >> hex;
        if (direction != "c2s" || hex.starts_with("ffffffff")) continue;
        check_packet(test::from_hex(hex), c);
    }
    EXPECT_GT(c.moves, 1000);
    EXPECT_EQ(c.matched, c.moves);
}

TEST(proxy_move_checksum, depends_on_the_packet_sequence_and_covers_sixty_bytes) {
    std::vector<uint8_t> body(70);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    const uint8_t a = move_checksum(body, 5);
    std::vector<uint8_t> changed_late = body;
    changed_late[65] ^= 0xFF;  // beyond the 60 bytes covered
    EXPECT_EQ(move_checksum(changed_late, 5), a);
    std::vector<uint8_t> changed_early = body;
    changed_early[3] ^= 0x01;
    EXPECT_NE(move_checksum(changed_early, 5), a);
    // The table repeats every 1 020 packets.
    EXPECT_EQ(move_checksum(body, 5 + 1020), a);
}

}  // namespace
}  // namespace varrow
