// The server message walk as a table: a server packet goes in through the server endpoint, the
// row's slot (the player, or a spectator fed without delay) gets the messages out, and the
// player's delayed view (fed without delay too) is checked afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/hex.hpp"
#include "support/relay_fixture.hpp"
#include "view/view_update.hpp"

namespace varrow {
namespace {

using namespace std::literals;
using test::hex_text;

enum class walker { player, spectator };

struct walk_case {
    std::string name;
    walker role = walker::player;
    std::string in;   // the messages behind the server's header, hex
    std::string out;  // what the walking slot's client gets behind its header, hex
    std::function<void(client_slot&)> before;
    std::function<void(const client_slot&, const game_view&)> after;
    uint32_t spectator_seq = 1;  // the sequence word of the spectator's packet
    bool follow = false;         // spectators follow the player's map changes
};

void PrintTo(const walk_case& c, std::ostream* os) {
    *os << c.name << (c.role == walker::player ? " (player)" : " (spectator)")
        << "\n  in:  " << c.in << "\n  out: " << c.out;
}

std::string repeated(std::string_view hex_byte, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(hex_byte) + " ";
    return out;
}

// Each message type as it passes for the player; payload bytes stay above 20 where they can, so
// a walk that loses a message boundary drops them and shows.
const std::string frame_100 = "14 64 00 00 00 63 00 00 00 00 02 ff 0f";
const std::string player_info =
    "11 03 20 04 10 00 20 00 30 00 05 21 22 23 24 25 26 05 00 00 00 64 00 32 00";
const std::string packet_entities = "12 83 08 05 07 10 00 20 00 81 01 06 00 30 00 00 00";

std::vector<walk_case> unchanged_for_the_player() {
    const auto same = [](std::string name, std::string hex,
                         std::function<void(const client_slot&, const game_view&)> after = {}) {
        return walk_case{std::move(name), walker::player, hex, hex, {}, std::move(after)};
    };
    return {
        same("bad_nop_disconnect_reconnect", "00 06 07 08"),
        same("muzzle_flashes", "01 21 00 22 02 30 01 41"),
        same("temp_entity_gunshot", "03 00 21 22 23 24 25 26 27 06"),
        same("temp_entity_mission_pack_kind_27", "03 1b 21 22 23 24 25 26 27 28 29 2a 2b 2c 06"),
        same("temp_entity_steam_without_entity", "03 28 ff ff 21 22 23 24 25 26 27 28 29 2a 2b 06"),
        same("temp_entity_steam_with_duration",
             "03 28 05 00 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 06"),
        same("layout", "04 " + hex_text("xv 32 yv 8 picn inventory \0"sv) + " 06"),
        same("inventory_of_512_bytes", "05 " + repeated("2a", 512) + "06"),
        same("sound_with_every_field", "09 1f 05 21 22 23 24 00 25 26 27 28 29 2a 06"),
        same("print", "0a 02 " + hex_text("hello\n\0"sv)),
        same("centerprint", "0f " + hex_text("Fight!\n\0"sv)),
        same("stufftext_without_the_address",
             "0b " + hex_text("cmd configstrings 1232907478 0\n\0"sv)),
        same("server_data",
             "0c 22 00 00 00 d6 ac 7c 49 00 " + hex_text("baseq2\0"sv) + " 01 00 " +
                 hex_text("q2dm1\0"sv),
             [](const client_slot&, const game_view& v) {
                 EXPECT_TRUE(v.has_level);
                 EXPECT_EQ(v.server_data.version, 34);
                 EXPECT_EQ(v.server_data.level_key, 1232907478);
                 EXPECT_EQ(v.server_data.is_demo, 0);
                 EXPECT_EQ(v.server_data.game_dir, "baseq2\0"s);
                 EXPECT_EQ(v.server_data.entity, 1);
                 EXPECT_EQ(v.server_data.map_name, "q2dm1\0"s);
             }),
        same("config_string_stored_last_one_wins",
             "0d 05 00 " + hex_text("one\0"sv) + " 0d 05 00 " + hex_text("two\0"sv),
             [](const client_slot&, const game_view& v) {
                 EXPECT_EQ(v.configstrings[5], "two\0"s);
             }),
        same("config_string_index_2080_and_above_not_stored",
             "0d 1f 08 " + hex_text("last\0"sv) + " 0d 20 08 " + hex_text("beyond\0"sv) +
                 " 0d ff ff " + hex_text("top\0"sv),
             [](const client_slot&, const game_view& v) {
                 EXPECT_EQ(v.configstrings[2079], "last\0"s);
                 for (int i = 0; i < 2079; ++i)
                     EXPECT_TRUE(v.configstrings[i].empty()) << "entry " << i;
             }),
        same("spawn_baseline_recorded", "0e 83 08 09 07 10 00 20 00",
             [](const client_slot&, const game_view& v) {
                 const entity_type& e = v.baselines[9];
                 EXPECT_TRUE(e.in_use);
                 EXPECT_EQ(e.first_mask, 0x883u);
                 EXPECT_EQ(e.modelindex, 7u);
                 EXPECT_EQ(e.origin[0], 16);
                 EXPECT_EQ(e.origin[1], 32);
             }),
        same("spawn_baseline_beyond_the_table_passes", "0e 81 01 00 04 30 00 06",
             [](const client_slot&, const game_view& v) {
                 for (int i = 0; i < entity_count; ++i)
                     ASSERT_FALSE(v.baselines[i].in_use) << "entry " << i;
             }),
        same("download_with_data", "10 03 00 32 41 42 43 06"),
        same("download_of_length_0_walk_goes_on", "10 00 00 00 06"),
        same("download_of_length_minus_1_walk_goes_on",
             "10 ff ff 00 0a 02 " + hex_text("hi\0"sv) + " 06"),
        same("player_info", player_info),
        same("packet_entities_with_a_two_byte_number_below_256", packet_entities),
        same("frame", frame_100),
        // Frame 100 is a delta of 99, which the view never had: rebuilt, but invalid.
        same("frame_player_info_packet_entities_recorded",
             frame_100 + " " + player_info + " " + packet_entities,
             [](const client_slot&, const game_view& v) {
                 ASSERT_GE(v.latest, 0);
                 const view_frame& f = v.frames[static_cast<size_t>(v.latest)];
                 EXPECT_EQ(f.number, 100);
                 EXPECT_FALSE(f.valid);
                 EXPECT_EQ(f.player.move_type, 4);
                 EXPECT_EQ(f.player.origin[2], 48);
                 EXPECT_EQ(f.player.gun_frame, 5);
                 EXPECT_EQ(f.player.stats[0], 100);
                 EXPECT_EQ(f.player.stats[2], 50);
                 ASSERT_EQ(f.entities.size(), 2u);
                 EXPECT_EQ(f.entities[0].entity, 5u);
                 EXPECT_EQ(f.entities[0].modelindex, 7u);
                 EXPECT_EQ(f.entities[0].mask, 0x883u);
                 EXPECT_EQ(f.entities[1].entity, 6u);
                 EXPECT_EQ(f.entities[1].mask, 0x181u);
                 EXPECT_EQ(f.entities[1].origin[0], 0x30);
             }),
        // Frame 100 without delta sets entity 5 with an event; frame 101, a delta of 100, leaves
        // it out: it carries over as an update without fields, last seen where frame 100 had it
        // and with its event over.
        same("an_entity_left_out_carries_over_as_an_update_without_fields",
             "14 64 00 00 00 ff ff ff ff 00 00 11 00 00 00 00 00 00 12 21 05 10 00 07 00 00 "
             "14 65 00 00 00 64 00 00 00 00 00 11 00 00 00 00 00 00 12 00 00",
             [](const client_slot&, const game_view& v) {
                 const view_frame& first = v.frames[100 % view_frame_backup];
                 const view_frame& second = v.frames[101 % view_frame_backup];
                 ASSERT_EQ(first.number, 100);
                 ASSERT_EQ(second.number, 101);
                 EXPECT_TRUE(second.valid);
                 ASSERT_EQ(first.entities.size(), 1u);
                 ASSERT_EQ(second.entities.size(), 1u);
                 EXPECT_EQ(first.entities[0].event, 7);
                 EXPECT_EQ(first.entities[0].old_origin[0], 0);
                 EXPECT_EQ(second.entities[0].origin[0], 16);
                 EXPECT_EQ(second.entities[0].old_origin[0], 16);
                 EXPECT_EQ(second.entities[0].event, 0);
             }),
        same("stufftext_changing_for_the_player", "0b " + hex_text("changing\n\0"sv),
             [](const client_slot& c, const game_view&) {
                 EXPECT_FALSE(is_spectator(c));
                 EXPECT_FALSE(is_reconnecting(c));
                 EXPECT_EQ(c.reliable_buf.size(), 0u);
             }),
    };
}

walk_case follow_row(std::string name, std::string in, std::string notices = {}) {
    const std::string told =
        notices + "0b " + hex_text("changing\n\0"sv) + " 0b " + hex_text("reconnect\n\0"sv);
    return {std::move(name),
            walker::spectator,
            std::move(in),
            told,
            {},
            [](const client_slot& c, const game_view& v) {
                EXPECT_TRUE(spectates(c, test::relay_session::player));
                EXPECT_FALSE(is_reconnecting(c));
                EXPECT_TRUE(told_of_next_level(c));
                EXPECT_FALSE(in_watched_game(c));
                EXPECT_TRUE(rejoins_at_next_begin(c)) << "its next begin joins it again";
                EXPECT_FALSE(view_holds_level(v));
            },
            0x80000001u,
            true};
}

// `notices`: the prints of the server's reliable block, which the spectator gets first.
walk_case lobby_row(std::string name, std::string in, std::string notices = {}) {
    const size_t block = test::from_hex(notices).size() + 12;
    return {std::move(name),
            walker::spectator,
            std::move(in),
            notices + " 0b " + hex_text("reconnect\n\0"sv),
            {},
            [block](const client_slot& c, const game_view&) {
                EXPECT_FALSE(is_spectator(c));
                EXPECT_TRUE(is_reconnecting(c));
                EXPECT_EQ(c.reliable_buf.size(), 0u) << "the reconnect went at once";
                EXPECT_EQ(c.chan.reliable.size(), block) << "until the client acknowledges it";
            },
            0x80000001u};
}

// A StuffText that the spectator gets as it came, and stays watching the player in its level.
walk_case stays_in_game(std::string name, std::string_view text, bool follow) {
    const std::string hex = "0b " + hex_text(text);
    return {std::move(name),
            walker::spectator,
            hex,
            hex,
            {},
            [](const client_slot& c, const game_view& v) {
                EXPECT_TRUE(spectates(c, test::relay_session::player));
                EXPECT_TRUE(in_watched_game(c));
                EXPECT_EQ(c.reliable_buf.size(), 0u);
                EXPECT_EQ(c.chan.reliable.size(), 0u) << "nothing told to it";
                EXPECT_FALSE(v.level_ending) << "the level goes on";
            },
            1,
            follow};
}

std::vector<walk_case> rewritten_or_dropped() {
    const std::string connect_server = hex_text("connect 10.0.0.9:27910\n\0"sv);
    const std::string connect_proxy = hex_text("connect 192.0.2.7:27999\n\0"sv);
    return {
        {"unknown_types_19_and_21_up_dropped_a_byte_at_a_time",
         walker::player,
         "13 06 15 06 ff 06 80 06",
         "06 06 06 06",
         {},
         {}},
        // A Packet Entities list the walk cannot pass as it came: an end marker of another form
        // goes out as 00 00, a delta cut short is completed with zeros, and what follows a whole
        // list is walked on from its end.
        {"packet_entities_end_marker_with_the_remove_bit_written_plain",
         walker::player,
         "12 83 08 05 07 10 00 20 00 40 00 06",
         "12 83 08 05 07 10 00 20 00 00 00 06",
         {},
         {}},
        {"packet_entities_end_marker_with_a_two_byte_number_written_plain",
         walker::player,
         "12 80 01 00 00 06",
         "12 00 00 06",
         {},
         {}},
        {"packet_entities_delta_cut_short_completed_with_zeros",
         walker::player,
         "12 83 08 05 07 10",
         "12 83 08 05 07 10 00 00 00 00 00",
         {},
         {}},
        {"player_info_cut_short_completed_with_zeros",
         walker::player,
         "11 01 00",
         "11 01 00 00 00 00 00 00",
         {},
         {}},
        {"redirect_address_and_port_at_the_end",
         walker::player,
         "0b " + connect_server,
         "0b " + connect_proxy,
         {},
         {}},
        {"redirect_address_with_a_shorter_port",
         walker::player,
         "0b " + hex_text("connect 10.0.0.9:85\n\0"sv),
         "0b " + connect_proxy,
         {},
         {}},
        {"redirect_address_in_the_middle",
         walker::player,
         "0b " + hex_text("echo a;connect 10.0.0.9:27910;echo b\n\0"sv),
         "0b " + hex_text("echo a;connect 192.0.2.7:27999;echo b\n\0"sv),
         {},
         {}},
        {"no_redirect_for_a_spectator_without_server_address",
         walker::spectator,
         "0b " + connect_server,
         "0b " + connect_server,
         {},
         {}},
        // The player's game sent again without a map change: the spectator's entity 9 is in use
        // from a Packet Entities update when its Spawn Baseline comes by.
        {"spawn_baseline_for_an_entity_in_use_passes_unchanged",
         walker::spectator,
         "12 01 09 30 00 00 00 0e 83 08 09 07 10 00 20 00",
         "12 01 09 30 00 00 00 0e 83 08 09 07 10 00 20 00",
         {},
         [](const client_slot&, const game_view& v) {
             EXPECT_EQ(v.baselines[9].modelindex, 7u);
             EXPECT_EQ(v.baselines[9].origin[0], 16);
         }},
        // Without following, the end of the level sends the spectator back to the lobby: it is
        // told "reconnect" in a reliable packet of its own and gets nothing of the level's end,
        // so that its client leaves by a fresh connection.
        lobby_row("changing_sends_a_spectator_back_to_the_lobby",
                  "0b " + hex_text("changing\n\0"sv)),
        lobby_row("the_reconnect_message_sends_a_spectator_back_to_the_lobby",
                  "0a 02 " + hex_text("Server restarted\n\0"sv) + " 08",
                  "0a 02 " + hex_text("Server restarted\n\0"sv)),
        // Following the player, a spectator is told what a game server tells its clients at a
        // level change, in one reliable block, and gets nothing of the released datagram: it
        // stays, fed nothing until it has joined the next level.
        follow_row("changing_tells_a_following_spectator", "0b " + hex_text("changing\n\0"sv)),
        // The level's last notices in the server's reliable block come first.
        follow_row("the_reconnect_message_tells_a_following_spectator",
                   "0a 02 " + hex_text("Server restarted\n\0"sv) + " 08",
                   "0a 02 " + hex_text("Server restarted\n\0"sv) + " "),
        // Only the game server's own level-change text ends a level: a command or a chat line
        // that merely holds the word passes to the spectator, which stays in the game.
        stays_in_game("a_command_with_changing_in_it_is_no_level_change",
                      "echo teams changing sides\n\0"sv, false),
        stays_in_game("a_command_with_changing_in_it_is_no_level_change_when_following",
                      "echo teams changing sides\n\0"sv, true),
        follow_row("a_server_data_without_changing_tells_a_following_spectator",
                   "0c 22 00 00 00 d6 ac 7c 49 00 " + hex_text("\0"sv) + " 00 00 " +
                       hex_text("Second Arena\0"sv)),
    };
}

std::vector<walk_case> all_cases() {
    std::vector<walk_case> rows = unchanged_for_the_player();
    for (walk_case& r : rewritten_or_dropped()) rows.push_back(std::move(r));
    return rows;
}

class ServerMessageWalk : public testing::TestWithParam<walk_case> {};

TEST_P(ServerMessageWalk, SlotGetsTheRebuiltMessages) {
    const walk_case& row = GetParam();
    test::relay_session s{1};
    s.px.settings.follow_map_changes = row.follow;
    s.px.settings.public_host = "192.0.2.7";
    s.px.settings.public_port = "27999";
    s.connect_player();
    s.fill_ring();
    test::client_peer watcher{"10.0.0.2", 5002, 7, "\\fov\\110\\name\\watcher"};
    const bool spectator = row.role == walker::spectator;
    const int walking = spectator ? s.watch_by_fields(watcher, 2) : test::relay_session::player;
    client_slot& c = s.px.slot(walking);
    if (row.before) row.before(c);

    s.from_server(test::server_packet(0x80000005u, 4, row.in));

    const test::bytes header =
        spectator ? test::client_header(row.spectator_seq, 0) : test::client_header(0x80000005u, 4);
    const std::vector<test::bytes> got = s.sent_to(spectator ? watcher : s.player_client);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(test::to_hex(got.back()),
              test::to_hex(test::concat({header, test::from_hex(row.out)})));
    ASSERT_TRUE(s.px.slot(test::relay_session::player).view);
    if (row.after) row.after(c, *s.px.slot(test::relay_session::player).view);
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerMessageWalk, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<walk_case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace varrow
