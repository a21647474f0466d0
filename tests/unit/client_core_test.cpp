// The socket-free stock-like client: its join driven by a recorded real server, and its answers to
// map changes, restarts, quit and oversize datagrams.
#include "support/client_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/move_checksum.hpp"

namespace varrow::test {
namespace {

// The string commands in a client datagram's reliable block (behind the 10-byte header).
std::vector<std::string> block_commands(const bytes& d) {
    std::vector<std::string> out;
    // The size is tested before the first word is read, so a short datagram yields an empty list.
    // Without the top bit in its sequence word a datagram has no reliable block.
    if (is_connectionless(d) || d.size() <= 10 || !(get_long(d, 0) & 0x80000000u)) return out;
    size_t at = 10;
    // The walk ends at the first byte that is not a string command, so a userinfo or a move behind
    // the commands stops it and is not read as text.
    while (at < d.size() && d[at] == clc::stringcmd) {
        size_t end = at + 1;
        while (end < d.size() && d[end] != 0) ++end;
        out.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(at + 1),
                         d.begin() + static_cast<std::ptrdiff_t>(end));
        // Steps over the NUL. For a command that runs to the end of the datagram without one, this
        // lands one past the size and ends the loop, with the text still collected.
        at = end + 1;
    }
    return out;
}

// Replays the server's half of a recording into the client and compares the commands it produces
// with those the real client sent. The name and qport are set here because the userinfo and the
// connect line depend on them.
TEST(client_core, joins_a_recorded_real_server_with_the_real_clients_commands) {
    std::ifstream file(std::string(VARROW_FIXTURES_DIR) + "/real-session.txt");
    std::vector<bytes> from_server;
    std::vector<std::string> real_commands;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string direction, time, hex;
        // Fields are split at white space, so the hex of a datagram has to be a single unbroken
        // word in the fixture. The time is read only to step over it.
        fields >> direction >> time >> hex;
        const bytes d = from_hex(hex);
        if (direction == "s2c") {
            from_server.push_back(d);
            continue;
        }
        // The map and image downloads are left out: this client has every file.
        for (auto& c : block_commands(d))
            if (!c.starts_with("download") && c != "nextdl") real_commands.push_back(c);
    }
    // A missing file gives no lines at all. Without this stop both command lists could be compared
    // with next to nothing in them.
    ASSERT_FALSE(from_server.empty()) << "real-session.txt not found";

    client_core_options options;
    options.name = "unnamed";
    options.qport = 48578;
    client_core core(options);
    const auto first = core.start();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(connectionless_text(first[0]), "getchallenge\n");
    std::vector<bytes> sent = first;
    // One tick follows each server datagram. The ticks are what make the client send moves, and
    // the replies are kept in the order they were sent because the last one is examined below.
    for (const auto& d : from_server) {
        for (auto& out : core.receive(d)) sent.push_back(out);
        for (auto& out : core.tick()) sent.push_back(out);
    }
    EXPECT_EQ(core.commands_sent(), real_commands);
    EXPECT_EQ(core.state(), client_core::phase::active);
    EXPECT_FALSE(core.frames().malformed()) << core.frames().malformed_why();
    EXPECT_GT(core.moves_sent(), 0);
    // The connect line carries the recorded challenge and the qport.
    const auto connect = std::find_if(sent.begin(), sent.end(), [](const bytes& d) {
        return is_connectionless(d) && connectionless_text(d).starts_with("connect ");
    });
    ASSERT_NE(connect, sent.end());
    // 34 is the protocol version, 48578 the qport set above and 14650 the challenge in the
    // recording, so a change of the fixture changes this line too.
    EXPECT_TRUE(connectionless_text(*connect).starts_with("connect 34 48578 14650 \"\\fov\\90\\"))
        << connectionless_text(*connect);
    EXPECT_TRUE(connectionless_text(*connect).ends_with("\"\n"));
    // Its moves name the latest frame the model holds.
    const auto moves = read_client_moves(std::span(sent.back()).subspan(10));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].last_frame, core.frames().move_last_frame());
    EXPECT_GT(moves[0].last_frame, 0);
}

// A server's sequenced datagram: its two words, then the messages.
bytes server_datagram(uint32_t sequence, uint32_t ack, const bytes& messages) {
    // Both words go out low byte first, so 0x80000001 becomes 01 00 00 80. The server's header is
    // these 8 bytes alone, without the qport that makes a client's header 10.
    bytes d;
    for (uint32_t w : {sequence, ack})
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(w >> (8 * i)));
    d.insert(d.end(), messages.begin(), messages.end());
    return d;
}

bytes stufftext(std::string_view text) {
    // Two bytes more than the text: the type byte in front and the NUL behind, which is already
    // there because the buffer starts filled with zeros.
    bytes m(text.size() + 2, 0);
    m[0] = svc::stufftext;
    std::copy(text.begin(), text.end(), m.begin() + 1);
    return m;
}

// Frame 10 without delta, an empty PlayerInfo, an empty Packet Entities list.
const bytes empty_frame = from_hex("14 0a000000 ffffffff 00 00  11 0000 00000000  12 0000");

client_core_options quick_options(uint16_t qport) {
    client_core_options options;
    options.qport = qport;
    // The resend counts below depend on this interval: seven ticks have room for exactly two
    // resends.
    options.resend_interval = 150ms;
    return options;
}

// The caller sends the connect line, "new" and the reconnects itself.
client_core_options caller_driven(uint16_t qport) {
    client_core_options options = quick_options(qport);
    options.drives_itself = false;
    return options;
}

const bytes challenge_55 = from_hex("ffffffff 6368616c6c656e676520353520703d3334");
const bytes client_connect = from_hex("ffffffff 636c69656e745f636f6e6e656374");

// A client that has joined and holds a valid frame; `sequence` is the server's next number.
struct joined_client {
    // The core and the server's sequence number move together. Messages have to go in through
    // send(), because a datagram given to the core directly would leave the number behind and the
    // next one would look repeated.
    client_core core;
    uint32_t sequence = 1;
    std::vector<bytes> last;

    // Runs the whole join. A client that drives itself answers the challenge and the
    // client_connect on its own; for a caller-driven one connect() and join() are called at the
    // same two points, so both kinds end in the same state.
    explicit joined_client(client_core_options options = quick_options(1234))
        : core(std::move(options)) {
        core.start();
        core.receive(challenge_55);
        if (!core.options().drives_itself) core.connect(*core.challenge());
        core.receive(client_connect);
        if (!core.options().drives_itself) core.join();
        // The number comes back in the "begin 7" that the client answers with. The frame after it
        // acknowledges that command and gives the moves a frame to name.
        send(stufftext("precache 7\n"));
        send(empty_frame);
    }
    // As a server that got every datagram: the client's latest sequence and its block's parity.
    void send(const bytes& messages, bool reliable = false) {
        // The channel holds the number of its next packet, so the latest one sent is one less.
        // With next number 4 and parity 1 the word is 0x80000003, which tells the client that its
        // reliable block arrived.
        const uint32_t ack =
            (core.channel().outgoing_sequence() - 1) | (core.channel().reliable_parity() << 31);
        // Replaces the replies of the previous send, so a test has to look at them before it sends
        // again.
        last =
            core.receive(server_datagram(sequence++ | (reliable ? 0x80000000u : 0), ack, messages));
    }
};

TEST(client_core, a_handshake_resends_until_answered) {
    client_core core(quick_options(9));
    core.start();
    // Starts at one for the request that start() itself sends; the loop adds only the resends, two
    // of them in seven ticks.
    int asked = 1;
    for (int i = 0; i < 7; ++i)
        for (const auto& d : core.tick()) asked += connectionless_text(d) == "getchallenge\n";
    EXPECT_EQ(asked, 3);
    const auto connect = core.receive(from_hex("ffffffff 6368616c6c656e676520353520703d3334"));
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connectionless_text(connect[0]), "connect 34 9 55 \"" + core.userinfo() + "\"\n");
    // A second challenge is not another reason to connect.
    EXPECT_TRUE(core.receive(from_hex("ffffffff 6368616c6c656e676520353520703d3334")).empty());
    // A single tick is shorter than the resend interval, so the connect line is not due again yet.
    const auto again = core.tick();
    EXPECT_TRUE(again.empty());
    const auto answered = core.receive(from_hex("ffffffff 636c69656e745f636f6e6e656374"));
    ASSERT_EQ(answered.size(), 1u);
    // Sequence 1 with the reliable bit, acknowledge 0, qport 9, then the string command "new" with
    // its NUL.
    EXPECT_EQ(to_hex(answered[0]), "01 00 00 80 00 00 00 00 09 00 04 6e 65 77 00");
    EXPECT_EQ(core.state(), client_core::phase::connected);
}

TEST(client_core, the_join_ends_with_begin_and_a_valid_frame_starts_the_moves) {
    joined_client c;
    // The line feed is part of "begin 7" as the client sends it, while "new" has none, so the
    // comparison is exact about both.
    EXPECT_EQ(c.core.commands_sent(), (std::vector<std::string>{"new", "begin 7\n"}));
    EXPECT_EQ(c.core.state(), client_core::phase::active);
    const auto moves = c.core.tick();
    ASSERT_EQ(moves.size(), 1u);
    // clc_move: the check byte, the last frame (10), three commands of bits, msec, light.
    const bytes& d = moves[0];
    ASSERT_GE(d.size(), 10u);
    const auto read = read_client_moves(std::span(d).subspan(10));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].last_frame, 10);
}

TEST(client_core, a_level_change_asks_for_the_level_again_on_the_same_connection) {
    joined_client c;
    // This takes the client out of the game but keeps the connection. It has to come before
    // "reconnect": the same word sent to an active client starts a new handshake instead, as the
    // next test shows.
    c.send(stufftext("changing\n"), true);
    EXPECT_EQ(c.core.state(), client_core::phase::connected);
    c.send(stufftext("reconnect\n"), true);
    EXPECT_EQ(c.core.commands_sent().back(), "new");
    EXPECT_EQ(c.core.handshakes(), 1);
    ASSERT_EQ(c.last.size(), 1u);
    EXPECT_EQ(block_commands(c.last[0]), std::vector<std::string>{"new"});
}

TEST(client_core, a_reconnect_from_inside_the_game_leaves_and_starts_over) {
    joined_client c;
    c.send(stufftext("reconnect\n"), true);
    // Three copies of the farewell and then the first request of the new handshake, in that order.
    ASSERT_EQ(c.last.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const bytes& d = c.last[static_cast<size_t>(i)];
        // "disconnect" at the very end of the datagram, with no NUL.
        EXPECT_EQ(to_hex(std::span(d).subspan(10)), "04 64 69 73 63 6f 6e 6e 65 63 74");
    }
    EXPECT_EQ(connectionless_text(c.last[3]), "getchallenge\n");
    EXPECT_EQ(c.core.state(), client_core::phase::challenging);
    EXPECT_EQ(c.core.handshakes(), 2);
}

TEST(client_core, the_reconnect_message_starts_a_fresh_handshake) {
    joined_client c;
    // Unlike the stuffed "reconnect", this one-byte message brings no farewell: the only reply is
    // the new challenge request.
    c.send(from_hex("08"));
    ASSERT_EQ(c.last.size(), 1u);
    EXPECT_EQ(connectionless_text(c.last[0]), "getchallenge\n");
    EXPECT_EQ(c.core.handshakes(), 2);
}

TEST(client_core, quit_sends_disconnect_three_times_and_oversize_datagrams_are_refused) {
    joined_client c;
    // The 8 bytes of the server's header count towards the limit. This datagram is 1400 bytes long
    // and is dropped, while the one below, with 1399, is the longest that passes.
    bytes big(1400 - 8, svc::nop);
    c.send(big);
    EXPECT_EQ(c.core.oversize_dropped(), 1);
    bytes fits(1399 - 8, svc::nop);
    c.send(fits);
    EXPECT_EQ(c.core.oversize_dropped(), 1);
    const auto gone = c.core.command("quit");
    ASSERT_EQ(gone.size(), 3u);
    EXPECT_EQ(c.core.state(), client_core::phase::disconnected);
    EXPECT_TRUE(c.core.tick().empty());
}

TEST(client_core, chat_and_userinfo_go_reliably_with_the_next_move) {
    joined_client c;
    // command() only queues these two; they leave with the next tick, in front of its move.
    c.core.command("say hello");
    c.core.command("fov 110");
    const auto sent = c.core.tick();
    ASSERT_EQ(sent.size(), 1u);
    const std::string body(sent[0].begin() + 10, sent[0].end());
    // The length is given because the literal holds a NUL: one type byte, nine characters, the NUL
    // and the type byte of the userinfo make 12. Without it the string would end after "hello".
    const std::string block = std::string("\x04say hello\0\x03", 12) + c.core.userinfo() + '\0';
    EXPECT_EQ(body.substr(0, block.size()), block);
    EXPECT_NE(c.core.userinfo().find("\\fov\\110\\"), std::string::npos);
    EXPECT_EQ(body[block.size()], static_cast<char>(clc::move));
    // Delivered: the next move goes alone.
    c.send({});
    const auto next = c.core.tick();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][10], clc::move);
}

TEST(client_core, the_menu_is_the_last_config_string_5) {
    joined_client c;
    // Two strings for index 5 (05 00, low byte first) in one datagram: the later one replaces the
    // earlier.
    c.send(from_hex("0d 0500 61 00  0d 0500 62 00"), true);
    EXPECT_EQ(c.core.menu(), "b");
}

TEST(client_core, a_caller_driven_client_connects_and_joins_only_when_told) {
    client_core core(caller_driven(9));
    core.start();
    EXPECT_TRUE(core.receive(challenge_55).empty()) << "no connect line of its own";
    EXPECT_EQ(core.challenge(), 55);
    // The same seven ticks make a self-driving client ask twice more while it has no challenge.
    // Here the challenge is held, so waiting for the caller sends nothing.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(core.tick().empty()) << "it has its challenge";
    // 56 is not the challenge received, 55. The connect line has to carry the caller's number and
    // not the stored one.
    const auto connect = core.connect(56);
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connectionless_text(connect[0]), "connect 34 9 56 \"" + core.userinfo() + "\"\n");
    int resent = 0;
    for (int i = 0; i < 7; ++i)
        for (const auto& d : core.tick())
            resent += connectionless_text(d) == connectionless_text(connect[0]);
    EXPECT_EQ(resent, 2);
    EXPECT_TRUE(core.receive(client_connect).empty()) << "no \"new\" of its own";
    EXPECT_EQ(core.state(), client_core::phase::connected);
    EXPECT_TRUE(core.commands_sent().empty());
    const auto join = core.join();
    ASSERT_EQ(join.size(), 1u);
    EXPECT_EQ(to_hex(join[0]), "01 00 00 80 00 00 00 00 09 00 04 6e 65 77 00");
    // Being connected and having sent "new" is not enough: the join counts as done only from
    // "begin" on.
    EXPECT_FALSE(core.joined()) << "begin is still to come";
}

TEST(client_core, a_caller_driven_client_leaves_reconnect_and_disconnect_to_its_caller) {
    joined_client c(caller_driven(1234));
    EXPECT_EQ(c.core.commands_sent(), (std::vector<std::string>{"new", "begin 7\n"}));
    EXPECT_TRUE(c.core.joined());
    ASSERT_EQ(c.core.state(), client_core::phase::active);
    // Two commands in one message, each on its own line. The client must act on neither, and the
    // state checked below is still active.
    c.send(stufftext("reconnect\ndisconnect\n"), true);
    EXPECT_TRUE(c.last.empty());
    c.send(from_hex("08"));
    EXPECT_TRUE(c.last.empty());
    EXPECT_EQ(c.core.state(), client_core::phase::active);
    EXPECT_EQ(c.core.handshakes(), 1);
    // Told to, from inside the game: "disconnect" three times and the handshake from the start.
    const auto again = c.core.reconnect();
    ASSERT_EQ(again.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(to_hex(std::span(again[static_cast<size_t>(i)]).subspan(10)),
                  "04 64 69 73 63 6f 6e 6e 65 63 74");
    EXPECT_EQ(connectionless_text(again[3]), "getchallenge\n");
    EXPECT_EQ(c.core.state(), client_core::phase::challenging);
    EXPECT_EQ(c.core.handshakes(), 2);
}

TEST(client_core, a_reconnect_while_joining_asks_for_the_level_on_the_same_connection) {
    joined_client c(caller_driven(1234));
    // The index 21 00 is 0x0021, or 33. The string is planted so that the empty list at the end of
    // the test means something.
    c.send(from_hex("0d 2100 6d 61 70 73 2f 61 2e 62 73 70 00"), true);  // config string 33
    ASSERT_EQ(c.core.configstrings().at(33), "maps/a.bsp");
    c.send(stufftext("changing\n"), true);
    ASSERT_EQ(c.core.state(), client_core::phase::connected);
    // After "changing" the client is connected but not in the game, so the same call only asks for
    // the level: one datagram, no farewell and no second handshake.
    const auto again = c.core.reconnect();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(block_commands(again[0]), std::vector<std::string>{"new"});
    EXPECT_EQ(c.core.handshakes(), 1);
    EXPECT_TRUE(c.core.configstrings().empty()) << "the join starts the level's strings afresh";
    EXPECT_FALSE(c.core.joined());
}

TEST(client_core, a_players_moves_turn_and_attack_and_carry_the_checksum_of_the_table) {
    client_core_options options = caller_driven(1234);
    options.moves = move_content::playing;
    // Any known table of this size will do, since client and test use the same one. The cast keeps
    // the low byte: entry 7 is 259, stored as 3.
    for (int i = 0; i < 1024; ++i)
        options.move_checksum_table.push_back(static_cast<uint8_t>(i * 37));
    // The client gets a copy of the options, so the table is still here for the checksum below.
    joined_client c(options);
    std::vector<uint8_t> buttons;
    for (int i = 0; i < 2; ++i) {
        // Read before the tick, because sending uses the number up. The checksum is made with the
        // number of the packet that carries the move.
        const uint32_t sequence = c.core.channel().outgoing_sequence();
        const auto sent = c.core.tick();
        ASSERT_EQ(sent.size(), 1u);
        const auto body = std::span(sent[0]).subspan(10);
        const auto moves = read_client_moves(body);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].last_frame, 10);
        // The checksum covers what follows the type byte and the check byte itself, hence the two
        // bytes skipped.
        EXPECT_EQ(moves[0].check_byte,
                  move_checksum(body.subspan(2), sequence, options.move_checksum_table));
        // The newest command ends with its buttons, its msec and its light level.
        buttons.push_back(body[body.size() - 3]);
        c.send({});
    }
    EXPECT_EQ(buttons, (std::vector<uint8_t>{0, 1})) << "attack on every second move";
}

}  // namespace
}  // namespace varrow::test
