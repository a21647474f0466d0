// Spectators that stay with the player across its server's map changes (--follow-map-changes),
// judged with the stock client's channel and frame models: across a level change, a restart and
// a re-admission the spectator keeps its connection, never sees the lobby, takes frames only of the
// level whose config strings it holds, and its frames are the player's; a join asked while the
// level changes gets the next level; under loss the follow completes; when the player leaves for
// good, its spectators go back to the lobby.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/client_frames.hpp"
#include "support/inproc_net.hpp"
#include "support/server_message_reader.hpp"

namespace varrow {
namespace {

using test::client_core;
using test::compare_frames;
using test::first_game_frame;
using test::holds_text;
using test::inproc_net;
using test::read_server_messages;
using test::server_message;
namespace svc = test::svc;

// The levels of the scripted server's game: each from its first frame number on, by level key.
struct level_book {
    std::map<int32_t, int32_t> key_from;  // first frame -> level key

    void add(int32_t first_frame, int32_t key) { key_from[first_frame] = key; }
    int32_t key_of(int32_t frame) const {
        auto it = key_from.upper_bound(frame);
        return it == key_from.begin() ? -1 : std::prev(it)->second;
    }
    bool knows(int32_t key) const {
        return std::any_of(key_from.begin(), key_from.end(),
                           [&](const auto& e) { return e.second == key; });
    }
};

void follow(inproc_net& net) {
    net.px.settings.follow_map_changes = true;
}

// Every datagram the spectator received from `from` on, when it held the level `key`, read as its
// client reads it: no Server Data but the game's, no config string of the lobby, and every Frame
// one of the level whose Server Data came last. Returns the level keys of the Server Data
// messages, in order.
std::vector<int32_t> expect_game_levels_only(const inproc_net::peer& w, size_t from, int32_t key,
                                             const level_book& book,
                                             const std::string& lobby_game_dir) {
    std::vector<int32_t> keys;
    int32_t current = key;
    for (size_t i = from; i < w.received.size(); ++i) {
        const std::vector<uint8_t>& d = w.received[i];
        if (d.size() < 8) continue;
        EXPECT_FALSE(d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF)
            << "datagram " << i << ": a connectionless answer, so a new handshake";
        for (const server_message& m : read_server_messages(std::span(d).subspan(8))) {
            if (m.type == svc::serverdata) {
                EXPECT_NE(m.server_data.game_dir, lobby_game_dir + '\0') << "the lobby's level";
                EXPECT_TRUE(book.knows(m.server_data.level_key))
                    << "datagram " << i << ": level key " << m.server_data.level_key;
                current = m.server_data.level_key;
                keys.push_back(current);
            } else if (m.type == svc::configstring) {
                EXPECT_NE(m.text.rfind("Varrow", 0), 0u) << "the lobby's config string " << m.index;
            } else if (m.type == svc::frame) {
                EXPECT_EQ(book.key_of(m.frame), current)
                    << "datagram " << i << ": frame " << m.frame << " of another level";
            }
        }
    }
    return keys;
}

// Every whole frame of the game the spectator rebuilt in [from, to] equals the player's frame of
// the same number; the number compared. Frames that are not whole fail when `all_whole`.
int expect_same_world(const inproc_net::peer& player, const inproc_net::peer& w, int32_t from,
                      int32_t to, bool all_whole = true) {
    int compared = 0;
    for (const auto& [number, mine] : w.all_frames) {
        if (number < std::max(from, first_game_frame) || number > to) continue;
        if (!mine.valid) {
            EXPECT_FALSE(all_whole) << "frame " << number << " is not whole";
            continue;
        }
        const auto theirs = player.all_frames.find(number);
        if (theirs == player.all_frames.end()) {
            ADD_FAILURE() << "the player has no frame " << number;
            continue;
        }
        EXPECT_EQ(compare_frames(theirs->second, mine, true), "") << "frame " << number;
        ++compared;
    }
    return compared;
}

// What keeps a spectator in the player's game: the same slot, watching the player, on the same
// connection; sampled at every step.
struct stays_check {
    inproc_net& net;
    const inproc_net::peer& w;
    int slot = net.slot_of(w);
    int watched = net.player_slot();
    int handshakes = w.core.handshakes();
    bool stayed = true;

    void sample() {
        stayed = stayed && net.slot_of(w) == slot && spectates(net.px.slot(slot), watched) &&
                 w.core.handshakes() == handshakes;
    }
};

enum class change { level, restart, readmission };

struct change_case {
    const char* name;
    change kind;
};

void PrintTo(const change_case& c, std::ostream* os) {
    *os << c.name;
}

const change_case change_cases[] = {
    {"level_change", change::level},
    {"restart", change::restart},
    {"readmission", change::readmission},
};

// Makes the server change its map the way the case says; returns the last frame of the old level
// and books the new one.
int32_t make_change(inproc_net& net, inproc_net::peer& admin, change kind, level_book& book) {
    const int32_t old_key = net.server.level_key();
    switch (kind) {
        case change::level: {
            net.server.change_level("Second Arena", "maps/e2e_second.bsp");
            // "changing" goes with the next frame, the old level's last.
            const int32_t last = net.server.frame_number() + 1;
            EXPECT_TRUE(net.run_until([&] { return net.server.level_key() != old_key; }, 10));
            book.add(last + 1, net.server.level_key());
            return last;
        }
        case change::restart: {
            const int32_t last = net.server.frame_number();
            net.restart_server();
            book.add(last + 1, net.server.level_key());
            return last;
        }
        case change::readmission: {
            // The server drops the old connection and takes the client in again, on the level it
            // was on.
            const int32_t last = net.server.frame_number();
            net.handshake_again(admin);
            return last;
        }
    }
    return 0;
}

class FollowMapChange : public testing::TestWithParam<change_case> {};

TEST_P(FollowMapChange, TheSpectatorStaysAndItsFramesAreThePlayersBeforeAndAfter) {
    inproc_net net;
    follow(net);
    level_book book;
    book.add(first_game_frame, net.server.level_key());
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 105);
    ASSERT_NE(w, nullptr);
    const size_t joined_at = w->received.size();
    const size_t commands_at = w->core.commands_sent().size();
    const int32_t first_key = w->core.frames().server().level_key;
    stays_check stays{net, *w};
    const auto step_until = [&](auto done, int steps) {
        return net.run_until(
            [&] {
                stays.sample();
                return done();
            },
            steps);
    };
    ASSERT_TRUE(
        step_until([&] { return inproc_net::latest_whole(*w) >= first_game_frame + 60; }, 400));

    const int changed_at = net.steps;
    const int32_t last_old = make_change(net, *admin, GetParam().kind, book);
    ASSERT_TRUE(step_until([&] { return inproc_net::latest_whole(*admin) > last_old; }, 600))
        << "the player did not get into the next level";
    const int player_in = net.steps;
    ASSERT_TRUE(step_until([&] { return inproc_net::latest_whole(*w) > last_old; }, 1000));
    std::printf(
        "[          ] the next level's first frame: the player's after %d ms, the "
        "spectator's after %d ms\n",
        (player_in - changed_at) * 50, (net.steps - changed_at) * 50);
    const int32_t key = net.server.level_key();
    ASSERT_TRUE(step_until([&] { return inproc_net::latest_whole(*w) > last_old + 40; }, 1000))
        << "the spectator did not follow; its slot's phase is "
        << static_cast<int>(net.px.slot(net.slot_of(*w)).phase);

    EXPECT_TRUE(stays.stayed) << "the spectator left the player's game or its connection";
    EXPECT_EQ(w->core.frames().server().level_key, key);
    EXPECT_EQ(w->core.frames().configstrings(), admin->core.frames().configstrings());
    EXPECT_GE(expect_same_world(*admin, *w, 0, last_old), 50) << "before the change";
    EXPECT_GE(expect_same_world(*admin, *w, last_old + 1, 1 << 30), 30) << "after the change";
    EXPECT_EQ(w->core.frames().invalid_frames(), 0);
    const auto keys =
        expect_game_levels_only(*w, joined_at, first_key, book, net.px.settings.lobby_game_dir);
    EXPECT_EQ(keys, std::vector<int32_t>{key}) << "one join, of the next level";
    // Its client went through the stock handling of a level change, and joined once more.
    const auto& lines = w->core.lines_run();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "changing"), lines.end());
    const auto& sent = w->core.commands_sent();
    EXPECT_EQ(
        std::count(sent.begin() + static_cast<std::ptrdiff_t>(commands_at), sent.end(), "new"), 1);
    const test::client_frame* first_after = nullptr;
    for (const auto& [number, f] : w->all_frames)
        if (number > last_old && !first_after) first_after = &f;
    ASSERT_NE(first_after, nullptr);
    EXPECT_EQ(first_after->delta, -1) << "the first frame of the next level is a complete one";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FollowMapChange, testing::ValuesIn(change_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A command the game stuffs that merely holds the word "changing" is no level change: the
// spectator keeps getting the player's frames, on the same connection and level.
TEST(FollowMapChange, ACommandWithChangingInItKeepsTheFramesComing) {
    inproc_net net;
    follow(net);
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(
        net.run_until([&] { return inproc_net::latest_whole(*w) >= first_game_frame + 20; }, 400));
    stays_check stays{net, *w};
    const int32_t key = w->core.frames().server().level_key;

    const int32_t said_at = net.server.frame_number();
    net.server.stuff("echo teams changing sides\n");
    ASSERT_TRUE(net.run_until(
        [&] {
            stays.sample();
            return inproc_net::latest_whole(*w) > said_at + 60;
        },
        1000))
        << "the spectator's frames stopped at " << inproc_net::latest_whole(*w);
    EXPECT_TRUE(stays.stayed);
    EXPECT_EQ(w->core.frames().server().level_key, key);
    const auto& lines = w->core.lines_run();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "echo teams changing sides"), lines.end())
        << "the command reached the spectator as the player got it";
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "changing"), lines.end());
    EXPECT_GE(expect_same_world(*admin, *w, said_at, 1 << 30), 50);
}

// The player's client is kept from the next level's "reconnect" for a while: the old level has
// ended in the delayed stream, and the next one is not there yet.
struct held_player {
    bool held = true;
    void hold(inproc_net::peer& admin) {
        admin.drop = [this](const std::vector<uint8_t>& d) {
            return held && holds_text(d, "reconnect\n");
        };
    }
};

bool level_ended_in_view(const inproc_net& net) {
    const client_slot& p = net.px.slot(net.player_slot());
    return p.view && p.view->level_ending;
}

TEST(FollowMapChange, AJoinAskedWhileTheLevelChangesGetsTheNextLevel) {
    inproc_net net;
    follow(net);
    level_book book;
    book.add(first_game_frame, net.server.level_key());
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w1 = net.add_spectator("early", 90);
    ASSERT_NE(w1, nullptr);
    test::client_core_options o;
    o.name = "late";
    o.qport = 3100;
    inproc_net::peer& late = net.add_client(o);
    ASSERT_TRUE(net.reach_lobby(late));
    ASSERT_TRUE(net.run_until([&] { return net.ring_full(net.player_slot()); }, 400));

    held_player player;
    player.hold(*admin);
    const int32_t last_old = make_change(net, *admin, change::level, book);
    const int32_t key = net.server.level_key();
    ASSERT_TRUE(net.run_until([&] { return level_ended_in_view(net); }, 2000));
    const size_t asked_at = late.received.size();
    net.type(late, "invuse");  // Spectate
    ASSERT_TRUE(net.run_until(
        [&] {
            const int s = net.slot_of(late);
            return s != 0 && waits_for_next_level(net.px.slot(s));
        },
        400))
        << "its new did not wait";
    net.run(60);
    EXPECT_EQ(late.core.state(), client_core::phase::connected) << "still waiting";
    EXPECT_TRUE(waits_for_next_level(net.px.slot(net.slot_of(*w1))))
        << "the spectator that watched asks for the next level too";

    player.held = false;
    ASSERT_TRUE(net.run_until(
        [&] {
            return inproc_net::latest_whole(late) > last_old + 20 &&
                   inproc_net::latest_whole(*w1) > last_old + 20;
        },
        1500));
    EXPECT_EQ(late.core.frames().server().level_key, key);
    EXPECT_EQ(late.core.frames().configstrings().at(33), "maps/e2e_second.bsp");
    EXPECT_EQ(late.core.frames().configstrings(), admin->core.frames().configstrings());
    // Its whole join came after the lobby: every Server Data behind its Spectate is the next
    // level's, and every frame it got is one of that level.
    int game_levels = 0;
    for (size_t i = asked_at; i < late.received.size(); ++i) {
        const auto& d = late.received[i];
        if (d.size() < 8 || d[0] == 0xFF) continue;
        for (const auto& m : read_server_messages(std::span(d).subspan(8))) {
            const std::string lobby_dir = net.px.settings.lobby_game_dir + '\0';
            if (m.type == svc::serverdata && m.server_data.game_dir != lobby_dir) {
                EXPECT_EQ(m.server_data.level_key, key);
                ++game_levels;
            }
            if (m.type == svc::frame && m.frame >= first_game_frame) {
                EXPECT_EQ(book.key_of(m.frame), key) << "frame " << m.frame;
            }
        }
    }
    EXPECT_EQ(game_levels, 1);
    EXPECT_GE(expect_same_world(*admin, late, 0, 1 << 30), 15);
    EXPECT_GE(expect_same_world(*admin, *w1, 0, 1 << 30), 40);
}

// The player leaves for good while its spectators wait for the next level: they go back to the
// lobby, whether it says "disconnect" or its slot is freed as idle.
TEST(FollowMapChange, ThePlayerLeavingWhileTheLevelChangesSendsSpectatorsToTheLobby) {
    for (const bool says_disconnect : {true, false}) {
        SCOPED_TRACE(says_disconnect ? "disconnect" : "freed as idle");
        inproc_net net;
        follow(net);
        level_book book;
        inproc_net::peer* admin = net.bring_admin_in();
        ASSERT_NE(admin, nullptr);
        inproc_net::peer* w = net.add_spectator("watcher", 90);
        ASSERT_NE(w, nullptr);
        held_player player;
        player.hold(*admin);
        make_change(net, *admin, change::level, book);
        const int ws = net.slot_of(*w);
        ASSERT_TRUE(net.run_until([&] { return waits_for_next_level(net.px.slot(ws)); }, 2000));

        if (says_disconnect) {
            net.type(*admin, "disconnect");
        } else {
            admin->silent = true;
            net.idle_check();
            net.run(40);
            net.idle_check();
            EXPECT_EQ(net.player_slot(), 0) << "the player's slot was freed";
        }
        ASSERT_TRUE(net.run_until(
            [&] {
                return !is_spectator(net.px.slot(ws)) &&
                       w->core.state() == client_core::phase::active &&
                       w->core.frames().server().game_dir == net.px.settings.lobby_game_dir;
            },
            600))
            << "the spectator is not back in the lobby";
        EXPECT_NE(w->core.menu().find("Spectate"), std::string::npos) << w->core.menu();
    }
}

// Without the option too: a spectator whose player's slot is freed as idle does not wait for a
// game that has gone; it goes back to the lobby, and so does a client on its way to watch.
TEST(FollowMapChange, APlayerSlotFreedAsIdleSendsItsSpectatorsToTheLobby) {
    for (const bool following : {false, true}) {
        SCOPED_TRACE(following ? "following" : "not following");
        inproc_net net;
        net.px.settings.follow_map_changes = following;
        inproc_net::peer* admin = net.bring_admin_in();
        ASSERT_NE(admin, nullptr);
        inproc_net::peer* w = net.add_spectator("watcher", 90);
        ASSERT_NE(w, nullptr);
        const int ws = net.slot_of(*w);
        test::client_core_options o;
        o.name = "next";
        o.qport = 3200;
        inproc_net::peer& next = net.add_client(o);
        ASSERT_TRUE(net.reach_lobby(next));
        // Spectate, whose "reconnect" does not reach the client yet.
        next.drop = [](const std::vector<uint8_t>&) { return true; };
        net.type(next, "invuse");
        const int ns = net.slot_of(next);
        const int player = net.player_slot();
        ASSERT_TRUE(net.run_until([&] { return chose_to_watch(net.px.slot(ns), player); }, 100));

        admin->silent = true;
        net.idle_check();
        net.run(40);
        net.idle_check();
        EXPECT_EQ(net.player_slot(), 0) << "the player's slot was freed";
        EXPECT_FALSE(chose_to_watch(net.px.slot(ns), player));
        EXPECT_FALSE(is_spectator(net.px.slot(ns)));
        next.drop = nullptr;
        EXPECT_TRUE(net.t.logged("goes back to the lobby (the player's slot was freed)"));
        ASSERT_TRUE(net.run_until(
            [&] {
                return !is_spectator(net.px.slot(ws)) &&
                       w->core.state() == client_core::phase::active &&
                       w->core.frames().server().game_dir == net.px.settings.lobby_game_dir;
            },
            600))
            << "the spectator is not back in the lobby";
        ASSERT_TRUE(net.run_until(
            [&] {
                const int s = net.slot_of(next);
                return s != 0 && !is_spectator(net.px.slot(s)) &&
                       next.core.state() == client_core::phase::active &&
                       next.core.frames().server().game_dir == net.px.settings.lobby_game_dir;
            },
            600))
            << "the client on its way to watch did not come back to the lobby";
    }
}

// With a fifth of the datagrams lost each way, two spectators follow a level change and then a
// restart, and hold the player's world in each level.
class FollowUnderLoss : public testing::TestWithParam<uint64_t> {};

TEST_P(FollowUnderLoss, TwoSpectatorsFollowALevelChangeAndARestart) {
    const uint64_t seed = GetParam();
    inproc_net net;
    follow(net);
    level_book book;
    book.add(first_game_frame, net.server.level_key());
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w1 = net.add_spectator("one", 90, seed, 0.2);
    inproc_net::peer* w2 = net.add_spectator("two", 100, seed * 7 + 3, 0.2);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    const size_t from1 = w1->received.size();
    const size_t from2 = w2->received.size();
    const int32_t first_key = net.server.level_key();
    stays_check stays1{net, *w1};
    stays_check stays2{net, *w2};
    const auto step_until = [&](auto done, int steps) {
        return net.run_until(
            [&] {
                stays1.sample();
                stays2.sample();
                return done();
            },
            steps);
    };
    const auto both_past = [&](int32_t frame) {
        return inproc_net::latest_whole(*w1) > frame && inproc_net::latest_whole(*w2) > frame;
    };
    ASSERT_TRUE(step_until([&] { return both_past(first_game_frame + 40); }, 1000));

    int32_t last = first_game_frame;
    for (const change kind : {change::level, change::restart}) {
        const int before = net.steps;
        last = make_change(net, *admin, kind, book);
        ASSERT_TRUE(step_until([&] { return both_past(last); }, 4000))
            << "seed " << seed << ": a spectator did not follow";
        std::printf("[          ] seed %llu: %s followed, both spectators whole after %d ms\n",
                    static_cast<unsigned long long>(seed),
                    kind == change::level ? "level change" : "restart", (net.steps - before) * 50);
        ASSERT_TRUE(step_until([&] { return both_past(last + 30); }, 4000));
        EXPECT_EQ(w1->core.frames().server().level_key, net.server.level_key());
        EXPECT_EQ(w2->core.frames().server().level_key, net.server.level_key());
    }
    step_until([] { return false; }, 200);
    EXPECT_TRUE(stays1.stayed);
    EXPECT_TRUE(stays2.stayed);
    // Frames go missing under loss; every whole one is the player's, and complete frames keep
    // repairing the rest.
    EXPECT_GE(expect_same_world(*admin, *w1, last + 1, 1 << 30, false), 40);
    EXPECT_GE(expect_same_world(*admin, *w2, last + 1, 1 << 30, false), 40);
    expect_same_world(*admin, *w1, 0, 1 << 30, false);
    expect_same_world(*admin, *w2, 0, 1 << 30, false);
    expect_game_levels_only(*w1, from1, first_key, book, net.px.settings.lobby_game_dir);
    expect_game_levels_only(*w2, from2, first_key, book, net.px.settings.lobby_game_dir);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FollowUnderLoss, testing::Values(1, 7, 42, 1234),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

}  // namespace
}  // namespace varrow
