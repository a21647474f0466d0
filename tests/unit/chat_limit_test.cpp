// The lobby's chat flood limit through the client entry point: four lines within four seconds are
// said, a fifth silences the sender for ten seconds and tells it so, and the lines it sends
// meanwhile are refused with a word at most once a second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_client.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using test::client_packet;
using test::client_reply;
using test::scripted_client;

std::vector<std::string> prints(const client_reply& r) {
    std::vector<std::string> out;
    for (const test::server_message& m : r.messages)
        if (m.type == 10) out.push_back(m.text);
    return out;
}

struct chat_row {
    const char* name;
    int64_t at_ms;     // since the first line
    bool heard;        // the other client gets the line
    const char* told;  // what the sender is told besides its own line; "" for nothing
};

const std::vector<chat_row> rows = {
    {"first", 0, true, ""},
    {"second", 100, true, ""},
    {"third", 200, true, ""},
    {"fourth_within_four_seconds", 300, true, ""},
    {"fifth_within_four_seconds_silences", 400, false,
     "[Server: Flood protection: you can't talk for 10 seconds.]\n"},
    {"again_at_once_no_second_word", 500, false, ""},
    {"a_second_later_told_how_long", 1450, false, "[Server: You can't talk for 9 seconds more.]\n"},
    {"last_moment_of_the_silence", 10399, false, "[Server: You can't talk for 1 second more.]\n"},
    {"after_the_silence", 10400, true, ""},
    {"spread_out_line", 11000, true, ""},
    {"spread_out_line_2", 12000, true, ""},
    {"spread_out_line_3", 13000, true, ""},
    {"fifth_just_inside_four_seconds_of_the_oldest", 14399, false,
     "[Server: Flood protection: you can't talk for 10 seconds.]\n"},
};

TEST(ChatLimit, FourLinesInFourSecondsThenTenSecondsOfSilence) {
    test::test_proxy t;
    Proxy& px = t.px;
    test::start_proxy(px, 8, "");
    scripted_client bob{t, "10.0.0.2", 5002};
    scripted_client carol{t, "10.0.0.3", 5003};
    bob.enter_lobby(test::userinfo_of("Bob"));
    carol.enter_lobby(test::userinfo_of("Carol"));
    bob.exchange(client_packet().move());
    carol.exchange(client_packet().move());
    const int64_t start = px.clock.now_ms();
    for (const chat_row& row : rows) {
        SCOPED_TRACE(row.name);
        px.clock.set_ms(start + row.at_ms);
        const std::string line = std::string("[Bob: ") + row.name + "]\n" + '\0';
        std::vector<std::string> told_bob;
        if (row.heard) told_bob.push_back(line);
        if (*row.told) told_bob.push_back(std::string(row.told) + '\0');
        EXPECT_EQ(prints(bob.command(std::string("say ") + row.name)), told_bob);
        const std::vector<std::string> heard =
            row.heard ? std::vector<std::string>{line} : std::vector<std::string>{};
        EXPECT_EQ(prints(carol.exchange(client_packet().move())), heard);
    }
}

}  // namespace
}  // namespace varrow
