// The player's packets on their way to its game server: what passes byte for byte, what the
// proxy keeps to itself, and the player's leaving, which sends every other client back through
// a reconnect (its spectators after the end of its game the ring still holds).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "server_side/feed.hpp"
#include "support/hex.hpp"
#include "support/relay_fixture.hpp"

namespace varrow {
namespace {

using namespace std::literals;
using test::bytes;
using test::concat;
using test::from_hex;
using test::to_hex;

constexpr int player = test::relay_session::player;

class PlayerForward : public testing::Test {
  protected:
    test::relay_session s{2};

    void SetUp() override {
        s.connect_player();
        ASSERT_EQ(s.t.server.sent.size(), 2u) << "the handshake goes to the game server";
        ASSERT_EQ(me().qport, s.player_client.qport);
        ASSERT_EQ(me().name, "Alice");
    }

    client_slot& me() { return s.px.slot(player); }

    // Sends the messages in a packet of the player's client and expects exactly one packet at the
    // server: the client's own sequence words, the qport of its "connect", then `expected`.
    void expect_forwarded(const bytes& messages, const bytes& expected) {
        const size_t before = s.t.server.sent.size();
        s.send(s.player_client, messages);
        ASSERT_EQ(s.t.server.sent.size(), before + 1);
        const bytes header =
            concat({test::client_header(s.player_client.seq, s.player_client.received.word()),
                    {0xC2, 0xBD}});
        EXPECT_EQ(to_hex(s.t.server.sent.back().bytes), to_hex(concat({header, expected})));
    }
};

TEST_F(PlayerForward, MovesAndSingleBytesAreReencodedByteForByte) {
    // A real client's move, then one with every field of its first command, and the bytes 0, 1.
    const bytes messages = from_hex(
        "02 bf 48 02 00 00 00 1b 96 00 15 96 00 1d 96 "
        "02 10 49 02 00 00 ff 01 81 02 82 03 83 04 84 05 85 06 86 07 08 09 0a 00 1d 96 00 13 96 "
        "00 01");
    expect_forwarded(messages, messages);
    EXPECT_EQ(me().client_move.commands[0].impulse, 8);
}

TEST_F(PlayerForward, PacketQportIsReplacedByTheOneFromConnect) {
    s.player_client.qport = 1;
    expect_forwarded({1}, {1});
}

TEST_F(PlayerForward, UserinfoIsForwardedAndTheNameTaken) {
    const bytes userinfo = concat({{3}, test::bytes_of("\\fov\\90\\name\\Bob\\rate\\8000\0"sv)});
    expect_forwarded(userinfo, userinfo);
    EXPECT_EQ(me().name, "Bob");

    const bytes nameless = concat({{3}, test::bytes_of("\\fov\\90\0"sv)});
    expect_forwarded(nameless, nameless);
    EXPECT_EQ(me().name, "");
}

TEST_F(PlayerForward, NewGoesOnToTheServer) {
    expect_forwarded(test::string_command("new"), test::string_command("new"));
}

TEST_F(PlayerForward, SpeclistIsAnsweredByTheProxyWithTheNextServerPacket) {
    expect_forwarded(test::string_command("speclist"), {});

    const bytes from_server = test::server_packet(3, 2, "06");
    s.from_server(from_server);
    EXPECT_EQ(to_hex(s.last_sent_to(s.player_client)),
              to_hex(concat({from_server,
                             test::print_message(0, "Spectator List :\n1. Alice - Admin\n\0"sv)})));
}

TEST_F(PlayerForward, ChatReachesTheServerExactlyOnce) {
    for (const std::string_view chat : {"say hello"sv, "say \"hi there\""sv, "say_team go"sv}) {
        SCOPED_TRACE(chat);
        expect_forwarded(test::string_command(chat), test::string_command(chat));
    }
}

TEST_F(PlayerForward, TypesFiveAndAboveAreDroppedAsSingleBytes) {
    const bytes messages =
        concat({from_hex("05 01 ff 80"), test::string_command("download maps/q2dm1.bsp")});
    expect_forwarded(messages, concat({{1}, test::string_command("download maps/q2dm1.bsp")}));
}

TEST_F(PlayerForward, DisconnectIsForwardedAndEveryOtherClientIsSentBack) {
    s.fill_ring();
    test::client_peer watcher{"10.0.0.2", 5002, 7, "\\fov\\110\\name\\watcher"};
    test::client_peer lobby{"10.0.0.3", 5003, 8, "\\name\\waiting"};
    const int spectator = s.join_spectator(watcher);
    const int waiting = s.connect_lobby(lobby);
    ASSERT_EQ(s.px.slot(spectator).reliable_buf.size(), 0u);
    ASSERT_EQ(s.px.slot(waiting).reliable_buf.size(), 0u);
    const size_t held = me().ring.size();
    ASSERT_GT(held, 0u);

    // A real client puts "disconnect" at the very end of the packet, without a NUL.
    const bytes quit = concat({{4}, test::bytes_of("disconnect"sv)});
    expect_forwarded(quit, quit);

    const bytes reconnect = concat({{11}, test::bytes_of("reconnect\n\0"sv)});
    // The lobby client goes back at once.
    EXPECT_EQ(to_hex(s.px.slot(waiting).reliable_buf.bytes), to_hex(reconnect));
    EXPECT_TRUE(is_reconnecting(s.px.slot(waiting)));
    // The spectator stays for what the ring still holds, and the ring takes nothing more.
    EXPECT_EQ(s.px.slot(spectator).reliable_buf.size(), 0u);
    EXPECT_TRUE(spectates(s.px.slot(spectator), player));
    EXPECT_EQ(me().reliable_buf.size(), 0u);
    const size_t sent = s.sent_to(watcher).size();
    s.from_server(test::server_packet(90, 8, "06"));
    // The clock here stands still: the whole ring is due at once, and only the ring.
    release_due_datagrams(s.px);
    EXPECT_EQ(s.sent_to(watcher).size(), sent + held);
    const client_slot& c = s.px.slot(spectator);
    EXPECT_EQ(to_hex(c.reliable_buf.bytes), to_hex(reconnect));
    EXPECT_TRUE(is_reconnecting(c));
    EXPECT_FALSE(rejoins_at_next_begin(c));
    EXPECT_FALSE(is_spectator(c));
    EXPECT_EQ(me().ring_count, 0);
    EXPECT_TRUE(me().ring.empty());

    // The spectator is fed no more.
    const size_t after = s.sent_to(watcher).size();
    s.from_server(test::server_packet(91, 8, "06"));
    EXPECT_EQ(s.sent_to(watcher).size(), after);
}

}  // namespace
}  // namespace varrow
