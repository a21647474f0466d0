// End-to-end tests of --follow-map-changes: the built proxy between the scripted game server, the
// admin and spectators over loopback UDP. A spectator stays with the player across a level change
// and a restart, on its connection and without the lobby, joins each next level as a stock client
// does ("changing", "reconnect", then "new"), and its frames are the player's; a spectator that
// asks to join during the change gets the next level; with a fifth of its datagrams lost each way
// the follow still completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/client_frames.hpp"
#include "support/hex.hpp"
#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

constexpr int32_t first_game_frame = 1001;

proxy_setup following() {
    proxy_setup setup;
    setup.arguments = {"--follow-map-changes"};
    return setup;
}

// Every frame a client rebuilt, across its levels, by number: taken from its frame model while it
// runs, since a Server Data starts the model's history anew.
struct frame_log {
    explicit frame_log(const q2_client& c) : client(c) {}
    const q2_client& client;
    std::map<int32_t, client_frame> frames;
    void take() {
        for (const auto& [number, f] : client.frames().history()) frames.emplace(number, f);
    }
    int32_t latest_whole() const {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->second.valid) return it->first;
        return 0;
    }
};

// Keeps the clients going and their frames logged until `done` holds.
bool pump_logged(std::initializer_list<q2_client*> clients, std::initializer_list<frame_log*> logs,
                 const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return pump_all(
        clients,
        [&] {
            for (frame_log* l : logs) l->take();
            return done();
        },
        timeout);
}

// The level of each frame the player got, by the level key of the Server Data before it.
std::map<int32_t, int32_t> levels_of_frames(const q2_client& player) {
    std::map<int32_t, int32_t> key_of;
    int32_t key = 0;
    for (const auto& p : player.received()) {
        for (const auto& m : p.messages) {
            if (m.type == svc::serverdata) key = m.server_data.level_key;
            if (m.type == svc::frame) key_of.emplace(m.frame, key);
        }
    }
    return key_of;
}

// What the spectator got from `from` on, when it held level `key`: never a connectionless answer
// (no new handshake), no Server Data or config string of the lobby, and every Frame one of the
// level whose Server Data came last, as the player's own stream places it. The level keys of its
// Server Data, in order.
std::vector<int32_t> expect_one_level_at_a_time(const q2_client& w, size_t from, int32_t key,
                                                const std::map<int32_t, int32_t>& key_of) {
    std::vector<int32_t> keys;
    for (size_t i = from; i < w.received().size(); ++i) {
        const auto& p = w.received()[i];
        EXPECT_FALSE(p.connectionless) << "packet " << i << ": " << p.text;
        for (const auto& m : p.messages) {
            if (m.type == svc::serverdata) {
                EXPECT_NE(m.server_data.game_dir, with_nul("e2elobby")) << "the lobby's level";
                key = m.server_data.level_key;
                keys.push_back(key);
            } else if (m.type == svc::configstring) {
                EXPECT_NE(m.text.rfind("Varrow", 0), 0u) << "the lobby's config string " << m.index;
            } else if (m.type == svc::frame && m.frame >= first_game_frame) {
                const auto it = key_of.find(m.frame);
                if (it == key_of.end()) {
                    ADD_FAILURE() << "the player never got frame " << m.frame;
                    continue;
                }
                EXPECT_EQ(it->second, key) << "packet " << i << ": frame " << m.frame;
            }
        }
    }
    return keys;
}

// Every whole frame of the game the spectator rebuilt in [from, to] equals the player's frame of
// the same number, its own fov aside; the number compared.
int expect_players_frames(const frame_log& player, const frame_log& w, int32_t from, int32_t to,
                          int fov, bool all_whole) {
    int compared = 0;
    for (const auto& [number, mine] : w.frames) {
        if (number < std::max(from, first_game_frame) || number > to) continue;
        if (!mine.valid) {
            EXPECT_FALSE(all_whole) << "frame " << number << " is not whole";
            continue;
        }
        const auto theirs = player.frames.find(number);
        if (theirs == player.frames.end()) {
            ADD_FAILURE() << "the player has no frame " << number;
            continue;
        }
        EXPECT_EQ(compare_frames(theirs->second, mine, true), "")
            << "frame " << number << " delta " << mine.delta << " player delta "
            << theirs->second.delta;
        EXPECT_EQ(mine.player.fov, fov) << "frame " << number;
        ++compared;
    }
    return compared;
}

// The stock client's road through a change: "changing" and "reconnect" in one reliable block, in
// that order; then "new" on the same connection.
testing::AssertionResult told_and_rejoined(q2_client& w, size_t mark) {
    const received_packet* told = nullptr;
    for (size_t i = mark; i < w.received().size() && !told; ++i)
        if (has_message(w.received()[i], svc::stufftext, with_nul("reconnect\n")))
            told = &w.received()[i];
    if (!told) return testing::AssertionFailure() << w.name() << " was not told";
    const auto& m = told->messages;
    const auto changing = std::find_if(m.begin(), m.end(), [](const server_message& x) {
        return x.type == svc::stufftext && x.text == with_nul("changing\n");
    });
    const auto reconnect = std::find_if(m.begin(), m.end(), [](const server_message& x) {
        return x.type == svc::stufftext && x.text == with_nul("reconnect\n");
    });
    if (changing == m.end() || changing > reconnect || (told->sequence & 0x80000000u) == 0)
        return testing::AssertionFailure()
               << "not a reliable changing, reconnect: " << to_hex(told->bytes);
    if (w.current_state() != q2_client::state::connected)
        return testing::AssertionFailure() << w.name() << " did not leave the game on changing";
    if (!w.reconnect(20s)) return testing::AssertionFailure() << w.name() << ": no join";
    return testing::AssertionSuccess();
}

bool got_reconnect_message(const q2_client& c, size_t from) {
    for (size_t i = from; i < c.received().size(); ++i)
        for (const auto& m : c.received()[i].messages)
            if (m.type == svc::reconnect) return true;
    return false;
}

TEST(follow, a_spectator_stays_with_the_player_across_a_level_change_and_a_restart) {
    relay_game g(short_delay, {}, following());
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1", 95));
    ASSERT_TRUE(join_lobby(w1));
    q2_client w2(g.proxy.port(), options_for("latecomer", 100));
    ASSERT_TRUE(join_lobby(w2));
    ASSERT_TRUE(spectate(g, w1));
    const size_t watched_from = w1.received().size();
    const int32_t first_key = g.server.level_key();
    frame_log admin_log{a}, log1{w1}, log2{w2};
    const auto all = [&](const std::function<bool()>& done, std::chrono::milliseconds t) {
        return pump_logged({&a, &w1, &w2}, {&admin_log, &log1, &log2}, done, t);
    };
    ASSERT_TRUE(all([&] { return log1.latest_whole() >= first_game_frame + 20; }, 10s));

    // A level change: the player follows its server on its connection.
    size_t admin_mark = a.received().size();
    size_t watcher_mark = w1.received().size();
    g.server.change_map("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(
        all([&] { return got_stufftext_since(a, admin_mark, with_nul("reconnect\n")); }, 5s));
    const int32_t last_first_level = admin_log.latest_whole();
    ASSERT_TRUE(a.reconnect(8s));
    ASSERT_TRUE(all([&] { return admin_log.latest_whole() > last_first_level; }, 5s));
    const int32_t second_key = g.server.level_key();

    // Once the change leaves the ring, the spectator is told; a lobby client that picks Spectate
    // now asks to join while the level changes.
    ASSERT_TRUE(
        all([&] { return got_stufftext_since(w1, watcher_mark, with_nul("reconnect\n")); }, 8s));
    const size_t late_mark = w2.received().size();
    w2.send_command("invuse");
    ASSERT_TRUE(told_and_rejoined(w1, watcher_mark));
    ASSERT_TRUE(
        all([&] { return got_stufftext_since(w2, late_mark, with_nul("reconnect\n")); }, 5s));
    ASSERT_TRUE(w2.reconnect(20s)) << "the latecomer's join did not complete";
    const size_t late_joined = w2.join_start();
    ASSERT_TRUE(all(
        [&] {
            return log1.latest_whole() > last_first_level + 20 &&
                   log2.latest_whole() > last_first_level + 20;
        },
        10s));
    EXPECT_EQ(w1.server_data().level_key, second_key);
    EXPECT_EQ(w2.server_data().level_key, second_key) << "the latecomer got the next level";
    EXPECT_EQ(w2.configstrings().at(33), "maps/e2e_second.bsp");

    // A restart: the Reconnect message, and the player comes back with a fresh handshake.
    admin_mark = a.received().size();
    watcher_mark = w1.received().size();
    g.server.restart();
    ASSERT_TRUE(all([&] { return got_reconnect_message(a, admin_mark); }, 5s));
    const int32_t last_second_level = admin_log.latest_whole();
    ASSERT_TRUE(a.handshake()) << "the player's new handshake";
    ASSERT_TRUE(a.join(8s));
    ASSERT_TRUE(all([&] { return admin_log.latest_whole() > last_second_level; }, 5s));
    const int32_t third_key = g.server.level_key();
    ASSERT_NE(third_key, second_key);
    ASSERT_TRUE(
        all([&] { return got_stufftext_since(w1, watcher_mark, with_nul("reconnect\n")); }, 8s));
    ASSERT_TRUE(told_and_rejoined(w1, watcher_mark));
    ASSERT_TRUE(all([&] { return log1.latest_whole() > last_second_level + 20; }, 10s));
    EXPECT_EQ(w1.server_data().level_key, third_key);

    // Never the lobby, one level at a time, and the player's frames in each of them.
    const auto key_of = levels_of_frames(a);
    EXPECT_EQ(expect_one_level_at_a_time(w1, watched_from, first_key, key_of),
              (std::vector<int32_t>{second_key, third_key}));
    EXPECT_EQ(expect_one_level_at_a_time(w2, late_joined, second_key, key_of),
              (std::vector<int32_t>{second_key}));
    EXPECT_GE(expect_players_frames(admin_log, log1, 0, last_first_level, 95, true), 15);
    EXPECT_GE(
        expect_players_frames(admin_log, log1, last_first_level + 1, last_second_level, 95, true),
        15);
    EXPECT_GE(expect_players_frames(admin_log, log1, last_second_level + 1, 1 << 30, 95, true), 15);
    EXPECT_GE(expect_players_frames(admin_log, log2, 0, 1 << 30, 100, true), 15);
    EXPECT_EQ(w1.frames().invalid_frames(), 0);
    EXPECT_NE(g.proxy.output().find("\"watcher1\" stays for the player's next level"),
              std::string::npos)
        << g.proxy.output();
    EXPECT_EQ(g.proxy.output().find("goes back to the lobby"), std::string::npos)
        << g.proxy.output();
}

TEST(follow, under_loss_the_follow_completes) {
    relay_game g(short_delay, {}, following());
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    client_options o = options_for("lossy", 90);
    o.loss = 0.2;
    o.loss_seed = 2026;
    q2_client w(g.proxy.port(), o);
    ASSERT_TRUE(join_lobby(w));
    ASSERT_TRUE(spectate(g, w));
    const size_t watched_from = w.received().size();
    const int32_t first_key = g.server.level_key();
    frame_log admin_log{a}, log{w};
    const auto both = [&](const std::function<bool()>& done, std::chrono::milliseconds t) {
        return pump_logged({&a, &w}, {&admin_log, &log}, done, t);
    };
    ASSERT_TRUE(both([&] { return log.latest_whole() >= first_game_frame + 10; }, 10s));

    std::vector<int32_t> keys;
    int32_t last = 0;
    for (const bool restart : {false, true}) {
        const size_t admin_mark = a.received().size();
        const size_t watcher_mark = w.received().size();
        if (restart) {
            g.server.restart();
            ASSERT_TRUE(both([&] { return got_reconnect_message(a, admin_mark); }, 5s));
            last = admin_log.latest_whole();
            ASSERT_TRUE(a.handshake());
            ASSERT_TRUE(a.join(8s));
        } else {
            g.server.change_map("Second Arena", "maps/e2e_second.bsp");
            ASSERT_TRUE(both(
                [&] { return got_stufftext_since(a, admin_mark, with_nul("reconnect\n")); }, 5s));
            last = admin_log.latest_whole();
            ASSERT_TRUE(a.reconnect(8s));
        }
        ASSERT_TRUE(both([&] { return admin_log.latest_whole() > last; }, 5s));
        keys.push_back(g.server.level_key());
        ASSERT_TRUE(both(
            [&] { return got_stufftext_since(w, watcher_mark, with_nul("reconnect\n")); }, 15s))
            << "the change never reached the spectator";
        ASSERT_TRUE(told_and_rejoined(w, watcher_mark));
        ASSERT_TRUE(both([&] { return log.latest_whole() > last + 20; }, 15s))
            << "no whole frame of the next level";
        EXPECT_EQ(w.server_data().level_key, g.server.level_key());
    }
    both([] { return false; }, 3s);
    std::printf("[          ] lost %d of %zu sent, %d received\n", w.lost_sent(), w.sent().size(),
                w.lost_received());
    EXPECT_GT(w.lost_sent() + w.lost_received(), 0);
    const auto key_of = levels_of_frames(a);
    const auto got = expect_one_level_at_a_time(w, watched_from, first_key, key_of);
    // A join answer lost on the way is sent again until it arrives, and then only once.
    EXPECT_EQ(got, keys);
    EXPECT_GE(expect_players_frames(admin_log, log, last + 1, 1 << 30, 90, false), 20);
    expect_players_frames(admin_log, log, 0, 1 << 30, 90, false);
}

}  // namespace
}  // namespace varrow::test
