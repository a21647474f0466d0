// End-to-end tests of two proxies in a row: proxy B's admin plays on proxy A, watches A's player
// from A's lobby, and B's own spectators watch B's admin. Everything the stream needs passes
// through both: A's lobby seen through B, Spectate and the reconnect, the countdown, the join,
// the frames, and the returns to the lobbies.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "support/chain_game.hpp"

namespace varrow::test {
namespace {

struct watcher_spec {
    std::string name;
    int fov;
};

const std::vector<watcher_spec> three_watchers{
    {"watcher1", 90}, {"watcher2", 105}, {"watcher3", 120}};

TEST(chain, a_lobby_through_b_counts_down_and_redraws) {
    chain_setup setup;
    setup.server.frames_held = true;
    chain_game g(setup);
    ASSERT_TRUE(g.proxy_a().started()) << g.proxy_a().output();
    // A's admin is in its game, but the server holds its frames: A's ring stays short.
    ASSERT_TRUE(bring_relay_to_a_lobby(g, false));
    q2_client& a = g.admin();
    q2_client& r = g.relay;
    EXPECT_TRUE(
        std::regex_search(r.configstrings().at(5), std::regex("string2 \"Spectate in \\d+\" ")))
        << r.configstrings().at(5);
    // A's lobby answers the relay's keys and Spectate, through B.
    const size_t mark = r.received().size();
    r.send_command("invuse");
    const auto wait = r.wait_for_print("[Server: Please wait ");
    ASSERT_TRUE(wait);
    EXPECT_TRUE(std::regex_match(wait->text, std::regex("\\[Server: Please wait \\d+ seconds, "
                                                        "while data is buffered\\.\\]\n\\0")))
        << wait->text;
    // The countdown: A redraws its menu as its ring fills, and every redraw reaches the relay.
    g.server().hold_frames(false);
    std::vector<std::string> menus;
    ASSERT_TRUE(pump_clients(
        {&a, &r},
        [&] {
            menus.clear();
            for (size_t i = mark; i < r.received().size(); ++i)
                for (const auto& m : r.received()[i].messages)
                    if (m.type == svc::configstring && m.index == 5) menus.push_back(m.text);
            return !menus.empty() &&
                   menus.back().find("\"Spectate - " + admin_name + "\"") != std::string::npos;
        },
        10s));
    EXPECT_GE(menus.size(), 2u);
    EXPECT_TRUE(std::any_of(menus.begin(), menus.end(), [](const std::string& m) {
        return m.find("\"Spectate in ") != std::string::npos;
    })) << "no countdown step came through";
    // What B relays of A's lobby is what A sent: the relay's sequence numbers are A's own.
    expect_own_numbering(r);
    ASSERT_TRUE(relay_spectates(g));
}

// The join a client got from `from` on holds the server's game state: every config string, and
// every baseline byte for byte, after passing through the views of both proxies.
void expect_servers_game_state(const q2_client& w, const q2_server& server) {
    std::map<int, std::string> expected;
    for (const auto& [index, text] : server.configstrings()) expected[index] = text;
    EXPECT_EQ(w.configstrings(), expected);
    std::vector<std::vector<uint8_t>> baselines;
    for (size_t i = w.join_start(); i < w.received().size(); ++i)
        for (const auto& m : w.received()[i].messages)
            if (m.type == svc::spawnbaseline) baselines.push_back(m.bytes);
    std::vector<std::vector<uint8_t>> expected_baselines;
    for (const auto& [number, bytes] : server.baseline_messages())
        expected_baselines.push_back(bytes);
    EXPECT_EQ(baselines, expected_baselines);
}

TEST(chain, three_spectators_on_b_see_a_players_frames_after_both_delays) {
    chain_game g;
    ASSERT_TRUE(g.proxy_a().started()) << g.proxy_a().output();
    ASSERT_TRUE(bring_chain_up(g));
    q2_client& a = g.admin();
    q2_client& r = g.relay;

    std::vector<std::unique_ptr<q2_client>> watchers;
    std::vector<q2_client*> everyone{&a, &r};
    for (const auto& spec : three_watchers) {
        watchers.push_back(
            std::make_unique<q2_client>(g.proxy_b.port(), options_for(spec.name, spec.fov)));
        everyone.push_back(watchers.back().get());
    }
    for (auto& w : watchers) {
        ASSERT_TRUE(join_lobby(*w));
        ASSERT_TRUE(in_lobby_of(*w, lobby_dir_b, everyone));
    }
    for (auto& w : watchers) ASSERT_TRUE(spectate_on_b(g, *w, everyone));
    for (auto& w : watchers) {
        SCOPED_TRACE(w->name());
        expect_servers_game_state(*w, g.server());
    }
    expect_servers_game_state(r, g.server());
    q2_client& last = *watchers.back();
    ASSERT_TRUE(pump_clients(
        everyone, [&] { return count_frames(last, last.join_start()) >= 20; }, 10s));

    // The delays add up: once the server stops, the relay ends A's delay behind the server's
    // last frame, and B's spectators B's delay behind that.
    g.server().hold_frames(true);
    const int32_t final_frame = g.server().last_frame();
    const int32_t at_relay = final_frame - (g.upstream.delay - 1);
    const int32_t at_b = at_relay - (g.delay_b - 1);
    ASSERT_TRUE(pump_clients(
        everyone,
        [&] {
            return latest_frame(r) >= at_relay &&
                   std::all_of(watchers.begin(), watchers.end(),
                               [&](const auto& w) { return latest_frame(*w) >= at_b; });
        },
        5s));
    pump_clients(
        everyone, [] { return false; }, 500ms);
    EXPECT_EQ(latest_frame(r), at_relay);

    stream_check relayed(g.server(), a, 90);
    std::vector<int32_t> relay_frames;
    EXPECT_TRUE(relayed.packets(r, stream_start(r), relay_frames));
    EXPECT_GE(relay_frames.size(), 20u);
    expect_consecutive(relay_frames);
    for (size_t i = 0; i < watchers.size(); ++i) {
        q2_client& w = *watchers[i];
        SCOPED_TRACE(w.name());
        EXPECT_EQ(latest_frame(w), at_b);
        stream_check check(g.server(), a, three_watchers[i].fov);
        std::vector<int32_t> frames;
        EXPECT_TRUE(check.packets(w, stream_start(w), frames));
        EXPECT_GE(frames.size(), 20u);
        expect_consecutive(frames);
        expect_own_numbering(w);
        // Each came in on a complete frame of B's delayed view.
        EXPECT_GE(check.complete(), 1);
    }
}

// The chain with B's spectators watching, as the tests below start from.
struct watched_chain {
    chain_game g;
    std::vector<std::unique_ptr<q2_client>> watchers;
    std::vector<q2_client*> everyone;

    explicit watched_chain(chain_setup setup = {}) : g(std::move(setup)) {}

    testing::AssertionResult bring_up() {
        if (!g.proxy_a().started()) return testing::AssertionFailure() << g.proxy_a().output();
        if (auto up = bring_chain_up(g); !up) return up;
        everyone = {&g.admin(), &g.relay};
        for (const auto& spec : three_watchers) {
            watchers.push_back(
                std::make_unique<q2_client>(g.proxy_b.port(), options_for(spec.name, spec.fov)));
            everyone.push_back(watchers.back().get());
        }
        for (auto& w : watchers) {
            if (auto in = join_lobby(*w); !in) return in;
            if (auto on = spectate_on_b(g, *w, everyone); !on) return on;
        }
        if (!pump_clients(
                everyone,
                [&] {
                    return std::all_of(watchers.begin(), watchers.end(), [](const auto& w) {
                        return count_frames(*w, w->join_start()) >= 5;
                    });
                },
                10s))
            return testing::AssertionFailure() << "B's spectators got no stream";
        return testing::AssertionSuccess();
    }

    std::vector<size_t> marks() const {
        std::vector<size_t> m;
        for (const auto& w : watchers) m.push_back(w->received().size());
        return m;
    }

    // Every spectator of B is told to reconnect, after `from`; then it reconnects and is in B's
    // lobby.
    void expect_back_in_b_lobby(const std::vector<size_t>& from) {
        ASSERT_TRUE(pump_clients(
            everyone,
            [&] {
                for (size_t i = 0; i < watchers.size(); ++i)
                    if (!got_stufftext_since(*watchers[i], from[i], with_nul("reconnect\n")))
                        return false;
                return true;
            },
            10s))
            << "B's spectators were not sent back";
        for (auto& w : watchers) {
            SCOPED_TRACE(w->name());
            ASSERT_TRUE(w->reconnect(8s));
            EXPECT_TRUE(in_lobby_of(*w, lobby_dir_b, everyone));
        }
    }
};

TEST(chain, a_player_leaving_sends_the_relay_to_a_lobby_and_b_spectators_to_b_lobby) {
    watched_chain c;
    ASSERT_TRUE(c.bring_up());
    q2_client& r = c.g.relay;
    const size_t relay_mark = r.received().size();
    const auto marks = c.marks();

    c.g.admin().quit();
    ASSERT_TRUE(c.g.server().wait_until([&] {
        const auto commands = c.g.server().commands();
        return std::find(commands.begin(), commands.end(), "disconnect") != commands.end();
    }));
    std::vector<q2_client*> rest(c.everyone.begin() + 1, c.everyone.end());
    ASSERT_TRUE(pump_clients(
        rest, [&] { return got_stufftext_since(r, relay_mark, with_nul("reconnect\n")); }, 8s))
        << "A did not send its spectator back";
    // The relay, in A's game, leaves it and starts over: through B, into A's lobby.
    ASSERT_TRUE(r.reconnect(8s));
    EXPECT_TRUE(in_lobby_of(r, lobby_dir_a, rest));
    c.everyone = rest;
    c.expect_back_in_b_lobby(marks);
}

TEST(chain, a_map_change_sends_the_relay_to_a_lobby_and_b_spectators_to_b_lobby) {
    watched_chain c;
    ASSERT_TRUE(c.bring_up());
    q2_client& a = c.g.admin();
    q2_client& r = c.g.relay;
    const size_t admin_mark = a.received().size();
    const size_t relay_mark = r.received().size();
    const auto marks = c.marks();

    c.g.server().change_map("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(pump_clients(
        c.everyone, [&] { return got_stufftext_since(a, admin_mark, with_nul("reconnect\n")); }));
    ASSERT_TRUE(a.reconnect(8s));
    EXPECT_EQ(a.server_data().map_name, with_nul("Second Arena"));
    // When "changing" leaves A's delayed stream, A tells the relay to reconnect, in a packet of
    // its own and without the level's "changing": it leaves A's game by a fresh handshake and
    // gets A's lobby.
    ASSERT_TRUE(pump_clients(
        c.everyone, [&] { return got_stufftext_since(r, relay_mark, with_nul("reconnect\n")); },
        8s));
    EXPECT_FALSE(got_stufftext_since(r, relay_mark, with_nul("changing\n")));
    ASSERT_TRUE(r.reconnect(8s));
    EXPECT_TRUE(in_lobby_of(r, lobby_dir_a, c.everyone));
    // B's delayed stream then carries A's lobby, which is no game: B's spectators go back to
    // B's lobby.
    c.expect_back_in_b_lobby(marks);
}

chain_setup following(bool on_a, bool on_b) {
    chain_setup setup;
    if (on_a) setup.a.arguments = {"--follow-map-changes"};
    if (on_b) setup.b.arguments = {"--follow-map-changes"};
    return setup;
}

// Whether a client has been given a lobby's level since `from`: a Server Data with the game
// directory of proxy A's lobby or of B's.
bool saw_a_lobby(const q2_client& c, size_t from) {
    for (size_t i = from; i < c.received().size(); ++i)
        for (const auto& m : c.received()[i].messages)
            if (m.type == svc::serverdata && (m.server_data.game_dir == with_nul(lobby_dir_a) ||
                                              m.server_data.game_dir == with_nul(lobby_dir_b)))
                return true;
    return false;
}

enum class map_change { level, restart };

// The server changes its level, or restarts; A's admin follows it as a stock client does: on the
// same connection after "changing" and "reconnect", from a fresh handshake after the Reconnect
// message.
testing::AssertionResult admin_changes_level(watched_chain& c,
                                             map_change kind = map_change::level) {
    q2_client& a = c.g.admin();
    const size_t mark = a.received().size();
    if (kind == map_change::level) {
        c.g.server().change_map("Second Arena", "maps/e2e_second.bsp");
        if (!pump_clients(c.everyone,
                          [&] { return got_stufftext_since(a, mark, with_nul("reconnect\n")); }))
            return testing::AssertionFailure() << "the admin heard of no level change";
        if (!a.reconnect(8s)) return testing::AssertionFailure() << "the admin's new join failed";
    } else {
        c.g.server().restart();
        const auto told = [&] {
            for (size_t i = mark; i < a.received().size(); ++i)
                for (const auto& m : a.received()[i].messages)
                    if (m.type == svc::reconnect) return true;
            return false;
        };
        if (!pump_clients(c.everyone, told)) return testing::AssertionFailure() << "no restart";
        if (!(a.handshake() && a.join(8s)))
            return testing::AssertionFailure() << "the admin's join after the restart failed";
    }
    if (a.server_data().map_name != with_nul(c.g.server().level_name()))
        return testing::AssertionFailure() << "the admin is on " << a.server_data().map_name;
    return testing::AssertionSuccess();
}

// A spectator told of the level change ("changing", then "reconnect") asks for the next level on
// the same connection, as a stock client does, and joins it.
testing::AssertionResult follows(watched_chain& c, q2_client& w, size_t mark) {
    if (!pump_clients(
            c.everyone, [&] { return got_stufftext_since(w, mark, with_nul("reconnect\n")); }, 10s))
        return testing::AssertionFailure() << w.name() << " was told of no level change";
    if (!got_stufftext_since(w, mark, with_nul("changing\n")))
        return testing::AssertionFailure() << w.name() << ": reconnect without changing";
    if (!w.reconnect(10s)) return testing::AssertionFailure() << w.name() << ": no new join";
    if (w.server_data().map_name != with_nul(c.g.server().level_name()) ||
        w.server_data().level_key != c.g.server().level_key())
        return testing::AssertionFailure() << w.name() << " is on " << w.server_data().map_name;
    return testing::AssertionSuccess();
}

void follow_through_the_chain(map_change kind) {
    watched_chain c(following(true, true));
    ASSERT_TRUE(c.bring_up());
    q2_client& a = c.g.admin();
    q2_client& r = c.g.relay;
    const size_t relay_mark = r.received().size();
    const auto marks = c.marks();
    const int32_t last_of_first_level = c.g.server().last_frame();
    // Before the change: the frames of the first level, as A's admin had them.
    for (size_t i = 0; i < c.watchers.size(); ++i) {
        stream_check before(c.g.server(), a, three_watchers[i].fov);
        std::vector<int32_t> frames;
        EXPECT_TRUE(before.packets(*c.watchers[i], stream_start(*c.watchers[i]), frames))
            << c.watchers[i]->name();
        EXPECT_GE(frames.size(), 5u);
    }

    ASSERT_TRUE(admin_changes_level(c, kind));
    // The relay follows on A, and B's spectators follow on B, each after its proxy's delay.
    ASSERT_TRUE(follows(c, r, relay_mark));
    for (size_t i = 0; i < c.watchers.size(); ++i)
        ASSERT_TRUE(follows(c, *c.watchers[i], marks[i]));
    ASSERT_TRUE(pump_clients(
        c.everyone,
        [&] {
            return std::all_of(c.watchers.begin(), c.watchers.end(), [](const auto& w) {
                return count_frames(*w, stream_start(*w)) >= 15;
            });
        },
        10s));

    c.g.server().hold_frames(true);
    pump_clients(
        c.everyone, [] { return false; }, 1500ms);
    EXPECT_FALSE(saw_a_lobby(r, relay_mark));
    stream_check relayed(c.g.server(), a, 90);
    std::vector<int32_t> relay_frames;
    EXPECT_TRUE(relayed.packets(r, stream_start(r), relay_frames));
    for (size_t i = 0; i < c.watchers.size(); ++i) {
        q2_client& w = *c.watchers[i];
        SCOPED_TRACE(w.name());
        EXPECT_FALSE(saw_a_lobby(w, marks[i]));
        // After the change: the next level's frames, from B's delayed view on.
        stream_check after(c.g.server(), a, three_watchers[i].fov);
        std::vector<int32_t> frames;
        EXPECT_TRUE(after.packets(w, stream_start(w), frames));
        ASSERT_GE(frames.size(), 15u);
        expect_consecutive(frames);
        EXPECT_GT(frames.front(), last_of_first_level);
        EXPECT_GE(after.complete(), 1) << "the new level begins with a complete frame";
    }
}

TEST(chain_follow, b_spectators_follow_a_level_change_and_never_see_a_lobby) {
    follow_through_the_chain(map_change::level);
}

TEST(chain_follow, b_spectators_follow_a_restart_and_never_see_a_lobby) {
    follow_through_the_chain(map_change::restart);
}

// With B following and A not, A sends its spectator (B's admin) to A's lobby at the map change;
// B tells by the lobby's Server Data that this is no level to follow, and sends its spectators to
// B's lobby instead of into A's.
TEST(chain_follow, b_spectators_go_to_b_lobby_when_the_relay_lands_in_a_lobby) {
    watched_chain c(following(false, true));
    ASSERT_TRUE(c.bring_up());
    q2_client& r = c.g.relay;
    const size_t relay_mark = r.received().size();
    const auto marks = c.marks();

    ASSERT_TRUE(admin_changes_level(c));
    ASSERT_TRUE(pump_clients(
        c.everyone, [&] { return got_stufftext_since(r, relay_mark, with_nul("reconnect\n")); },
        8s));
    // A client told to reconnect while it is in the game leaves it with "disconnect" first; one
    // that has taken the level's "changing" is between levels and just asks again. Which one B's
    // admin is depends on whether A's "changing" reached it before the "reconnect" was run.
    const bool relay_leaves = r.current_state() == q2_client::state::active;
    ASSERT_TRUE(r.reconnect(8s));
    ASSERT_TRUE(in_lobby_of(r, lobby_dir_a, c.everyone));

    auto reconnects_since = [](const q2_client& w, size_t from) {
        int n = 0;
        for (size_t i = from; i < w.received().size(); ++i)
            for (const auto& m : w.received()[i].messages)
                if (m.type == svc::stufftext && m.text == with_nul("reconnect\n")) ++n;
        return n;
    };
    auto all_told = [&](int times) {
        for (size_t i = 0; i < c.watchers.size(); ++i)
            if (reconnects_since(*c.watchers[i], marks[i]) < times) return false;
        return true;
    };
    // B's spectators, sent back, come into B's lobby without ever seeing A's.
    auto back_in_b_lobby = [&] {
        for (size_t i = 0; i < c.watchers.size(); ++i) {
            q2_client& w = *c.watchers[i];
            SCOPED_TRACE(w.name());
            EXPECT_FALSE(saw_a_lobby(w, marks[i])) << "A's lobby reached a spectator of B";
            ASSERT_TRUE(w.reconnect(8s));
            EXPECT_TRUE(in_lobby_of(w, lobby_dir_b, c.everyone));
        }
    };
    if (relay_leaves) {
        // B's player said "disconnect": it has left B's game, and its spectators go back to B's
        // lobby at once.
        ASSERT_TRUE(pump_clients(
            c.everyone, [&] { return all_told(1); }, 8s))
            << "B never sent its spectators back";
        back_in_b_lobby();
        return;
    }
    // B follows the level change first: its spectators leave the game and ask for the next level.
    ASSERT_TRUE(pump_clients(
        c.everyone, [&] { return all_told(1); }, 8s));
    for (size_t i = 0; i < c.watchers.size(); ++i) {
        q2_client& w = *c.watchers[i];
        EXPECT_TRUE(got_stufftext_since(w, marks[i], with_nul("changing\n"))) << w.name();
        if (w.current_state() == q2_client::state::connected) w.send_command("new");
    }
    // The next level in B's delayed view is A's lobby: they are sent to B's lobby instead.
    ASSERT_TRUE(pump_clients(
        c.everyone, [&] { return all_told(2); }, 8s))
        << "B never sent its spectators back";
    back_in_b_lobby();
}

TEST(chain_follow, a_player_leaving_still_sends_everyone_to_their_lobbies) {
    watched_chain c(following(true, true));
    ASSERT_TRUE(c.bring_up());
    q2_client& r = c.g.relay;
    const size_t relay_mark = r.received().size();
    const auto marks = c.marks();

    c.g.admin().quit();
    std::vector<q2_client*> rest(c.everyone.begin() + 1, c.everyone.end());
    ASSERT_TRUE(pump_clients(
        rest, [&] { return got_stufftext_since(r, relay_mark, with_nul("reconnect\n")); }, 8s));
    EXPECT_FALSE(got_stufftext_since(r, relay_mark, with_nul("changing\n")))
        << "a player leaving is no level change";
    ASSERT_TRUE(r.reconnect(8s));
    EXPECT_TRUE(in_lobby_of(r, lobby_dir_a, rest));
    c.everyone = rest;
    c.expect_back_in_b_lobby(marks);
}

}  // namespace
}  // namespace varrow::test
