// End-to-end tests of the built proxy's console: the event log on stdout, each line timestamped
// and there while the proxy still runs, and the answers to a server list's info and a ping.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "support/hex.hpp"
#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

const std::string timestamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ";

// Whether stdout holds a whole line that is a timestamp and then matches `event`.
bool logged(const std::string& out, const std::string& event) {
    return std::regex_search(out, std::regex("(^|\n)" + timestamp + event + "\n"));
}

// Waits (pumping the clients) until stdout holds the event; the proxy is not stopped, so the
// line is there only when it was flushed as it happened.
testing::AssertionResult logged_while_running(relay_game& g,
                                              std::initializer_list<q2_client*> clients,
                                              const std::string& event) {
    const bool seen = pump_all(
        clients, [&] { return logged(g.proxy.process().stdout_text(), event); }, 3s);
    if (seen) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no line for " << event << "\n" << g.proxy.output();
}

TEST(event_log, the_console_follows_the_player_and_a_spectator) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client w(g.proxy.port(), options_for("watcher"));
    ASSERT_TRUE(join_lobby(w));
    ASSERT_TRUE(spectate(g, w));
    q2_client& a = g.admin;
    const std::string server = "127\\.0\\.0\\.1:" + std::to_string(g.server.port());
    EXPECT_TRUE(
        logged_while_running(g, {&a, &w}, "slot 1: \"admin\" connected from 127\\.0\\.0\\.1:\\d+"));
    EXPECT_TRUE(logged_while_running(g, {&a, &w}, "slot 1: \"admin\" entered the lobby"));
    EXPECT_TRUE(logged_while_running(g, {&a, &w}, "slot 1: \"admin\" is the player on " + server));
    EXPECT_TRUE(logged_while_running(g, {&a, &w},
                                     "slot 2: \"watcher\" connected from 127\\.0\\.0\\.1:\\d+"));
    EXPECT_TRUE(logged_while_running(g, {&a, &w}, "slot 2: \"watcher\" entered the lobby"));
    EXPECT_TRUE(
        logged_while_running(g, {&a, &w}, "slot 2: \"watcher\" watches \"admin\" \\(slot 1\\)"));

    udp_peer console;
    console.send_to(g.proxy.port(), connectionless("rcon not-the-password boot 2"));
    const auto refused = console.receive(2s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(text_of(refused->bytes), "\xFF\xFF\xFF\xFFprint\nBad rcon_password.\n");
    EXPECT_TRUE(logged_while_running(
        g, {&a, &w},
        "rcon from 127\\.0\\.0\\.1:" + std::to_string(console.port()) + ": wrong rcon password"));

    // The spectator leaves; a spectator's slot is freed at once.
    w.quit();
    EXPECT_TRUE(logged_while_running(
        g, {&a},
        "slot 2: \"watcher\" disconnected \\(127\\.0\\.0\\.1:" + std::to_string(w.port()) + "\\)"));

    const auto stopped = g.proxy.process().stop(SIGTERM);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->exited && stopped->code == 0) << g.proxy.output();
    const std::string out = g.proxy.process().stdout_text();
    EXPECT_EQ(out.find(admin_password), std::string::npos) << "a password in the log:\n" << out;
    EXPECT_EQ(out.find("not-the-password"), std::string::npos) << out;
}

TEST(event_log, a_server_list_and_a_ping_get_their_answers) {
    relay_game g(short_delay);
    ASSERT_TRUE(g.proxy.started()) << g.proxy.output();
    q2_client c(g.proxy.port(), options_for("lister"));
    ASSERT_TRUE(join_lobby(c));
    udp_peer browser;
    browser.send_to(g.proxy.port(), connectionless("info 34"));
    const auto info = browser.receive(2s);
    ASSERT_TRUE(info);
    EXPECT_TRUE(std::regex_match(text_of(info->bytes),
                                 std::regex("\xFF\xFF\xFF\xFFinfo\nVarrow [^\n]* \\(beta\\) 0\\.6 +"
                                            "q2dm1  1/ 8\n")))
        << to_hex(info->bytes);
    browser.send_to(g.proxy.port(), connectionless("ping"));
    const auto ack = browser.receive(2s);
    ASSERT_TRUE(ack);
    EXPECT_EQ(text_of(ack->bytes),
              "\xFF\xFF\xFF\xFF"
              "ack");
}

}  // namespace
}  // namespace varrow::test
