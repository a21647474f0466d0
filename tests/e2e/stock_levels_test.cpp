// End-to-end tests of a stock client across the levels of the player's game: the built proxy
// between the stock dedicated server and the stock client over loopback UDP, the admin (the
// scripted client) playing through the proxy's lobby. The stock server changes its level or
// restarts while a stock client spectates, with and without following; and a demo the proxy
// recorded plays in the stock client. What counts is what the stock client prints on its console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/demo_reader.hpp"
#include "support/stock_game.hpp"

namespace varrow::test {
namespace {

// Whether the admin's client was told to reconnect (the Reconnect message) since packet `from`.
bool got_reconnect_message(const q2_client& c, size_t from) {
    for (size_t i = from; i < c.received().size(); ++i)
        for (const auto& m : c.received()[i].messages)
            if (m.type == svc::reconnect) return true;
    return false;
}

constexpr int watch_timeout = 50;

// The stock client's actions: it spectates the admin, and quits after some seconds in its game.
stock_client_options watcher_options(const stock_game& g) {
    return {std::to_string(g.proxy.port()),
            spectate_then("sleep 14; quit"),
            watch_timeout,
            {"+set", "name", "watcher"},
            {}};
}

// While the stock client watches the admin's game, the stock server runs `command` (rcon): a
// restart (`map`), after which the admin's client starts over with a new handshake as a stock
// client does, or a level change (`gamemap`), after which it asks for the next level on its
// connection. Then the admin plays on until the stock client's run has ended.
testing::AssertionResult watch_a_server_change(stock_game& g, stock_client& watcher,
                                               const std::string& command, bool restart) {
    q2_client& a = g.admin;
    const auto in_game = [&] {
        return watcher.finished() || count_lines_with(watcher.console(), first_map_loaded) >= 2;
    };
    if (!a.pump_until(in_game, std::chrono::seconds(watch_timeout)) || watcher.finished())
        return testing::AssertionFailure() << "the stock client never entered the admin's game";
    // The spectator watches for a while; then the server changes.
    a.pump_until([] { return false; }, 3s);
    const size_t mark = a.received().size();
    if (!g.server.rcon(rcon_password, command))
        return testing::AssertionFailure() << "no answer to rcon\n" << g.server.console();
    if (restart) {
        if (!a.pump_until([&] { return got_reconnect_message(a, mark); }, 10s))
            return testing::AssertionFailure() << "no restart\n" << g.server.console();
        if (!a.handshake()) return testing::AssertionFailure() << "the admin's new handshake";
        if (!a.join(8s)) return testing::AssertionFailure() << "the admin's join of the next level";
    } else {
        if (!a.pump_until([&] { return got_stufftext_since(a, mark, with_nul("reconnect\n")); },
                          10s))
            return testing::AssertionFailure() << "no level change\n" << g.server.console();
        if (!a.reconnect(8s))
            return testing::AssertionFailure() << "the admin's join of the next level";
    }
    if (!play_until_client_ends(a, watcher, watch_timeout))
        return testing::AssertionFailure() << "the stock client's run did not end";
    const auto status = watcher.wait(1s);
    if (!(status && status->exited && status->code == 0))
        return testing::AssertionFailure()
               << "the stock client's actions did not complete\n"
               << watcher.console() << watcher.driver_log() << g.proxy.output();
    return testing::AssertionSuccess();
}

// What the stock client printed from the admin's game on, and whether it was an error.
void expect_no_refusal(const std::string& after) {
    EXPECT_EQ(count_lines_with(after, "Local map version differs from server"), 0) << after;
    EXPECT_EQ(count_lines_with(after, "ERROR"), 0) << after;
}

// Back in the lobby: its banner a second time, its map loaded again, and still there.
void expect_back_in_the_lobby(const std::string& console, const std::string& proxy_output) {
    const std::string back = from_nth(console, lobby_banner, 2);
    EXPECT_NE(back, "") << "the spectator never came back to the lobby\n" << console;
    EXPECT_GE(count_lines_with(back, first_map_loaded), 1) << back;
    EXPECT_EQ(count_lines_with(back, "Disconnected"), 0) << back;
    EXPECT_NE(proxy_output.find("\"watcher\" goes back to the lobby"), std::string::npos)
        << proxy_output;
}

TEST(stock_levels, a_server_restart_sends_the_stock_spectator_back_to_the_lobby) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_game g;
    SKIP_UNLESS_STARTED(g);
    ASSERT_TRUE(bring_admin_to_stock_server(g)) << g.proxy.output();
    stock_client watcher(watcher_options(g));
    const auto watched = watch_a_server_change(g, watcher, "map q2dm2", true);
    SKIP_UNLESS_CLIENT_RAN(watcher);
    ASSERT_TRUE(watched);
    const std::string console = watcher.console();
    expect_no_refusal(from_nth(console, first_map_loaded, 2));
    expect_back_in_the_lobby(console, g.proxy.output());
}

TEST(stock_levels, a_level_change_sends_the_stock_spectator_back_to_the_lobby) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_game g;
    SKIP_UNLESS_STARTED(g);
    ASSERT_TRUE(bring_admin_to_stock_server(g)) << g.proxy.output();
    stock_client watcher(watcher_options(g));
    const auto watched = watch_a_server_change(g, watcher, "gamemap q2dm2", false);
    SKIP_UNLESS_CLIENT_RAN(watcher);
    ASSERT_TRUE(watched);
    const std::string console = watcher.console();
    expect_no_refusal(from_nth(console, first_map_loaded, 2));
    expect_back_in_the_lobby(console, g.proxy.output());
}

TEST(stock_levels, following_a_restart_the_stock_spectator_watches_the_next_level) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_game g({"--follow-map-changes"});
    SKIP_UNLESS_STARTED(g);
    ASSERT_TRUE(bring_admin_to_stock_server(g)) << g.proxy.output();
    stock_client watcher(watcher_options(g));
    const auto watched = watch_a_server_change(g, watcher, "map q2dm2", true);
    SKIP_UNLESS_CLIENT_RAN(watcher);
    ASSERT_TRUE(watched);
    const std::string console = watcher.console();
    const std::string after = from_nth(console, first_map_loaded, 2);
    expect_no_refusal(after);
    // The next level's name and map, and never the lobby again.
    EXPECT_NE(after.find("Rig room two"), std::string::npos) << after;
    EXPECT_GE(count_lines_with(after, "Map: q2dm2"), 1) << after;
    EXPECT_EQ(count_lines_with(console, lobby_banner), 1) << console;
    EXPECT_NE(g.proxy.output().find("\"watcher\" stays for the player's next level"),
              std::string::npos)
        << g.proxy.output();
}

TEST(stock_levels, a_demo_the_proxy_recorded_plays_in_the_stock_client) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_game g({"--record", "demos"});
    SKIP_UNLESS_STARTED(g);
    ASSERT_TRUE(bring_admin_to_stock_server(g)) << g.proxy.output();
    q2_client& a = g.admin;
    // Well past the ring, so that the file holds some seconds of the game.
    ASSERT_TRUE(a.pump_until([&] { return a.frames().history().size() > short_delay + 60u; }, 15s));
    const auto status = g.proxy.process().stop(SIGTERM);
    ASSERT_TRUE(status && status->exited && status->code == 0) << g.proxy.output();
    const auto files = demo_files(g.proxy.process().work_dir() / "demos");
    ASSERT_EQ(files.size(), 1u) << g.proxy.output();
    const demo_content demo = read_demo(files[0]);
    size_t largest = 0;
    for (const auto& block : demo.blocks) largest = std::max(largest, block.size());
    std::printf("[          ] %zu blocks, the largest %zu bytes, in %s\n", demo.blocks.size(),
                largest, files[0].filename().c_str());

    expect_demo_plays_in_stock_client(files[0]);
}

}  // namespace
}  // namespace varrow::test
