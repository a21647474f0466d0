// End-to-end test of the built proxy's goodbye when it is stopped: the player's client, a
// spectator and a lobby client each take a Print and a Disconnect as their channel accepts them,
// and the game server takes the player's "disconnect" and lets the player go.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

const std::string goodbye = "[Server: The proxy is shutting down.]\n";

// Reads what reaches the client (without sending anything, as the proxy is gone) until a packet
// its channel takes holds a Disconnect; whether one did, and whether the goodbye was printed.
struct told {
    bool disconnect = false;
    bool printed = false;
};
told read_goodbye(q2_client& c) {
    told t;
    for (int i = 0; i < 50 && !t.disconnect; ++i) {
        const auto p = c.receive(100ms);
        if (!p || p->dropped) continue;
        for (const auto& m : p->messages) {
            if (m.type == svc::disconnect) t.disconnect = true;
            if (m.type == svc::print && m.text == with_nul(goodbye)) t.printed = true;
        }
    }
    return t;
}

class shutdown_goodbye : public testing::TestWithParam<int> {};

TEST_P(shutdown_goodbye, every_client_is_told_and_the_game_server_lets_the_player_go) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w(g.proxy.port(), options_for("watcher", 95));
    ASSERT_TRUE(join_lobby(w));
    q2_client l(g.proxy.port(), options_for("lobbyist"));
    ASSERT_TRUE(join_lobby(l));
    ASSERT_TRUE(spectate(g, w));
    ASSERT_TRUE(pump_all(
        {&a, &w, &l}, [&] { return count_frames(w, stream_start(w)) > 10; }, 10s));
    ASSERT_TRUE(g.server.connected());

    const auto status = g.proxy.process().stop(GetParam());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << g.proxy.output();

    for (q2_client* c : {&a, &w, &l}) {
        SCOPED_TRACE(c->name());
        const told t = read_goodbye(*c);
        EXPECT_TRUE(t.disconnect) << "no Disconnect its channel takes";
        EXPECT_TRUE(t.printed);
    }
    EXPECT_TRUE(g.server.wait_until([&] { return !g.server.connected(); }, 3s))
        << "the game server still holds the player";
    const auto commands = g.server.commands();
    EXPECT_GE(std::count(commands.begin(), commands.end(), "disconnect"), 1);
}

INSTANTIATE_TEST_SUITE_P(signals, shutdown_goodbye, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("sigterm")
                                                          : std::string("sighup");
                         });

}  // namespace
}  // namespace varrow::test
