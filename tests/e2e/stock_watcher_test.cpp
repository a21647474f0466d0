// End-to-end tests of what a stock client sees as a spectator: the built proxy between the stock
// dedicated server and the stock client over loopback UDP, the admin (the scripted client, its
// moves taken by the stock server) playing through the proxy's lobby, and the stock client
// choosing Spectate in the lobby. What counts is what the stock client prints on its console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/loss_relay.hpp"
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

TEST(stock_spectator, a_stock_spectator_under_ten_percent_loss_gets_no_delta_frame_too_old) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_game g;
    SKIP_UNLESS_STARTED(g);
    ASSERT_TRUE(bring_admin_to_stock_server(g)) << g.proxy.output();

    loss_relay link(g.proxy.port(), 0.1, 2026);
    constexpr int timeout = 50;
    // "Delta frame too old" is a developer message of the stock client.
    stock_client watcher({std::to_string(link.port()),
                          spectate_then("sleep 15; quit"),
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

    const loss_counts lost = link.counts();
    std::printf("[          ] the link lost %d of %d datagrams to the proxy, %d of %d back\n",
                lost.up_lost, lost.up_lost + lost.up_passed, lost.down_lost,
                lost.down_lost + lost.down_passed);
    EXPECT_GT(lost.down_lost, 5) << "the spectator's link lost too little to tell";
    EXPECT_GT(lost.down_passed, 150) << "the spectator got too little of the game";
    const std::string watched = from_nth(console, first_map_loaded, 2);
    EXPECT_EQ(count_lines_with(watched, "Delta frame too old"), 0) << watched;
    EXPECT_EQ(count_lines_with(watched, "Delta from invalid frame"), 0) << watched;
    // What the stock client says when it reads a delta against the wrong frame's entities.
    EXPECT_EQ(count_lines_with(watched, "U_REMOVE: oldnum != newnum"), 0) << watched;
    EXPECT_EQ(count_lines_with(console, "ERROR"), 0) << console;
    EXPECT_TRUE(admin_moved(g.admin));
}

// The yaw a stock client drew, from each line its "viewpos" command printed ("position: X Y Z,
// angles: PITCH YAW ROLL"), in degrees.
std::vector<double> viewpos_yaws(const std::string& console) {
    std::vector<double> yaws;
    size_t at = 0;
    while ((at = console.find("position: ", at)) != std::string::npos) {
        int x = 0, y = 0, z = 0, pitch = 0, yaw = 0, roll = 0;
        if (std::sscanf(console.c_str() + at, "position: %d %d %d, angles: %d %d %d", &x, &y, &z,
                        &pitch, &yaw, &roll) == 6)
            yaws.push_back(yaw);
        ++at;
    }
    return yaws;
}

// The distance of two angles in degrees, 0 to 180.
double angle_apart(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// The player's yaws in its frames `from` to `to`, in degrees.
std::vector<double> player_yaws(const q2_client& a, int32_t from, int32_t to) {
    std::vector<double> yaws;
    for (const auto& [number, f] : a.frames().history())
        if (number >= from && number <= to && f.valid)
            yaws.push_back(f.player.view_angles[1] * 360.0 / 65536.0);
    return yaws;
}

TEST(stock_spectator, the_stock_spectator_s_camera_turns_with_the_player_not_with_its_own_keys) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_game g;
    SKIP_UNLESS_STARTED(g);
    if (g.admin_checksums_missing())
        GTEST_SKIP() << "no move checksum table: the stock server would not turn the player";
    ASSERT_TRUE(bring_admin_to_stock_server(g)) << g.proxy.output();
    q2_client& a = g.admin;

    // The player keeps turning; the spectator asks where it looks, holds its own turn key, and
    // asks again.
    constexpr int timeout = 40;
    stock_client watcher(
        {std::to_string(g.proxy.port()),
         spectate_then("sleep 4; cmd viewpos; keyhold Left 1; cmd viewpos; sleep 1; quit"),
         timeout,
         {"+set", "name", "watcher"},
         {}});
    // The player's latest frame at the moment each answer came.
    std::vector<int32_t> player_frame_at;
    ASSERT_TRUE(a.pump_until(
        [&] {
            const size_t answers = viewpos_yaws(watcher.console()).size();
            while (player_frame_at.size() < answers) player_frame_at.push_back(latest_frame(a));
            return watcher.finished();
        },
        std::chrono::seconds(timeout + 15)));
    const auto status = watcher.wait(1s);
    const std::string console = watcher.console();
    SKIP_UNLESS_CLIENT_RAN(watcher);
    ASSERT_TRUE(status && status->exited && status->code == 0)
        << "the stock client's actions did not complete\n"
        << console << watcher.driver_log();
    const auto drawn = viewpos_yaws(console);
    ASSERT_EQ(drawn.size(), 2u) << console;
    ASSERT_EQ(player_frame_at.size(), 2u);
    for (size_t i = 0; i < drawn.size(); ++i) {
        // The spectator draws a frame about a delay behind the player's latest; the player's yaws
        // in the frames around that one hold the yaw drawn.
        const auto yaws = player_yaws(a, player_frame_at[i] - short_delay - 20,
                                      player_frame_at[i] - short_delay + 15);
        ASSERT_FALSE(yaws.empty());
        double nearest = 180.0;
        for (const double y : yaws) nearest = std::min(nearest, angle_apart(y, drawn[i]));
        std::printf(
            "[          ] answer %zu: the spectator looked at yaw %.0f, the player from "
            "%.0f to %.0f\n",
            i + 1, drawn[i], yaws.front(), yaws.back());
        EXPECT_LE(nearest, 3.0) << "answer " << i + 1 << ": the spectator looked at yaw "
                                << drawn[i] << ", the player from " << yaws.front() << " to "
                                << yaws.back();
    }
}

}  // namespace
}  // namespace varrow::test
