// The proxy's own connections under loss, judged with the stock client's channel model: with a
// fifth of the datagrams lost each way, the lobby join completes, every menu key lands, chat comes
// exactly once, Spectate and the spectator's join complete with a whole world, a map change's
// reconnect reaches every spectator, and the speclist arrives. Each case runs over several seeds
// and prints how long (in simulated time) it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/client_frames.hpp"
#include "support/inproc_net.hpp"
#include "support/lobby_view.hpp"

namespace varrow {
namespace {

using test::client_core;
using test::client_core_options;
using test::cursor_y;
using test::inproc_net;

constexpr double loss = 0.2;
const uint64_t seeds[] = {1, 7, 42, 1234, 99991};
constexpr int step_ms = 50;

class LossyChannel : public testing::TestWithParam<uint64_t> {};

client_core_options named(const std::string& name, uint16_t qport) {
    client_core_options o;
    o.name = name;
    o.qport = qport;
    return o;
}

void report(const char* what, uint64_t seed, int steps) {
    std::printf("[          ] seed %llu: %s after %d ms\n", static_cast<unsigned long long>(seed),
                what, steps * step_ms);
}

int count_of(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST_P(LossyChannel, TheLobbyJoinCompletesAndEveryMenuKeyLands) {
    const uint64_t seed = GetParam();
    inproc_net net;
    inproc_net::peer& a = net.add_client(named("alice", 1001), seed, loss);
    ASSERT_TRUE(net.reach_lobby(a, 4000)) << "the join did not complete";
    report("the lobby join completed", seed, net.steps);
    EXPECT_EQ(cursor_y(a.core.menu()), 52) << "the cursor opens on Spectate";

    // Down twice wraps to Admin Game; up once comes back to Quit... each key redraws the menu.
    const int before = net.steps;
    for (const char* key : {"invnext", "invnext", "invprev", "invnext", "invnext"})
        net.type(a, key);
    // Spectate (52) -> Quit (62) -> Admin Game (42) -> Quit (62) -> Admin Game (42) -> Spectate
    // (52)
    ASSERT_TRUE(net.run_until(
        [&] {
            return !a.core.channel().reliable_pending() &&
                   net.px.slot(net.slot_of(a)).reliable_buf.size() == 0 &&
                   net.px.slot(net.slot_of(a)).chan.reliable.empty();
        },
        4000));
    report("five menu keys landed", seed, net.steps - before);
    // With nothing left to deliver, the client's last redraw is the menu as the proxy holds it.
    EXPECT_EQ(cursor_y(a.core.menu()), 52) << "every key taken once";
}

TEST_P(LossyChannel, ChatArrivesExactlyOnce) {
    const uint64_t seed = GetParam();
    inproc_net net;
    inproc_net::peer& a = net.add_client(named("alice", 1001), seed, loss);
    inproc_net::peer& b = net.add_client(named("bob", 1002), seed + 1, loss);
    ASSERT_TRUE(net.reach_lobby(a, 4000));
    ASSERT_TRUE(net.reach_lobby(b, 4000));
    const int before = net.steps;
    net.type(a, "say hello there");
    net.type(a, "say second line");
    const std::string first = "[alice: hello there]\n";
    const std::string second = "[alice: second line]\n";
    ASSERT_TRUE(
        net.run_until([&] { return count_of(b.core.frames().prints(), second) >= 1; }, 4000));
    report("two chat lines arrived", seed, net.steps - before);
    net.run(200);
    EXPECT_EQ(count_of(b.core.frames().prints(), first), 1);
    EXPECT_EQ(count_of(b.core.frames().prints(), second), 1);
    EXPECT_EQ(count_of(a.core.frames().prints(), first), 1) << "the speaker hears itself once too";
    const auto& prints = b.core.frames().prints();
    EXPECT_LT(std::find(prints.begin(), prints.end(), first),
              std::find(prints.begin(), prints.end(), second))
        << "in order";
}

TEST_P(LossyChannel, SpectateTheReconnectAndTheJoinCompleteWithAWholeWorld) {
    const uint64_t seed = GetParam();
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    const int before = net.steps;
    inproc_net::peer* w = net.add_spectator("watcher", 100, seed, loss);
    ASSERT_NE(w, nullptr) << "Spectate, the reconnect or the join did not complete";
    report("the spectator joined", seed, net.steps - before);
    ASSERT_TRUE(net.run_until(
        [&] { return w->core.frames().latest() && w->core.frames().latest()->valid; }, 400));
    report("its world was whole", seed, net.steps - before);
    net.run(200);

    // Under loss some frames go missing or arrive as deltas of a lost one; every whole frame is
    // the player's, and complete frames keep repairing it.
    int whole = 0;
    for (const auto& [number, mine] : w->all_frames) {
        if (number < test::first_game_frame || !mine.valid) continue;
        const auto theirs = admin->all_frames.find(number);
        ASSERT_NE(theirs, admin->all_frames.end());
        EXPECT_EQ(test::compare_frames(theirs->second, mine, true), "") << "frame " << number;
        ++whole;
    }
    EXPECT_GE(whole, 50);
    ASSERT_NE(w->core.frames().latest(), nullptr);
}

TEST_P(LossyChannel, AMapChangesReconnectReachesEverySpectatorAndTheSpeclistArrives) {
    const uint64_t seed = GetParam();
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w1 = net.add_spectator("one", 90, seed, loss);
    inproc_net::peer* w2 = net.add_spectator("two", 95, seed * 3 + 1, loss);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);

    int before = net.steps;
    net.type(*w1, "speclist");
    ASSERT_TRUE(net.run_until(
        [&] {
            for (const auto& p : w1->core.frames().prints())
                if (p.find("two") != std::string::npos && p.find("one") != std::string::npos)
                    return true;
            return false;
        },
        4000))
        << "the speclist did not arrive";
    report("the speclist arrived", seed, net.steps - before);

    before = net.steps;
    net.server.change_level("Second Arena", "maps/e2e_second.bsp");
    const auto back_in_lobby = [&](inproc_net::peer& w) {
        const int s = net.slot_of(w);
        return s != 0 && !is_spectator(net.px.slot(s)) &&
               count_of(w.core.lines_run(), "reconnect") >= 1 &&
               w.core.state() == client_core::phase::active && !w.core.menu().empty();
    };
    ASSERT_TRUE(net.run_until([&] { return back_in_lobby(*w1) && back_in_lobby(*w2); }, 6000))
        << "a spectator missed the reconnect";
    report("both spectators were back in the lobby", seed, net.steps - before);
}

TEST_P(LossyChannel, TheAdminBecomesThePlayerThroughTheMenuAndTheReconnect) {
    const uint64_t seed = GetParam();
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in(seed, loss);
    ASSERT_NE(admin, nullptr) << "the admin is not in the game";
    report("the admin was in the game", seed, net.steps);
    EXPECT_TRUE(net.server.in_game());
}

// The "reconnect" that takes the admin from the lobby to its game server comes on the lobby
// connection; the slot is already the player's, and the block is still sent again when lost.
TEST(LossyChannelOnce, AReconnectLostOnItsWayToTheAdminIsSentAgain) {
    inproc_net net;
    client_core_options o = named("admin", 2001);
    o.password = net.px.settings.admin_password;
    inproc_net::peer& a = net.add_client(o);
    ASSERT_TRUE(net.reach_lobby(a));
    const std::string reconnect = "reconnect\n";
    int dropped = 0;
    a.drop = [&](const std::vector<uint8_t>& d) {
        if (dropped > 0 ||
            std::search(d.begin(), d.end(), reconnect.begin(), reconnect.end()) == d.end())
            return false;
        ++dropped;
        return true;
    };
    // Up to Admin Game, in, and the first server.
    net.type(a, "invprev");
    net.type(a, "invuse");
    net.type(a, "invuse");
    EXPECT_TRUE(net.run_until(
        [&] { return net.server.in_game() && a.core.state() == client_core::phase::active; }, 600));
    EXPECT_EQ(dropped, 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyChannel, testing::ValuesIn(seeds),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

}  // namespace
}  // namespace varrow
