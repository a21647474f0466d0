// End-to-end tests of the relay: the admin playing on a scripted game server through the built
// proxy, byte for byte in both directions, and spectators who join at any moment, get the
// player's game state and the delayed stream, and go back to the lobby on a map change or when
// the player leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/hex.hpp"
#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

// The join answers a spectator got: the player's Server Data, every config string in several
// batches of about 720 bytes, every baseline as the server sent it, and precache.
void expect_complete_join(const q2_client& w, const q2_server& server) {
    const auto& packets = w.received();
    const std::string key = std::to_string(server.level_key());
    std::map<int, std::string> strings;
    std::vector<std::vector<uint8_t>> baselines;
    int batches = 0;
    bool data_seen = false;
    bool precache_seen = false;
    for (size_t i = w.join_start(); i < packets.size(); ++i) {
        const auto& p = packets[i];
        size_t offset = 8;
        size_t last_string_at = 0;
        for (const auto& m : p.messages) {
            if (m.type == svc::serverdata) {
                data_seen = true;
                EXPECT_EQ(m.server_data.version, 34);
                EXPECT_EQ(m.server_data.level_key, server.level_key());
                EXPECT_EQ(m.server_data.game_dir, std::string(1, '\0'));
                EXPECT_EQ(m.server_data.entity, 0);
                EXPECT_EQ(m.server_data.map_name, with_nul(server.level_name()));
            } else if (m.type == svc::configstring) {
                strings[m.index] = m.text;
                last_string_at = offset;
            } else if (m.type == svc::spawnbaseline) {
                baselines.push_back(m.bytes);
            } else if (m.type == svc::stufftext && m.text == with_nul("precache " + key + "\n")) {
                precache_seen = true;
            }
            offset += m.bytes.size();
        }
        if (last_string_at > 0) {
            ++batches;
            // The size is tested before each string: only the last may pass 720 bytes.
            EXPECT_LT(last_string_at, 720u) << to_hex(p.bytes);
            EXPECT_LT(p.bytes.size(), 1400u);
        }
    }
    EXPECT_TRUE(data_seen);
    EXPECT_TRUE(precache_seen);
    std::map<int, std::string> expected;
    for (const auto& [index, text] : server.configstrings()) expected[index] = with_nul(text);
    EXPECT_EQ(strings, expected);
    EXPECT_GE(batches, 3);
    std::vector<std::vector<uint8_t>> expected_baselines;
    for (const auto& [number, bytes] : server.baseline_messages())
        expected_baselines.push_back(bytes);
    EXPECT_EQ(baselines, expected_baselines);
}

// After the lobby: the client is back in the lobby game, with its menu.
void expect_back_in_lobby(q2_client& w) {
    EXPECT_EQ(w.server_data().game_dir, with_nul("e2elobby"));
    EXPECT_EQ(w.configstrings().count(33), 1u);
    EXPECT_EQ(w.configstrings().at(33), "maps/q2dm1.bsp");
    EXPECT_TRUE(w.pump_until([&] { return w.configstrings().count(5) == 1; }));
}

TEST(relay, admin_game_passes_every_packet_unchanged_both_ways) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    a.send_command("say hello from the admin");
    ASSERT_TRUE(a.wait_for_print("admin: hello from the admin"));
    ASSERT_TRUE(a.pump_until([&] { return count_frames(a, g.admin_received_mark) > 30; }, 6s));

    // The server stops; then everything it sent must have arrived, and everything the admin sent.
    g.server.hold_frames(true);
    const size_t server_sent = g.server.sent_count();
    ASSERT_TRUE(
        a.pump_until([&] { return a.received().size() - g.admin_received_mark >= server_sent; }));
    const size_t admin_sent = a.sent().size() - g.admin_sent_mark;
    auto from_challenge = [&] {
        const auto got = g.server.received();
        const auto first = std::find(got.begin(), got.end(), connectionless("getchallenge\n"));
        return std::vector<std::vector<uint8_t>>(first, got.end());
    };
    ASSERT_TRUE(g.server.wait_until([&] { return from_challenge().size() >= admin_sent; }));

    // Server to client: the handshake replies, the empty first packet, the join and the frames.
    const auto sent = g.server.sent();
    ASSERT_EQ(a.received().size() - g.admin_received_mark, sent.size());
    ASSERT_GE(sent.size(), 3u);
    EXPECT_TRUE(std::regex_match(std::string(sent[0].begin(), sent[0].end()),
                                 std::regex("\xFF\xFF\xFF\xFF"
                                            "challenge \\d+ p=34")));
    EXPECT_EQ(sent[1], connectionless("client_connect"));
    EXPECT_EQ(to_hex(sent[2]), "01 00 00 00 00 00 00 00");
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(relayed_unchanged(sent[i], a.received()[g.admin_received_mark + i].bytes))
            << "datagram " << i;

    // Client to server: the handshake, the join, the moves and the chat, byte for byte.
    const auto got = from_challenge();
    ASSERT_EQ(got.size(), admin_sent);
    for (size_t i = 0; i < admin_sent; ++i)
        EXPECT_EQ(to_hex(got[i]), to_hex(a.sent()[g.admin_sent_mark + i])) << "datagram " << i;
    const auto commands = g.server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "say hello from the admin"), 1);
    EXPECT_EQ(g.admin.configstrings().at(5).size(), 408u) << "the status bar came whole";
}

TEST(relay, spectators_join_at_any_moment_and_get_the_delayed_stream) {
    server_options held;
    held.frames_held = true;
    relay_game g(short_delay, held);
    ASSERT_TRUE(bring_admin_in(g, false));
    q2_client& a = g.admin;

    // Before the ring is full the menu counts down and Spectate asks to wait.
    q2_client w1(g.proxy.port(), options_for("watcher1"));
    ASSERT_TRUE(join_lobby(w1));
    EXPECT_TRUE(
        std::regex_search(w1.configstrings().at(5), std::regex("string2 \"Spectate in \\d+\" ")))
        << w1.configstrings().at(5);
    w1.send_command("invuse");
    const auto wait = w1.wait_for_print("[Server: Please wait ");
    ASSERT_TRUE(wait);
    ASSERT_EQ(wait->text.back(), '\0');
    EXPECT_TRUE(std::regex_match(wait->text.substr(0, wait->text.size() - 1),
                                 std::regex("\\[Server: Please wait \\d+ seconds, while data is "
                                            "buffered\\.\\]\n")))
        << wait->text;
    EXPECT_EQ(wait->level, 3);

    g.server.hold_frames(false);
    ASSERT_TRUE(a.pump_until([&] { return a.current_state() == q2_client::state::active; }));
    ASSERT_TRUE(spectate(g, w1));
    expect_complete_join(w1, g.server);
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return count_frames(w1, w1.join_start()) >= 15; }, 6s));

    // A second spectator, later, with a field of view of its own.
    q2_client w2(g.proxy.port(), options_for("watcher2", 105));
    ASSERT_TRUE(join_lobby(w2));
    ASSERT_TRUE(pump_all({&a, &w1, &w2}, [&] {
        return packet_with(a,
                           [](const server_message& m) {
                               return m.text == with_nul("[watcher2 Connected.]\n");
                           }) &&
               packet_with(w1, [](const server_message& m) {
                   return m.text == with_nul("[watcher2 Connected.]\n");
               });
    })) << "the player and the first spectator hear of the newcomer";
    ASSERT_TRUE(spectate(g, w2));
    expect_complete_join(w2, g.server);
    ASSERT_TRUE(pump_all(
        {&a, &w1, &w2}, [&] { return count_frames(w2, w2.join_start()) >= 15; }, 6s));

    // The delay, exactly: once the server stops, each spectator's last frame is the one sent
    // delay - 1 datagrams before the server's last.
    g.server.hold_frames(true);
    const int32_t last = g.server.last_frame();
    const int32_t delayed = last - (short_delay - 1);
    ASSERT_TRUE(pump_all(
        {&a, &w1, &w2}, [&] { return latest_frame(w1) >= delayed && latest_frame(w2) >= delayed; },
        3s));
    pump_all(
        {&a, &w1, &w2}, [] { return false; }, 300ms);
    EXPECT_EQ(latest_frame(w1), delayed);
    EXPECT_EQ(latest_frame(w2), delayed);

    // The stream, message by message, against what the server sent.
    stream_check check1(g.server, g.admin, 90);
    stream_check check2(g.server, g.admin, 105);
    std::vector<int32_t> frames1;
    std::vector<int32_t> frames2;
    EXPECT_TRUE(check1.packets(w1, stream_start(w1), frames1));
    EXPECT_TRUE(check2.packets(w2, stream_start(w2), frames2));
    EXPECT_GE(frames1.size(), 30u);
    EXPECT_GE(frames2.size(), 15u);
    expect_consecutive(frames1);
    expect_consecutive(frames2);
    expect_own_numbering(w1);
    expect_own_numbering(w2);
    // Each spectator's first frame was a delta on the server; it got a complete one instead.
    EXPECT_GE(check1.complete(), 1);
    EXPECT_GE(check2.complete(), 1);
}

TEST(relay, map_change_sends_spectators_back_to_the_lobby) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1"));
    ASSERT_TRUE(join_lobby(w1));
    ASSERT_TRUE(spectate(g, w1));
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return count_frames(w1, w1.join_start()) >= 5; }, 6s));

    const size_t admin_mark = a.received().size();
    const size_t watcher_mark = w1.received().size();
    g.server.change_map("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return got_stufftext_since(a, admin_mark, with_nul("reconnect\n")); }));
    EXPECT_TRUE(got_stufftext_since(a, admin_mark, with_nul("changing\n")));
    // The player follows its server to the next level on the same connection.
    ASSERT_EQ(a.current_state(), q2_client::state::connected);
    ASSERT_TRUE(a.reconnect(8s));
    EXPECT_EQ(a.server_data().map_name, with_nul("Second Arena"));
    EXPECT_EQ(a.configstrings().at(33), "maps/e2e_second.bsp");

    // When "changing" leaves the delay ring the spectator is told to reconnect, in a reliable
    // packet of its own: nothing of the level's end reaches it, so that its client leaves the game
    // by a fresh handshake.
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return got_stufftext_since(w1, watcher_mark, with_nul("reconnect\n")); },
        8s));
    const auto* told =
        packet_with(w1, [](const server_message& m) { return m.text == with_nul("reconnect\n"); });
    ASSERT_NE(told, nullptr);
    ASSERT_EQ(told->messages.size(), 1u) << to_hex(told->bytes);
    EXPECT_FALSE(got_stufftext_since(w1, watcher_mark, with_nul("changing\n")));
    int reconnects = 0;
    for (size_t i = watcher_mark; i < w1.received().size(); ++i)
        for (const auto& m : w1.received()[i].messages)
            if (m.type == svc::stufftext && m.text == with_nul("reconnect\n")) ++reconnects;
    EXPECT_EQ(reconnects, 1) << "the server's own reconnect is not fed to a detached spectator";
    const size_t told_at = w1.received().size();
    ASSERT_TRUE(w1.reconnect());
    expect_back_in_lobby(w1);
    pump_all(
        {&a, &w1}, [] { return false; }, 300ms);
    for (size_t i = told_at; i < w1.received().size(); ++i)
        for (const auto& m : w1.received()[i].messages)
            EXPECT_FALSE(m.type == svc::frame && m.frame >= 1000)
                << "stream frame " << m.frame << " after the detach";
}

TEST(relay, player_disconnect_sends_everyone_back) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1"));
    ASSERT_TRUE(join_lobby(w1));
    ASSERT_TRUE(spectate(g, w1));
    q2_client lounger(g.proxy.port(), options_for("lounger"));
    ASSERT_TRUE(join_lobby(lounger));
    ASSERT_TRUE(pump_all(
        {&a, &w1, &lounger}, [&] { return count_frames(w1, w1.join_start()) >= 5; }, 6s));

    const size_t watcher_mark = w1.received().size();
    const size_t lounger_mark = lounger.received().size();
    a.quit();
    ASSERT_TRUE(g.server.wait_until([&] {
        const auto c = g.server.commands();
        return std::find(c.begin(), c.end(), "disconnect") != c.end();
    })) << "the player's disconnect goes on to its server";
    ASSERT_TRUE(pump_all({&w1, &lounger}, [&] {
        return got_stufftext_since(w1, watcher_mark, with_nul("reconnect\n")) &&
               got_stufftext_since(lounger, lounger_mark, with_nul("reconnect\n"));
    }));
    ASSERT_TRUE(w1.reconnect());
    expect_back_in_lobby(w1);
    ASSERT_TRUE(lounger.reconnect());
    expect_back_in_lobby(lounger);
}

TEST(relay, delay_one_streams_without_delay) {
    relay_game g(1);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1", 100));
    ASSERT_TRUE(join_lobby(w1));
    ASSERT_TRUE(spectate(g, w1));
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return count_frames(w1, w1.join_start()) >= 10; }, 6s));

    g.server.hold_frames(true);
    const int32_t last = g.server.last_frame();
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return latest_frame(w1) >= last && latest_frame(a) >= last; }, 3s))
        << "last frame " << last << ", the spectator's " << latest_frame(w1);
    EXPECT_EQ(latest_frame(w1), last);
    stream_check check(g.server, g.admin, 100);
    std::vector<int32_t> frames;
    EXPECT_TRUE(check.packets(w1, stream_start(w1), frames));
    expect_consecutive(frames);
    expect_own_numbering(w1);
}

TEST(relay, other_lobby_clients_stay_in_the_lobby_when_the_admin_connects) {
    relay_game g(short_delay);
    ASSERT_TRUE(g.proxy.started()) << g.proxy.output();
    q2_client lounger(g.proxy.port(), options_for("lounger"));
    ASSERT_TRUE(join_lobby(lounger));
    const size_t mark = lounger.received().size();
    ASSERT_TRUE(bring_admin_in(g));
    pump_all(
        {&g.admin, &lounger}, [] { return false; }, 500ms);
    EXPECT_FALSE(got_stufftext_since(lounger, mark, with_nul("reconnect\n")))
        << "the admin's leaving the lobby to join its server sent a lobby client away";
}

}  // namespace
}  // namespace varrow::test
