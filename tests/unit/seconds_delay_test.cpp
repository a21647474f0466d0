// A delay in seconds (--delay-seconds), judged with the stock client's models: a spectator sees
// each frame of the player's game that many seconds after the player, frame for frame, and the
// end of a level reaches it before it moves on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/client_frames.hpp"
#include "support/inproc_net.hpp"

namespace varrow {
namespace {

using test::inproc_net;

// The step at which each frame number first became a client's latest whole frame.
using arrivals = std::map<int32_t, int>;

void note_latest(const inproc_net& net, const inproc_net::peer& p, arrivals& seen) {
    const test::client_frame* f = p.core.frames().latest();
    if (f && f->valid && !seen.count(f->number)) seen[f->number] = net.steps;
}

// The first datagram the client received from `from` on that holds `text`; -1 when none does.
long first_holding(const inproc_net::peer& p, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < p.received.size(); ++i) {
        const std::vector<uint8_t>& d = p.received[i];
        if (std::search(d.begin(), d.end(), text.begin(), text.end()) != d.end())
            return static_cast<long>(i);
    }
    return -1;
}

test::inproc_settings seconds(int delay_seconds) {
    test::inproc_settings s;
    s.delay = 20;  // two seconds at the game's rate, which the seconds replace
    s.delay_seconds = delay_seconds;
    return s;
}

TEST(SecondsDelay, ASpectatorSeesEachFrameTheDelayAfterThePlayerFrameForFrame) {
    inproc_net net(seconds(5));
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr) << "the join completes";
    // Frames the clients held before the count began are not counted.
    arrivals to_player;
    arrivals to_spectator;
    note_latest(net, *admin, to_player);
    note_latest(net, *w, to_spectator);
    const int before = net.steps;
    for (int i = 0; i < 240; ++i) {
        net.step();
        note_latest(net, *admin, to_player);
        note_latest(net, *w, to_spectator);
    }
    int compared = 0;
    for (const auto& [number, step] : to_spectator) {
        const auto player_step = to_player.find(number);
        if (step == before || player_step == to_player.end() || player_step->second == before)
            continue;
        // Steps are 50 ms of the proxy's clock: 5 s are 100 of them, and the frame leaves at the
        // first step at or past its time.
        EXPECT_EQ(step - player_step->second, 100) << "frame " << number;
        const test::client_frame& mine = w->all_frames.at(number);
        ASSERT_TRUE(mine.valid) << "frame " << number;
        EXPECT_EQ(test::compare_frames(admin->all_frames.at(number), mine, true), "")
            << "frame " << number;
        ++compared;
    }
    EXPECT_GE(compared, 65) << "ten frames a second for the seven seconds after the delay";
    EXPECT_EQ(net.px.slot(net.slot_of(*admin)).ring.size(), 50u)
        << "the ring holds five seconds of ten datagrams a second";
}

TEST(SecondsDelay, TheEndOfALevelReachesTheSpectatorBeforeItGoesBackToTheLobby) {
    inproc_net net(seconds(4));
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    const size_t in_game = w->received.size();
    net.run(20);
    const test::client_frame* last = admin->core.frames().latest();
    ASSERT_NE(last, nullptr);
    const int32_t last_before_end = last->number;
    net.server.print(2, "final score: red 3, blue 2\n");
    net.server.change_level("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(
        net.run_until([&] { return inproc_net::in_game_on(*admin, "maps/e2e_second.bsp"); }, 400));
    EXPECT_EQ(first_holding(*w, "final score"), -1) << "four seconds have not passed yet";
    ASSERT_TRUE(net.run_until(
        [&] { return net.slot_of(*w) != 0 && !is_spectator(net.px.slot(net.slot_of(*w))); }, 400))
        << "the level's end sends the spectator back to the lobby";
    const long score = first_holding(*w, "final score");
    const long reconnect = first_holding(*w, "reconnect", in_game);
    ASSERT_NE(score, -1) << "the level's last print reached the spectator";
    ASSERT_NE(reconnect, -1);
    EXPECT_LE(score, reconnect);
    ASSERT_EQ(w->all_frames.count(last_before_end), 1u);
    EXPECT_EQ(test::compare_frames(admin->all_frames.at(last_before_end),
                                   w->all_frames.at(last_before_end), true),
              "");
}

TEST(SecondsDelay, AFollowingSpectatorGoesOnToTheNextLevelAfterTheDelay) {
    inproc_net net(seconds(3));
    net.px.settings.follow_map_changes = true;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    const size_t in_game = w->received.size();
    net.run(10);
    net.server.print(2, "final score: red 1, blue 4\n");
    net.server.change_level("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(
        net.run_until([&] { return inproc_net::in_game_on(*admin, "maps/e2e_second.bsp"); }, 400));
    const int admin_there = net.steps;
    ASSERT_TRUE(
        net.run_until([&] { return inproc_net::in_game_on(*w, "maps/e2e_second.bsp"); }, 400));
    EXPECT_GE(net.steps - admin_there, 50) << "not before the delay has passed";
    const long score = first_holding(*w, "final score", in_game);
    ASSERT_NE(score, -1) << "the level's last print reached the spectator";
    EXPECT_LE(score, first_holding(*w, "changing", in_game));
    net.run(40);
    const test::client_frame* f = w->core.frames().latest();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->valid);
    EXPECT_EQ(test::compare_frames(admin->all_frames.at(f->number), *f, true), "");
}

}  // namespace
}  // namespace varrow
