// A proxy's lobby recognised in the player's stream: the lobby's Server Data by its level name,
// and the player's spectators sent back to this proxy's lobby when the delayed stream brings one,
// with or without following map changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "lobby/lobby_state.hpp"
#include "support/hex.hpp"
#include "support/relay_fixture.hpp"

namespace varrow {
namespace {

using namespace std::literals;
using test::bytes;
using test::concat;
using test::to_hex;

constexpr int player = test::relay_session::player;

struct level_row {
    const char* name;
    std::string level_name;  // as read off the wire, with its NUL
    bool lobby;
};

void PrintTo(const level_row& r, std::ostream* os) {
    *os << r.name << " \"" << r.level_name << "\"";
}

class LobbyLevel : public testing::TestWithParam<level_row> {};

TEST_P(LobbyLevel, IsKnownByTheBannersFirstWords) {
    level_header d;
    d.map_name = GetParam().level_name;
    EXPECT_EQ(is_lobby_level(d), GetParam().lobby);
}

const level_row level_rows[] = {
    {"this_version", lobby_level_name(), true},
    {"another_version",
     " Varrow (beta) 0.1\n    a Quake II spectator proxy, by the Varrow team\n(please shutdown)\0"s,
     true},
    {"a_game_level", "The Edge\0"s, false},
    {"the_name_without_its_leading_space", "Varrow (beta) 0.6\0"s, false},
    {"the_name_inside_another", "The Varrow (beta) arena\0"s, false},
    {"empty", ""s, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, LobbyLevel, testing::ValuesIn(level_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A Server Data message for the level `name`.
bytes server_data(std::string_view name, std::string_view game_dir) {
    memory_stream out;
    write_byte(out, 12);
    level_header d;
    d.version = 34;
    d.level_key = 77;
    d.game_dir = std::string(game_dir) + '\0';
    d.map_name = std::string(name);
    write_server_data(d, out);
    return out.bytes;
}

bytes print_of(uint32_t n) {
    return test::print_message(2, "d" + std::to_string(n) + "\n" + '\0');
}

struct lobby_case {
    const char* name;
    bool follow;
};

void PrintTo(const lobby_case& c, std::ostream* os) {
    *os << c.name;
}

class LobbyInTheStream : public testing::TestWithParam<lobby_case> {};

// The player's stream (delay 3) brings a lobby's Server Data with nothing before it, as from a
// player whose own client asked another proxy for "new" after that proxy sent it to its lobby.
TEST_P(LobbyInTheStream, SendsTheSpectatorsBackBeforeAnyOfItReachesThem) {
    test::relay_session s{3};
    s.px.settings.follow_map_changes = GetParam().follow;
    s.connect_player();
    test::client_peer w{"10.0.0.2", 5002, 2, "\\fov\\110\\name\\w2"};
    s.watch_by_fields(w, 2);
    const bytes lobby = server_data(lobby_level_name(), "otherlobby");
    // With a delay of 3, packet n releases packet n - 2 to the spectators.
    s.from_server(test::server_packet(1, 0, print_of(1)));
    s.from_server(test::server_packet(2, 1, print_of(2)));
    s.from_server(test::server_packet(3, 2, concat({lobby, print_of(3)})));
    s.from_server(test::server_packet(4, 3, print_of(4)));  // releases packet 2
    ASSERT_EQ(s.sent_to(w).size(), 1u);
    EXPECT_TRUE(spectates(s.px.slot(2), player));

    s.from_server(test::server_packet(5, 4, print_of(5)));  // releases the lobby's Server Data
    const client_slot& c = s.px.slot(2);
    EXPECT_FALSE(is_spectator(c));
    EXPECT_TRUE(is_reconnecting(c));
    EXPECT_EQ(s.sent_to(w).size(), 1u) << "the lobby's datagram was fed";

    // The spectator's next packet gets the reconnect, as a lobby client's answer.
    s.send(w, {});
    const bytes answer = s.last_sent_to(w);
    const bytes reconnect = test::stufftext_message("reconnect\n\0"sv);
    EXPECT_NE(std::search(answer.begin(), answer.end(), reconnect.begin(), reconnect.end()),
              answer.end())
        << to_hex(answer);
    s.from_server(test::server_packet(6, 5, print_of(6)));
    EXPECT_EQ(s.sent_to(w).size(), 2u) << "fed after it was sent back";
}

// A level of a game server that comes the same way stays the spectators' game.
TEST_P(LobbyInTheStream, AGameLevelKeepsTheSpectators) {
    test::relay_session s{3};
    s.px.settings.follow_map_changes = GetParam().follow;
    s.connect_player();
    test::client_peer w{"10.0.0.2", 5002, 2, "\\fov\\110\\name\\w2"};
    s.watch_by_fields(w, 2);
    s.from_server(test::server_packet(1, 0, print_of(1)));
    s.from_server(
        test::server_packet(2, 1, concat({server_data("The Edge\0"sv, "baseq2"), print_of(2)})));
    // Packet 4 releases the Server Data.
    for (uint32_t n = 3; n <= 5; ++n) s.from_server(test::server_packet(n, n - 1, print_of(n)));
    const client_slot& c = s.px.slot(2);
    EXPECT_TRUE(spectates(c, player));
    EXPECT_FALSE(is_reconnecting(c));
    // Following, it waits for the next level's join; otherwise it is fed the level as it came.
    if (GetParam().follow) {
        EXPECT_TRUE(between_levels(c));
    } else {
        EXPECT_TRUE(in_watched_game(c));
    }
}

const lobby_case lobby_cases[] = {{"lobby_return_at_map_change", false},
                                  {"following_map_changes", true}};

INSTANTIATE_TEST_SUITE_P(Modes, LobbyInTheStream, testing::ValuesIn(lobby_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
