// The checksum byte of a client's move against every move a real client sent in the recorded
// session: the byte computed from the move's bytes and its datagram's sequence number is the one
// the client sent.
#include "support/move_checksum.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/recordings.hpp"

namespace varrow::test {
namespace {

struct recorded_move {
    uint32_t sequence = 0;
    uint8_t checksum = 0;
    std::vector<uint8_t> body;  // the last frame and the three commands
};

// The length of a move's body from `at` (behind its checksum byte): the last frame, then three
// commands, each a bit byte, the fields it names, the milliseconds and the light level.
size_t move_length(const std::vector<uint8_t>& d, size_t at) {
    size_t end = at + 4;
    for (int c = 0; c < 3 && end < d.size(); ++c) {
        const uint8_t bits = d[end++];
        for (uint8_t bit = 0x01; bit <= 0x20; bit = static_cast<uint8_t>(bit << 1))
            if (bits & bit) end += 2;
        if (bits & 0x40) ++end;
        if (bits & 0x80) ++end;
        end += 2;
    }
    return end - at;
}

// The moves in a client's sequenced datagram, behind its 10-byte header.
void moves_of(const std::vector<uint8_t>& d, std::vector<recorded_move>& out) {
    if (d.size() < 10 || (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF)) return;
    const uint32_t sequence = (d[0] | d[1] << 8 | d[2] << 16 | uint32_t{d[3]} << 24) & 0x7FFFFFFFu;
    size_t at = 10;
    while (at < d.size()) {
        const uint8_t type = d[at++];
        if (type == 1) continue;  // nop
        if (type == 2) {          // move
            const uint8_t checksum = d[at++];
            const size_t length = move_length(d, at);
            if (at + length > d.size()) return;
            out.push_back({sequence,
                           checksum,
                           {d.begin() + static_cast<std::ptrdiff_t>(at),
                            d.begin() + static_cast<std::ptrdiff_t>(at + length)}});
            at += length;
        } else if (type == 3 || type == 4) {  // userinfo, string command: up to the NUL
            while (at < d.size() && d[at] != 0) ++at;
            ++at;
        } else {
            return;
        }
    }
}

std::vector<recorded_move> recorded_moves() {
    std::vector<recorded_move> moves;
    for (const recorded_datagram& d :
         read_recording(std::string(VARROW_FIXTURES_DIR) + "/real-session.txt", false))
        if (!d.from_server) moves_of(d.payload, moves);
    return moves;
}

TEST(move_checksum, matches_every_move_of_the_recorded_real_client) {
    const auto table = read_move_checksum_table(VARROW_MOVE_CHECKSUM_TABLE);
    if (table.empty()) GTEST_SKIP() << "no move checksum table at " << VARROW_MOVE_CHECKSUM_TABLE;
    const auto moves = recorded_moves();
    ASSERT_EQ(moves.size(), 1133u) << "real-session.txt not found or not read";
    int matched = 0;
    for (const auto& m : moves) {
        if (move_checksum(m.body, m.sequence, table) == m.checksum) {
            ++matched;
        } else {
            ADD_FAILURE() << "sequence " << m.sequence << ": " << to_hex(m.body);
        }
    }
    EXPECT_EQ(matched, 1133);
    // Another datagram's sequence picks other table bytes: the sequence counts.
    int moved = 0;
    for (const auto& m : moves)
        if (move_checksum(m.body, m.sequence + 1, table) != m.checksum) ++moved;
    EXPECT_GT(moved, 1000);
}

}  // namespace
}  // namespace varrow::test
