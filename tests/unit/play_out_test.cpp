// When the player leaves, its spectators see the rest of its game first: the delay ring plays out
// to them at the pace its datagrams came, and only then do they go back to the lobby; judged with
// the stock client's models.
#include <gtest/gtest.h>

#include <string>

#include "support/client_frames.hpp"
#include "support/inproc_net.hpp"

namespace varrow {
namespace {

using test::client_core;
using test::compare_frames;
using test::inproc_net;

TEST(PlayOut, SpectatorsSeeTheLastOfTheGameBeforeTheLobby) {
    inproc_net net;
    net.clock_runs = true;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(net.run_until(
        [&] { return inproc_net::latest_whole(*w) >= test::first_game_frame + 40; }, 1000));
    // The spectator trails the player by the ring.
    const int32_t players_last = inproc_net::latest_whole(*admin);
    EXPECT_LT(inproc_net::latest_whole(*w), players_last - 10);
    const size_t events = net.t.events.size();

    net.type(*admin, "disconnect");
    const auto in_lobby = [&] {
        return w->core.state() == client_core::phase::active &&
               w->core.frames().server().game_dir == net.px.settings.lobby_game_dir;
    };
    ASSERT_TRUE(net.run_until(in_lobby, 1000)) << "the spectator did not go back to the lobby";
    // Every frame the player had before it left reached the spectator, and they are the player's
    // (the lobby's frames are numbered far below the game's).
    ASSERT_FALSE(w->all_frames.empty());
    EXPECT_GE(w->all_frames.rbegin()->first, players_last);
    int compared = 0;
    for (const auto& [number, mine] : w->all_frames) {
        if (number <= players_last - 15 || number > players_last) continue;
        EXPECT_TRUE(mine.valid) << "frame " << number;
        const auto theirs = admin->all_frames.find(number);
        ASSERT_NE(theirs, admin->all_frames.end()) << "frame " << number;
        EXPECT_EQ(compare_frames(theirs->second, mine, true), "") << "frame " << number;
        ++compared;
    }
    EXPECT_EQ(compared, 15);
    int logged = 0;
    for (size_t i = events; i < net.t.events.size(); ++i)
        logged += net.t.events[i].find("\"watcher\" goes back to the lobby (the player left)") !=
                  std::string::npos;
    EXPECT_EQ(logged, 1);
    EXPECT_NE(w->core.menu().find("Spectate"), std::string::npos);
}

// While the ring plays out, the game is over for a newcomer: Spectate says so.
TEST(PlayOut, ALobbyClientCannotStartWatchingAGameThatIsEnding) {
    inproc_net net;
    net.clock_runs = true;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    ASSERT_NE(net.add_spectator("watcher", 90), nullptr);
    test::client_core_options o;
    o.name = "late";
    o.qport = 3300;
    inproc_net::peer& late = net.add_client(o);
    ASSERT_TRUE(net.reach_lobby(late));
    net.type(*admin, "disconnect");
    net.run(2);
    const int s = net.slot_of(late);
    ASSERT_NE(s, 0);
    // The admin's leaving sends the lobby client through a reconnect; back in the lobby, it asks.
    ASSERT_TRUE(net.run_until(
        [&] {
            return late.core.state() == client_core::phase::active &&
                   is_lobby_client(net.px.slot(s));
        },
        200));
    const size_t prints = late.core.frames().prints().size();
    net.type(late, "invuse");
    net.run(4);
    bool told = false;
    for (size_t i = prints; i < late.core.frames().prints().size(); ++i)
        told |= late.core.frames().prints()[i].find("There is no one available to spectate") !=
                std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_FALSE(is_spectator(net.px.slot(s)));
}

}  // namespace
}  // namespace varrow
