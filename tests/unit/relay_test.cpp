// The relay of game-server datagrams: to the player at once with its pending messages behind,
// and the delay ring's oldest datagram to each joined spectator under the spectator's own header.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/pending.hpp"
#include "support/hex.hpp"
#include "support/relay_fixture.hpp"

namespace varrow {
namespace {

using namespace std::literals;
using test::bytes;
using test::client_header;
using test::concat;
using test::to_hex;

constexpr int player = test::relay_session::player;

// The messages of server packet n: a print that names it.
bytes body(uint32_t n) {
    return test::print_message(2, "d" + std::to_string(n) + "\n" + '\0');
}
bytes numbered(uint32_t n) {
    return test::server_packet(n, n - 1, body(n));
}

test::client_peer peer(int n) {
    return {"10.0.0." + std::to_string(n), 5000 + n, static_cast<uint16_t>(n),
            "\\fov\\110\\name\\w" + std::to_string(n)};
}

TEST(Relay, ConnectionlessReplyReachesThePlayerUnchangedWithPendingBehind) {
    test::relay_session s{3};
    s.connect_player();
    queue_print(s.px.slot(player), 2, "[Connecting]\n\0"sv);

    s.from_server(test::connectionless("challenge 14650 p=34"));

    const std::vector<bytes> got = s.sent_to(s.player_client);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(to_hex(got[0]), to_hex(concat({test::connectionless("challenge 14650 p=34"),
                                             test::print_message(2, "[Connecting]\n\0"sv)})));
    EXPECT_EQ(s.px.slot(player).reliable_buf.size(), 0u);
}

TEST(Relay, SpectatorIsFedOnceTheRingIsFullAndTrailsByDelayMinusOne) {
    test::relay_session s{3};
    s.connect_player();
    const test::client_peer w = peer(2);
    s.watch_by_fields(w, 2);

    for (uint32_t n = 1; n <= 3; ++n) {
        s.from_server(numbered(n));
        EXPECT_TRUE(s.sent_to(w).empty()) << "ring_count " << s.px.slot(player).ring_count;
    }
    // From the fourth on the ring is full: packet n feeds packet n - 2; packet 1 is never fed.
    for (uint32_t n = 4; n <= 6; ++n) {
        s.from_server(numbered(n));
        const std::vector<bytes> got = s.sent_to(w);
        ASSERT_EQ(got.size(), n - 3);
        EXPECT_EQ(to_hex(got.back()), to_hex(concat({client_header(n - 3, 0), body(n - 2)})))
            << "packet " << n;
    }
    EXPECT_EQ(s.sent_to(s.player_client).size(), 6u);
    EXPECT_EQ(to_hex(s.last_sent_to(s.player_client)), to_hex(numbered(6)));
}

TEST(Relay, WithDelayOneTheSpectatorGetsEachDatagramAsItComes) {
    test::relay_session s{1};
    s.connect_player();
    const test::client_peer w = peer(2);
    s.watch_by_fields(w, 2);

    s.from_server(numbered(1));
    EXPECT_TRUE(s.sent_to(w).empty());
    for (uint32_t n = 2; n <= 3; ++n) {
        s.from_server(numbered(n));
        EXPECT_EQ(to_hex(s.last_sent_to(w)), to_hex(concat({client_header(n - 1, 0), body(n)})));
    }
}

TEST(Relay, OnlyJoinedSpectatorsWithAPortOfThisPlayerAreFed) {
    test::relay_session s{1};
    s.connect_player();
    s.fill_ring();
    const size_t sent_before = s.t.client.sent.size();
    client_slot& not_joined = s.px.slot(s.watch_by_fields(peer(2), 2));
    not_joined.joined = 0;
    not_joined.phase = slot_phase::joining;
    s.px.slot(s.watch_by_fields(peer(3), 3)).client.port = 0;
    s.px.slot(s.watch_by_fields(peer(4), 4)).watch_slot = 6;
    s.watch_by_fields(peer(5), 5);

    s.from_server(numbered(9));

    // The player's own datagram and the one of the qualifying spectator, nothing else.
    ASSERT_EQ(s.t.client.sent.size(), sent_before + 2);
    EXPECT_EQ(s.t.client.sent[sent_before].to, s.player_client.address());
    EXPECT_EQ(s.t.client.sent[sent_before + 1].to, peer(5).address());
}

TEST(Relay, TwoSpectatorsKeepTheirOwnSequenceAndAcknowledge) {
    test::relay_session s{1};
    s.connect_player();
    s.fill_ring();
    test::client_peer a = peer(2);
    test::client_peer b = peer(3);
    const int slot_a = s.join_spectator(a);
    const int slot_b = s.join_spectator(b);
    // Spectator a has sent more packets, the last with the reliable bit set.
    a.seq = 0x80000010u;
    s.send(a, {1});
    const uint32_t seq_a = s.px.slot(slot_a).chan.outgoing_sequence - 1;
    const uint32_t seq_b = s.px.slot(slot_b).chan.outgoing_sequence - 1;
    ASSERT_NE(seq_a, seq_b);

    s.from_server(numbered(7));
    s.from_server(numbered(8));

    const std::vector<bytes> to_a = s.sent_to(a);
    const std::vector<bytes> to_b = s.sent_to(b);
    EXPECT_EQ(to_hex(to_a.back()),
              to_hex(concat({client_header(seq_a + 2, 0x80000011u), body(8)})));
    EXPECT_EQ(to_hex(to_b.back()), to_hex(concat({client_header(seq_b + 2, b.seq), body(8)})));
    EXPECT_EQ(to_hex(to_a[to_a.size() - 2]),
              to_hex(concat({client_header(seq_a + 1, 0x80000011u), body(7)})));
    EXPECT_EQ(to_hex(to_b[to_b.size() - 2]),
              to_hex(concat({client_header(seq_b + 1, b.seq), body(7)})));
}

TEST(Relay, OnePendingByteIsNeitherSentNorCleared) {
    test::relay_session s{3};
    s.connect_player();
    client_slot& p = s.px.slot(player);
    p.reliable_buf = memory_stream(bytes{6});

    s.from_server(numbered(1));
    EXPECT_EQ(to_hex(s.last_sent_to(s.player_client)), to_hex(numbered(1)));
    EXPECT_EQ(to_hex(p.reliable_buf.bytes), "06");

    queue_print(p, 2, "hi\n\0"sv);
    s.from_server(numbered(2));
    EXPECT_EQ(to_hex(s.last_sent_to(s.player_client)),
              to_hex(concat({numbered(2), {6}, test::print_message(2, "hi\n\0"sv)})));
    EXPECT_EQ(p.reliable_buf.size(), 0u);
}

TEST(Relay, PendingMessagesThatWouldReach1400BytesWaitForTheNextDatagram) {
    test::relay_session s{1};
    s.connect_player();
    s.fill_ring();
    const test::client_peer w = peer(2);
    const int spectator = s.watch_by_fields(w, 2);
    // A 1300-byte server datagram: header, and a print of 1289 characters and its NUL.
    const bytes big =
        test::server_packet(50, 49, concat({{10, 2}, test::bytes_of(std::string(1289, 'x')), {0}}));
    ASSERT_EQ(big.size(), 1300u);
    const bytes fits =
        test::print_message(2, std::string(96, 'a') + '\0');  // 99 bytes: 1399 in all
    const bytes waits = test::print_message(2, "bbbbbbb\0"sv);
    const bytes behind = test::stufftext_message("wait\n\0"sv);
    for (int slot : {player, spectator}) {
        client_slot& c = s.px.slot(slot);
        queue_print(c, 2, std::string(96, 'a') + '\0');
        queue_print(c, 2, "bbbbbbb\0"sv);
        queue_stufftext(c, "wait\n\0"sv);
    }

    s.from_server(big);
    const bytes to_player = s.last_sent_to(s.player_client);
    EXPECT_EQ(to_player.size(), 1399u);
    EXPECT_EQ(to_hex(to_player), to_hex(concat({big, fits})));
    // The spectator's reliable block does not fit beside the fed datagram: the datagram goes
    // first, and the block follows in a packet of its own.
    const std::vector<bytes> to_spectator = s.sent_to(w);
    ASSERT_EQ(to_spectator.size(), 2u);
    EXPECT_EQ(to_hex(to_spectator[0]),
              to_hex(concat({client_header(1, 0), test::bytes(big.begin() + 8, big.end())})));
    EXPECT_EQ(to_hex(to_spectator[1]),
              to_hex(concat({client_header(0x80000002u, 0), fits, waits, behind})));

    s.from_server(numbered(51));
    EXPECT_EQ(to_hex(s.last_sent_to(s.player_client)),
              to_hex(concat({numbered(51), waits, behind})));
    EXPECT_EQ(to_hex(s.last_sent_to(w)), to_hex(concat({client_header(3, 0), body(51)})));
    EXPECT_EQ(s.px.slot(player).reliable_buf.size(), 0u);
    EXPECT_EQ(s.px.slot(spectator).reliable_buf.size(), 0u);
}

TEST(Relay, ConnectionlessRingEntryReachesThePlayerButNoSpectator) {
    test::relay_session s{1};
    s.connect_player();
    s.fill_ring();
    const test::client_peer w = peer(2);
    s.watch_by_fields(w, 2);

    // The player's handshake carries nothing of the game: its text is not walked as messages.
    const bytes odd = test::connectionless("xyzw\x06\x0a\x02hi\0"sv);
    s.from_server(odd);
    s.from_server(test::connectionless("challenge 14650 p=34"));
    EXPECT_EQ(to_hex(s.last_sent_to(s.player_client)),
              to_hex(test::connectionless("challenge 14650 p=34")));
    EXPECT_TRUE(s.sent_to(w).empty());

    s.from_server(numbered(3));
    EXPECT_EQ(to_hex(s.last_sent_to(w)), to_hex(concat({client_header(1, 0), body(3)})));
}

// A reliable datagram from the server while the player lacks the block before it carries that
// block again: the ring keeps it without the block, under a sequence word without the reliable
// bit, so that spectators (and the demo) get the block once. Anything else is kept as it came.
struct resend_case {
    const char* name;
    uint32_t player_parity;  // what the player's acknowledge says of the first block
    const char* third;       // the messages of the server's third datagram (reliable)
    const char* kept;        // its copy in the ring, behind its acknowledge word
};

void PrintTo(const resend_case& c, std::ostream* os) {
    *os << c.name;
}

// A print "one\n", and a bare frame numbered n (1 to 9) with its PlayerInfo and Packet Entities.
constexpr const char* print_one = "0a 02 6f 6e 65 0a 00";
std::string frame_hex(int n) {
    return "14 0" + std::to_string(n) + " 00 00 00 ff ff ff ff 00 00 11 00 00 00 00 00 00 12 00 00";
}

class ServerBlockAgain : public testing::TestWithParam<resend_case> {};

TEST_P(ServerBlockAgain, TheRingKeepsABlockOnce) {
    const resend_case& c = GetParam();
    test::relay_session s{3};
    s.connect_player();
    s.from_server(test::server_packet(0x80000001u, 0, std::string(print_one) + " " + frame_hex(1)));
    s.from_server(test::server_packet(2, 0, frame_hex(2)));
    // The player's move acknowledges datagram 2, with or without the first block.
    s.take_received(s.player_client);
    s.player_client.received.incoming = 2;
    s.player_client.received.parity = c.player_parity;
    s.send(s.player_client, {});
    const bytes third = test::server_packet(0x80000003u, 0, c.third);
    s.from_server(third);

    const client_slot& p = s.px.slot(player);
    ASSERT_FALSE(p.ring.empty());
    EXPECT_EQ(to_hex(p.ring.back().bytes), to_hex(test::from_hex(c.kept)));
    // The player gets the server's datagram as it came, whatever the ring keeps.
    const bytes to_player = s.last_sent_to(s.player_client);
    EXPECT_EQ(to_hex(bytes(to_player.begin(), to_player.begin() + static_cast<long>(third.size()))),
              to_hex(third));
}

const resend_case resend_rows[] = {
    {"the_block_again_without_it_the_frame_stays", 0,
     "0a 02 6f 6e 65 0a 00 14 03 00 00 00 ff ff ff ff 00 00 11 00 00 00 00 00 00 12 00 00",
     "03 00 00 00 00 00 00 00 14 03 00 00 00 ff ff ff ff 00 00 11 00 00 00 00 00 00 12 00 00"},
    {"the_block_again_alone_leaves_the_header", 0, "0a 02 6f 6e 65 0a 00",
     "03 00 00 00 00 00 00 00"},
    {"the_same_bytes_after_the_player_had_the_first_are_a_new_block", 1,
     "0a 02 6f 6e 65 0a 00 14 03 00 00 00 ff ff ff ff 00 00 11 00 00 00 00 00 00 12 00 00",
     "03 00 00 80 00 00 00 00 0a 02 6f 6e 65 0a 00 14 03 00 00 00 ff ff ff ff 00 00 11 00 00 00 "
     "00 00 00 12 00 00"},
    {"other_bytes_are_kept_whatever_the_parity_says", 0,
     "0a 02 74 77 6f 0a 00 14 03 00 00 00 ff ff ff ff 00 00 11 00 00 00 00 00 00 12 00 00",
     "03 00 00 80 00 00 00 00 0a 02 74 77 6f 0a 00 14 03 00 00 00 ff ff ff ff 00 00 11 00 00 00 "
     "00 00 00 12 00 00"},
};

INSTANTIATE_TEST_SUITE_P(Table, ServerBlockAgain, testing::ValuesIn(resend_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
