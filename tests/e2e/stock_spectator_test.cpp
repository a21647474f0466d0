// End-to-end tests of what a stock client sees as a spectator: the built proxy
// between the stock dedicated server and the stock client over loopback UDP,
// the admin (the scripted client, its moves taken by the stock server) playing
// through the proxy's lobby, and the stock client choosing Spectate in the
// lobby. What counts is what the stock client prints on its console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/stock_game.hpp"

namespace varrow::test {
namespace {

TEST(stock_spectator, a_stock_spectator_without_loss_watches_the_player_s_game) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_game g;
    SKIP_UNLESS_STARTED(g);
    ASSERT_TRUE(bring_admin_to_stock_server(g)) << g.proxy.output();

    constexpr int timeout = 40;
    stock_client watcher({std::to_string(g.proxy.port()),
                          spectate_then("sleep 6; quit"),
                          timeout,
                          {"+set", "name", "watcher", "+set", "developer", "1"},
                          {}});
    ASSERT_TRUE(play_until_client_ends(g.admin, watcher, timeout));
    const auto status = watcher.wait(1s);
    const std::string console = watcher.console();
    SKIP_UNLESS_CLIENT_RAN(watcher);
    ASSERT_TRUE(status && status->exited && status->code == 0)
        << "the stock client's actions did not complete\n"
        << console << watcher.driver_log() << g.proxy.output();
    // The stock server's level, its name and then its map.
    const std::string watched = from_nth(console, "Attempting to Spectate", 1);
    EXPECT_NE(watched.find("Rig room one"), std::string::npos) << console;
    EXPECT_NE(watched.find(first_map_loaded), std::string::npos) << console;
    EXPECT_EQ(count_lines_with(watched, "Delta frame too old"), 0) << watched;
    EXPECT_EQ(count_lines_with(watched, "Delta from invalid frame"), 0) << watched;
    EXPECT_EQ(count_lines_with(console, "ERROR"), 0) << console;
    EXPECT_NE(g.proxy.output().find("\"watcher\" watches \"admin\""), std::string::npos)
        << g.proxy.output();
    EXPECT_TRUE(admin_moved(g.admin));
}

}  // namespace
}  // namespace varrow::test
