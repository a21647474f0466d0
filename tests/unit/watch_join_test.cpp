// A spectator's join into the watched player's game, answered from the player's delayed view and
// sent in the spectator's reliable stream, and the spectator's own packets: moves, "begin" and
// "disconnect".
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/pending.hpp"
#include "core/slot_phases.hpp"
#include "support/hex.hpp"
#include "support/relay_fixture.hpp"

namespace varrow {
namespace {

using namespace std::literals;
using test::bytes;
using test::concat;
using test::to_hex;

constexpr int player = test::relay_session::player;
const std::string key = "1232907478";

const std::string server_data_hex = "0c 22 00 00 00 d6 ac 7c 49 00 " +
                                    test::hex_text("baseq2\0"sv) + " 01 00 " +
                                    test::hex_text("q2dm1\0"sv);

bytes stuffed(const std::string& text) {
    return test::stufftext_message(text + "\n" + '\0');
}

constexpr uint32_t reliable_bit = 0x80000000u;

bytes config_string(int index, const std::string& text) {
    return concat({{13, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)},
                   test::bytes_of(text)});
}

class SpectatorJoin : public testing::Test {
  protected:
    test::relay_session s{2};
    test::client_peer w{"10.0.0.2", 5002, 7, "\\fov\\110\\name\\watcher"};
    int spectator = 0;

    void SetUp() override {
        s.connect_player();
        s.fill_ring();
        // The player's game: its Server Data and its first frame, whose PlayerInfo sets stats 0
        // and 2.
        s.from_server(test::server_packet(10, 9,
                                          server_data_hex + " 14 01 00 00 00 ff ff ff ff 00 00" +
                                              " 11 00 00 05 00 00 00 64 00 32 00 12 00 00"));
        // With a delay of 2 the Server Data leaves the ring with the next datagram.
        s.from_server(test::server_packet(11, 10, ""));
        spectator = s.ready_spectator(w);
    }

    client_slot& watched() { return s.px.slot(player); }
    game_view& view() { return *watched().view; }
    client_slot& me() { return s.px.slot(spectator); }

    // Sends one string command and returns the whole answer, which comes as a reliable block.
    bytes command(const std::string& text) {
        const uint32_t next_seq = me().chan.outgoing_sequence;
        s.send(w, test::string_command(text));
        const bytes answer = s.last_sent_to(w);
        EXPECT_EQ(
            to_hex(bytes(answer.begin(), answer.begin() + 8)),
            to_hex(test::client_header(next_seq | (answer.size() > 8 ? reliable_bit : 0), w.seq)));
        return answer;
    }
    // The answer behind its header.
    bytes answer_to(const std::string& text) {
        const bytes a = command(text);
        return bytes(a.begin() + 8, a.end());
    }
};

TEST_F(SpectatorJoin, NewCopiesTheServerDataOfTheDelayedView) {
    const bytes answer = answer_to("new");

    EXPECT_EQ(to_hex(answer), to_hex(concat({test::from_hex(server_data_hex),
                                             stuffed("cmd configstrings " + key + " 0")})));
    EXPECT_EQ(me().server_data, view().server_data);
}

TEST_F(SpectatorJoin, TheJoinFollowsTheDelayedViewNotThePlayersLiveGame) {
    // A new level reaches the player; with a delay of 2 the view still holds the old one.
    const std::string next_level = "0c 22 00 00 00 01 00 00 00 00 " + test::hex_text("baseq2\0"sv) +
                                   " 01 00 " + test::hex_text("q2dm2\0"sv);
    s.from_server(test::server_packet(
        12, 11, next_level + " 0d 21 00 " + test::hex_text("maps/q2dm2.bsp\0"sv)));

    EXPECT_EQ(to_hex(answer_to("new")),
              to_hex(concat(
                  {test::from_hex(server_data_hex), stuffed("cmd configstrings " + key + " 0")})));
    EXPECT_TRUE(view().configstrings[33].empty());

    s.from_server(test::server_packet(13, 12, ""));
    EXPECT_EQ(to_hex(answer_to("new")),
              to_hex(concat({test::from_hex(next_level), stuffed("cmd configstrings 1 0")})));
    EXPECT_EQ(view().configstrings[33], "maps/q2dm2.bsp\0"s);
}

TEST_F(SpectatorJoin, ConfigStringsSkipEmptyOnesAndStopPast720Bytes) {
    // Even entries of 100 characters, odd ones empty, and one near the end of the table.
    for (int i = 0; i < 20; i += 2)
        view().configstrings[i] = std::string(100, char('a' + i)) + '\0';
    view().configstrings[2075] = "last\0"s;
    answer_to("new");

    // Seven of them fill the packet past 720 bytes; entry 13 is the first one not examined.
    bytes first;
    for (int i = 0; i <= 12; i += 2)
        first = concat({first, config_string(i, view().configstrings[i])});
    first = concat({first, stuffed("cmd configstrings " + key + " 13")});
    EXPECT_EQ(to_hex(answer_to("configstrings " + key + " 0")), to_hex(first));

    bytes rest;
    for (int i : {14, 16, 18, 2075})
        rest = concat({rest, config_string(i, view().configstrings[i])});
    rest = concat({rest, stuffed("cmd baselines " + key + " 0")});
    EXPECT_EQ(to_hex(answer_to("configstrings " + key + " 13")), to_hex(rest));

    EXPECT_EQ(to_hex(answer_to("configstrings " + key + " 2080")),
              to_hex(stuffed("cmd baselines " + key + " 0")));
}

TEST_F(SpectatorJoin, ConfigStringsStopOnceTheAnswerHolds720Bytes) {
    // Header and one message of 712 bytes make exactly 720: entry 1 is not examined any more.
    view().configstrings[0] = std::string(708, 'x') + '\0';
    view().configstrings[1] = "next\0"s;
    answer_to("new");

    EXPECT_EQ(to_hex(answer_to("configstrings " + key + " 0")),
              to_hex(concat({config_string(0, view().configstrings[0]),
                             stuffed("cmd configstrings " + key + " 1")})));
}

// A baseline as the watched slot holds it: first seen with modelindex and two origin fields,
// last updated with origin[0] alone.
void set_baseline(game_view& v, int number) {
    entity_type& e = v.baselines[static_cast<size_t>(number)];
    e = entity_type{};
    e.in_use = true;
    e.first_mask = 0x883;
    e.mask = 0x001;
    e.entity = static_cast<uint32_t>(number);
    e.modelindex = 7;
    e.origin = {16, 32, 48};
}

bytes baseline_message(int number) {
    return test::from_hex("0e 83 08 " + to_hex(bytes{static_cast<uint8_t>(number)}) +
                          " 07 10 00 20 00");
}

TEST_F(SpectatorJoin, BaselinesSendTheRecordsInUseWithTheirFirstMask) {
    set_baseline(view(), 1);
    set_baseline(view(), 3);
    answer_to("new");

    const bytes all =
        concat({baseline_message(1), baseline_message(3), stuffed("precache " + key)});
    EXPECT_EQ(to_hex(answer_to("baselines " + key + " 0")), to_hex(all));
    // A space behind the index makes it start at 1; from 2 on, record 1 is left out.
    EXPECT_EQ(to_hex(answer_to("baselines " + key + " 3 ")), to_hex(all));
    EXPECT_EQ(to_hex(answer_to("baselines " + key + " 2")),
              to_hex(concat({baseline_message(3), stuffed("precache " + key)})));
    for (const std::string start : {"1024", "-5"})
        EXPECT_EQ(to_hex(answer_to("baselines " + key + " " + start)),
                  to_hex(stuffed("precache " + key)))
            << start;
}

TEST_F(SpectatorJoin, BaselinesStopPast720BytesAtTheNextIndex) {
    for (int i = 10; i < 200; ++i) set_baseline(view(), i);
    answer_to("new");

    // Nine bytes a message: the 80th passes 720 bytes, so 90 is the next index asked for.
    bytes first;
    for (int i = 10; i < 90; ++i) first = concat({first, baseline_message(i)});
    first = concat({first, stuffed("cmd baselines " + key + " 90")});
    EXPECT_EQ(to_hex(answer_to("baselines " + key + " 0")), to_hex(first));
}

TEST_F(SpectatorJoin, BeginForgetsTheFramesOfBeforeAndASecondBeginChangesNothing) {
    me().held[4] = {20, every_entity, 3};
    s.run_join(w);
    EXPECT_TRUE(spectates(me(), player));
    EXPECT_TRUE(in_watched_game(me()));
    EXPECT_FALSE(rejoins_at_next_begin(me()));
    EXPECT_EQ(me().held[4].number, 0) << "its first frame is a complete one";
    me().held[8] = {40, every_entity, 3};

    EXPECT_TRUE(answer_to("begin " + key + "\n").empty());
    EXPECT_TRUE(in_watched_game(me()));
    EXPECT_EQ(me().held[8].number, 40);
}

TEST_F(SpectatorJoin, MoveIsAnsweredWithTheHeaderAndPendingMessagesOnly) {
    s.run_join(w);
    queue_print(me(), 2, "hello\n\0"sv);
    const uint32_t next_seq = me().chan.outgoing_sequence;

    // A real client's move: check byte, last frame 584, three commands of msec and light only.
    s.send(w, test::from_hex("02 e5 48 02 00 00 00 1d 96 00 13 96 00 15 96"));

    EXPECT_EQ(to_hex(s.last_sent_to(w)),
              to_hex(concat({test::client_header(next_seq | reliable_bit, w.seq),
                             test::print_message(2, "hello\n\0"sv)})));
    EXPECT_EQ(me().client_move.last_frame, 584);
    EXPECT_EQ(me().reliable_buf.size(), 0u);
}

// A joined spectator's move with nothing to send back gets no answer of its own: the next
// datagram fed from the player's stream acknowledges it, one fed datagram per server datagram.
TEST_F(SpectatorJoin, AMoveWithNothingToSendIsAcknowledgedByTheNextFedDatagram) {
    s.run_join(w);
    const bytes move = test::from_hex("02 e5 48 02 00 00 00 1d 96 00 13 96 00 15 96");
    s.send(w, move);  // whatever the join left pending goes with this one
    ASSERT_EQ(me().reliable_buf.size(), 0u);
    const size_t sent = s.sent_to(w).size();
    const uint32_t next_seq = me().chan.outgoing_sequence;

    s.send(w, move);
    s.send(w, move);
    EXPECT_EQ(s.sent_to(w).size(), sent) << "the moves were answered";
    EXPECT_EQ(me().client_move.last_frame, 584);

    s.from_server(test::server_packet(12, 11, "06"));
    ASSERT_EQ(s.sent_to(w).size(), sent + 1);
    const bytes fed = s.last_sent_to(w);
    EXPECT_EQ(to_hex(bytes(fed.begin(), fed.begin() + 8)),
              to_hex(test::client_header(next_seq, w.seq)));

    // A string command still gets its answer at once.
    s.send(w, test::string_command("say hi"));
    EXPECT_EQ(s.sent_to(w).size(), sent + 2);
}

TEST_F(SpectatorJoin, ChatIsPassedAroundAndDoesNotEndTheConnection) {
    s.run_join(w);
    const uint32_t next_seq = me().chan.outgoing_sequence;

    s.send(w, test::string_command("say hi"));

    EXPECT_EQ(to_hex(s.last_sent_to(w)),
              to_hex(concat({test::client_header(next_seq | reliable_bit, w.seq),
                             test::print_message(3, "[watcher: hi]\n\0"sv)})));
    EXPECT_EQ(me().client, w.address());
    EXPECT_TRUE(spectates(me(), player));
}

TEST_F(SpectatorJoin, DisconnectFreesTheSlotAfterTheAnswerWasSent) {
    s.run_join(w);
    queue_print(me(), 2, "bye\n\0"sv);
    const uint32_t next_seq = me().chan.outgoing_sequence;

    s.send(w, test::string_command("disconnect"));

    EXPECT_EQ(to_hex(s.last_sent_to(w)),
              to_hex(concat({test::client_header(next_seq | reliable_bit, w.seq),
                             test::print_message(2, "bye\n\0"sv)})));
    EXPECT_TRUE(is_free(me()));
    EXPECT_FALSE(is_spectator(me()));
    // The freed slot gets no more of the player's traffic.
    const size_t sent = s.sent_to(w).size();
    s.from_server(test::server_packet(11, 10, "06"));
    EXPECT_EQ(s.sent_to(w).size(), sent);
}

TEST_F(SpectatorJoin, DisconnectWhileAReconnectIsPendingKeepsTheSlot) {
    s.run_join(w);
    restart_as_before(me());
    const size_t sent = s.sent_to(w).size();

    s.send(w, test::string_command("disconnect"));

    EXPECT_EQ(s.sent_to(w).size(), sent + 1) << "the answer still goes out";
    EXPECT_EQ(me().client, w.address());
    EXPECT_TRUE(spectates(me(), player));
}

}  // namespace
}  // namespace varrow
