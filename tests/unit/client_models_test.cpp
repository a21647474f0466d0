// The stock client's channel and frame models, checked against recorded traffic of real clients on
// a real game server, and the channel's header words in byte tables.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/client_channel.hpp"
#include "support/client_frames.hpp"
#include "support/hex.hpp"
#include "support/recordings.hpp"
#include "support/server_message_reader.hpp"

namespace varrow::test {
namespace {

// One recorded client as the models see it: its channel takes the server's datagrams, its frame
// model the messages behind them; its own datagrams are checked against what the models would
// have sent at that moment.
struct replayed_client {
    client_channel channel{0};
    client_frames frames;
    bool connected = false;
    int moves = 0;
    int moves_matched = 0;  // the move named what the model names at that moment
    int moves_behind = 0;   // the move named what the model named before the last datagram
    std::vector<std::string> move_mismatches;
    int headers = 0;
    int headers_matched = 0;
    std::vector<std::string> header_mismatches;
    int32_t named_before_last = -1;
    uint32_t word2_before_last = 0;

    uint32_t word2_now() const {
        return channel.incoming_sequence() | (channel.incoming_reliable_parity() << 31);
    }

    void from_server(const std::vector<uint8_t>& d) {
        if (is_connectionless(d)) {
            if (connectionless_text(d).starts_with("client_connect")) {
                channel.setup();
                connected = true;
            }
            return;
        }
        if (!connected) return;
        const int32_t before = frames.move_last_frame();
        const uint32_t word2 = word2_now();
        if (auto messages = channel.process(d)) {
            named_before_last = before;
            word2_before_last = word2;
            frames.take(*messages);
        }
    }

    void from_client(const std::vector<uint8_t>& d) {
        if (is_connectionless(d)) {
            const std::string text = connectionless_text(d);
            if (text.starts_with("connect ")) {
                std::istringstream words(text);
                std::string word, protocol;
                int qport = 0;
                words >> word >> protocol >> qport;
                channel = client_channel(static_cast<uint16_t>(qport));
                connected = false;
            }
            return;
        }
        if (!connected || d.size() < 10) return;
        // Word 2 of the real client: the last sequence it took, with its received-reliable
        // parity. A datagram captured just before the client read it is not yet in its words.
        ++headers;
        const uint32_t word2 = get_long(d, 4);
        if (word2 == word2_now()) {
            ++headers_matched;
        } else if (word2 != word2_before_last) {
            header_mismatches.push_back(to_hex(std::span(d).first(10)) + " want word 2 " +
                                        std::to_string(word2_now()));
        }
        for (const auto& move : read_client_moves(std::span(d).subspan(10))) {
            ++moves;
            const int32_t now = frames.move_last_frame();
            if (move.last_frame == now) {
                ++moves_matched;
            } else if (move.last_frame == named_before_last) {
                ++moves_behind;
            } else {
                move_mismatches.push_back("move names " + std::to_string(move.last_frame) +
                                          ", model " + std::to_string(now));
            }
        }
    }
};

std::map<std::string, replayed_client> replay(const std::vector<recorded_datagram>& recording) {
    std::map<std::string, replayed_client> clients;
    for (const auto& d : recording) {
        auto& c = clients[d.client];
        if (d.from_server) {
            c.from_server(d.payload);
        } else {
            c.from_client(d.payload);
        }
    }
    return clients;
}

std::string first_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 5; ++i) out += lines[i] + "\n";
    return out;
}

TEST(late_join_recording, the_newcomer_rebuilds_every_frame_as_the_player_does) {
    const auto recording =
        read_recording(std::string(VARROW_FIXTURES_DIR) + "/late-join.txt", true);
    ASSERT_FALSE(recording.empty()) << "late-join.txt not found";
    auto clients = replay(recording);
    const auto& player = clients["player"];
    const auto& newcomer = clients["newcomer"];
    EXPECT_FALSE(player.frames.malformed()) << player.frames.malformed_why();
    EXPECT_FALSE(newcomer.frames.malformed()) << newcomer.frames.malformed_why();

    ASSERT_FALSE(newcomer.frames.history().empty());
    const client_frame& first = newcomer.frames.history().begin()->second;
    EXPECT_EQ(first.number, 199);
    EXPECT_EQ(first.delta, -1);
    EXPECT_TRUE(first.valid);
    EXPECT_FALSE(first.entities.empty());

    int both = 0;
    int agree = 0;
    for (const auto& [number, frame] : newcomer.frames.history()) {
        const auto theirs = player.frames.history().find(number);
        if (theirs == player.frames.history().end()) continue;
        ++both;
        const std::string diff = compare_frame_entities(theirs->second, frame);
        if (diff.empty()) {
            ++agree;
        } else {
            ADD_FAILURE() << "frame " << number << ":\n" << diff;
        }
    }
    EXPECT_GT(both, 0);
    EXPECT_EQ(agree, both);
    EXPECT_EQ(player.frames.invalid_frames(), 0);
    EXPECT_EQ(newcomer.frames.invalid_frames(), 0);
    std::printf("frames both received: %d, agreeing: %d\n", both, agree);
}

TEST(late_join_recording, every_move_names_the_frame_the_model_names) {
    auto clients =
        replay(read_recording(std::string(VARROW_FIXTURES_DIR) + "/late-join.txt", true));
    for (const auto& [name, c] : clients) {
        EXPECT_GT(c.moves, 0) << name;
        EXPECT_TRUE(c.move_mismatches.empty()) << name << ": " << first_lines(c.move_mismatches);
        EXPECT_GT(c.headers, 0) << name;
        EXPECT_TRUE(c.header_mismatches.empty())
            << name << " " << c.header_mismatches.size() << " of " << c.headers << ":\n"
            << first_lines(c.header_mismatches);
        std::printf("%s: %d moves, %d as the model names now, %d one datagram behind\n",
                    name.c_str(), c.moves, c.moves_matched, c.moves_behind);
    }
}

TEST(real_session_recording, the_models_read_every_server_message) {
    const auto recording =
        read_recording(std::string(VARROW_FIXTURES_DIR) + "/real-session.txt", false);
    ASSERT_FALSE(recording.empty()) << "real-session.txt not found";
    auto clients = replay(recording);
    ASSERT_EQ(clients.size(), 1u);
    const auto& c = clients.begin()->second;
    EXPECT_FALSE(c.frames.malformed()) << c.frames.malformed_why();
    EXPECT_EQ(c.frames.server_data_count(), 1);
    EXPECT_EQ(c.frames.server().protocol, 34);
    EXPECT_FALSE(c.frames.configstrings().empty());
    EXPECT_FALSE(c.frames.baselines().empty());
    EXPECT_FALSE(c.frames.history().empty());
    EXPECT_EQ(c.frames.invalid_frames(), 0);
    EXPECT_GT(c.moves, 0);
    EXPECT_TRUE(c.move_mismatches.empty()) << first_lines(c.move_mismatches);
    EXPECT_TRUE(c.header_mismatches.empty()) << first_lines(c.header_mismatches);
    // The join as a real server drives it: the stuffed commands that end in "precache".
    ASSERT_FALSE(c.frames.stufftexts().empty());
    EXPECT_TRUE(c.frames.stufftexts().back().starts_with("precache"))
        << c.frames.stufftexts().back();
}

// One row of the channel's header table: what the peer sends, then what the client's next
// datagram says.
struct channel_step {
    const char* peer;   // a datagram from the server, in hex, or "" for none
    bool taken;         // whether the client took it
    const char* queue;  // a string command queued before the client transmits, or ""
    const char* sent;   // the client's next datagram, in hex
};

struct channel_case {
    const char* name;
    std::vector<channel_step> steps;
};

void PrintTo(const channel_case& c, std::ostream* os) {
    *os << c.name;
}

class channel_table : public testing::TestWithParam<channel_case> {};

TEST_P(channel_table, header_words_follow_the_stock_client) {
    client_channel channel(0x03e8);
    channel.setup();
    int step = 0;
    for (const auto& s : GetParam().steps) {
        ++step;
        if (*s.peer) {
            const auto taken = channel.process(from_hex(s.peer));
            EXPECT_EQ(taken.has_value(), s.taken) << "step " << step;
        }
        if (*s.queue) channel.queue_command(s.queue);
        EXPECT_EQ(to_hex(channel.transmit()), to_hex(from_hex(s.sent))) << "step " << step;
    }
}

// Client datagrams: sequence word, acknowledge word, qport e8 03, then the block when due.
// "new" as a block: 04 6e 65 77 00.
const channel_case channel_cases[] = {
    {"first_datagram_names_nothing_taken", {{"", false, "", "01000000 00000000 e803"}}},
    {"a_command_goes_with_the_top_bit_and_parity_one",
     {{"", false, "new", "01000080 00000000 e803 046e657700"}}},
    {"a_server_block_flips_the_parity_in_word_two",
     {{"01000080 00000000 0b6100", true, "", "01000000 01000080 e803"},
      {"02000080 01000000 0b6200", true, "", "02000000 02000000 e803"}}},
    {"a_duplicate_and_an_older_datagram_are_dropped",
     {{"02000000 00000000", true, "", "01000000 02000000 e803"},
      {"02000080 00000000 0b6100", false, "", "02000000 02000000 e803"},
      {"01000080 00000000 0b6100", false, "", "03000000 02000000 e803"}}},
    {"a_lost_block_goes_again_once_a_later_datagram_is_acknowledged",
     {{"", false, "new", "01000080 00000000 e803 046e657700"},
      {"", false, "", "02000000 00000000 e803"},
      // The server has seen datagram 2 and still names parity 0: block 1 was lost.
      {"01000000 02000000", true, "", "03000080 01000000 e803 046e657700"},
      // Now it names parity 1: delivered, nothing goes again.
      {"02000000 03000080", true, "", "04000000 02000000 e803"}}},
    {"an_acknowledge_of_the_carrying_datagram_itself_does_not_resend",
     {{"", false, "new", "01000080 00000000 e803 046e657700"},
      {"01000000 01000000", true, "", "02000000 01000000 e803"}}},
    {"an_echo_of_parity_zero_takes_a_parity_zero_block_as_delivered",
     {{"", false, "new", "01000080 00000000 e803 046e657700"},
      {"01000000 01000080", true, "a", "02000080 01000000 e803 046100"},
      // The block of parity 0 is lost; the echo of the next datagram's word 1 names parity 0,
      // so "a" never goes again.
      {"", false, "", "03000000 01000000 e803"},
      {"02000000 03000000", true, "b", "04000080 02000000 e803 046200"}}},
    {"commands_queued_while_a_block_is_in_flight_form_the_next_block",
     {{"", false, "new", "01000080 00000000 e803 046e657700"},
      {"", false, "a", "02000000 00000000 e803"},
      {"", false, "b", "03000000 00000000 e803"},
      {"01000000 01000080", true, "", "04000080 01000000 e803 0461000462 00"}}},
};

INSTANTIATE_TEST_SUITE_P(client_channel, channel_table, testing::ValuesIn(channel_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(client_channel, counts_resends_and_stale_datagrams) {
    client_channel channel(7);
    channel.setup();
    channel.queue_command("new");
    channel.transmit();
    channel.transmit();
    EXPECT_TRUE(channel.process(from_hex("01000000 02000000")).has_value());
    channel.transmit();
    EXPECT_EQ(channel.resends(), 1);
    EXPECT_FALSE(channel.process(from_hex("01000000 02000000")).has_value());
    EXPECT_FALSE(channel.process(from_hex("0100")).has_value());
    EXPECT_EQ(channel.stale_dropped(), 1);
    EXPECT_TRUE(channel.reliable_pending());
    EXPECT_TRUE(channel.process(from_hex("02000000 03000080")).has_value());
    EXPECT_FALSE(channel.reliable_pending());
}

// A server side written here only to close the loop: it takes the client's blocks once and acks
// with the parity, as a game server's channel does.
struct echo_server {
    uint32_t outgoing = 1, incoming = 0, parity = 0;
    std::vector<std::string> commands;
    std::vector<uint8_t> take_and_answer(const std::vector<uint8_t>& d) {
        const uint32_t word1 = get_long(d, 0);
        if ((word1 & 0x7FFFFFFFu) <= incoming) return {};
        incoming = word1 & 0x7FFFFFFFu;
        if (word1 & 0x80000000u) {
            parity ^= 1;
            // The block: string commands up to the first byte that is not one.
            size_t at = 10;
            while (at < d.size() && d[at] == 4) {
                size_t end = at + 1;
                while (end < d.size() && d[end] != 0) ++end;
                commands.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                      d.begin() + static_cast<std::ptrdiff_t>(end));
                at = end + 1;
            }
        }
        std::vector<uint8_t> out;
        for (uint32_t w : {outgoing++, incoming | (parity << 31)})
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return out;
    }
};

TEST(client_channel, every_command_arrives_once_under_loss_from_a_seed) {
    for (uint64_t seed : {1u, 2u, 3u, 42u}) {
        client_channel channel(1000);
        channel.setup();
        echo_server server;
        lossy_link up(seed, 0.2), down(seed * 7919, 0.2);
        std::vector<std::string> said;
        for (int turn = 0; turn < 400; ++turn) {
            if (turn % 10 == 0 && said.size() < 30) {
                said.push_back("say " + std::to_string(said.size()));
                channel.queue_command(said.back());
            }
            const auto d = channel.transmit();
            if (!up.pass()) continue;
            const auto answer = server.take_and_answer(d);
            if (!answer.empty() && down.pass()) channel.process(answer);
        }
        EXPECT_EQ(server.commands, said) << "seed " << seed;
        EXPECT_GT(up.lost(), 0) << "seed " << seed;
        EXPECT_GT(channel.resends(), 0) << "seed " << seed;
        EXPECT_FALSE(channel.reliable_pending()) << "seed " << seed;
    }
}

TEST(lossy_link, the_same_seed_loses_the_same_datagrams) {
    lossy_link a(99, 0.3), b(99, 0.3), c(100, 0.3);
    std::string pa, pb, pc;
    for (int i = 0; i < 200; ++i) {
        pa += a.pass() ? '1' : '0';
        pb += b.pass() ? '1' : '0';
        pc += c.pass() ? '1' : '0';
    }
    EXPECT_EQ(pa, pb);
    EXPECT_NE(pa, pc);
    // Near the rate asked for: 200 draws at 30 %.
    EXPECT_GT(a.lost(), 30);
    EXPECT_LT(a.lost(), 90);
    lossy_link none(5, 0.0), all(5, 1.0);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(none.pass());
        EXPECT_FALSE(all.pass());
    }
}

}  // namespace
}  // namespace varrow::test
