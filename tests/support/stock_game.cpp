// The real-program game of the end-to-end tests: the admin's road onto the stock server and the
// reading of a stock client's console.
#include "support/stock_game.hpp"

namespace varrow::test {

// Prepares the settings for the proxy and the admin's client, brings the admin through the lobby
// into the game, and builds and checks stock client runs. Set-up steps return gtest results, so a
// failure names the step that stopped. What a client did is judged from its console text, which
// from_nth cuts down to the part that matters.
config_values stock_config(int server_port) {
    config_values v = relay_config(server_port, short_delay);
    // The stock client changes its game folder to the lobby's; it has only baseq2.
    v.lobby_game_dir = "baseq2";
    return v;
}

client_options admin_options() {
    client_options o = options_for(admin_name, 90, admin_password);
    o.move_checksum_table = move_checksum_table();
    o.move_interval = 100ms;
    return o;
}

testing::AssertionResult bring_admin_to_stock_server(stock_game& g) {
    q2_client& a = g.admin;
    if (!g.proxy.started()) return testing::AssertionFailure() << g.proxy.output();
    if (auto chosen = choose_game_server(a, g.server.port()); !chosen) return chosen;
    if (!a.handshake()) return testing::AssertionFailure() << "no handshake with the stock server";
    if (!a.join(8s)) return testing::AssertionFailure() << "no join on the stock server";
    if (!a.pump_until([&] { return a.frames().history().size() > short_delay + 5u; }, 8s))
        return testing::AssertionFailure() << "the stock server's frames did not reach the admin";
    return testing::AssertionSuccess();
}

// Compares just the two ends of the history, so an admin that came back to its starting point
// counts as not moved.
testing::AssertionResult admin_moved(const q2_client& a) {
    const auto& history = a.frames().history();
    if (history.empty()) return testing::AssertionFailure() << "no frames";
    const auto first = history.begin()->second.player.origin;
    const auto last = history.rbegin()->second.player.origin;
    if (first == last)
        return testing::AssertionFailure() << "the admin never moved: the server ignored its moves";
    return testing::AssertionSuccess();
}

// Waits up to 15 seconds longer than the client's own timeout, 40 for a timeout of 25, so that the
// client's timeout can end the run first.
bool play_until_client_ends(q2_client& a, stock_client& c, int client_timeout_seconds) {
    return a.pump_until([&] { return c.finished(); },
                        std::chrono::seconds(client_timeout_seconds + 15));
}

// Searches on from one character past the last hit, so overlapping hits count. n must be at least
// 1: with 0 nothing is searched and substr throws on npos.
std::string from_nth(const std::string& text, const std::string& part, int n) {
    size_t at = std::string::npos;
    for (int i = 0; i < n; ++i) {
        at = text.find(part, at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return {};
    }
    return text.substr(at);
}

void expect_demo_plays_in_stock_client(const std::filesystem::path& file) {
    constexpr int timeout = 25;
    const std::string name = file.filename().string();
    stock_client viewer(
        {"none",
         "sleep 1; cmd demomap " + name + "; waitlog " + first_map_loaded + "; sleep 3; quit",
         timeout,
         {"+set", "name", "viewer"},
         {file}});
    const auto ended = viewer.wait(std::chrono::seconds(timeout + 15));
    const std::string console = viewer.console();
    SKIP_UNLESS_CLIENT_RAN(viewer);
    // Leaves out what the console said before the command, so an earlier map load does not count.
    // The check for an empty result is needed because the zero counts below would pass on empty
    // text.
    const std::string played = from_nth(console, "demomap " + name, 1);
    EXPECT_NE(played, "") << console;
    EXPECT_EQ(count_lines_with(played, "dumped unreliable"), 0) << played;
    EXPECT_GE(count_lines_with(played, first_map_loaded), 1) << "the demo's level never loaded\n"
                                                             << played;
    EXPECT_EQ(count_lines_with(played, "ERROR"), 0) << played;
    EXPECT_TRUE(ended && ended->exited && ended->code == 0)
        << "the stock client's actions did not complete\n"
        << viewer.driver_log();
}

// Waits for the second map load because the lobby's own map prints the same line first.
std::string spectate_then(const std::string& then) {
    return "waitlog " + lobby_banner + "; sleep 1; key Return; waitlog Attempting to Spectate " +
           admin_name + "; waitlogn 2 " + first_map_loaded + "; " + then;
}

}  // namespace varrow::test
