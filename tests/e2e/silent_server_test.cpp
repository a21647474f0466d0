// End-to-end test of a game server that falls silent under a watched game: the built proxy tells
// the spectator in a centre print within a few seconds, again while the silence lasts, and sends
// it back to the lobby once the server has been silent for a whole idle period.
#include <gtest/gtest.h>

#include <string>

#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

int centerprints_since(const q2_client& c, size_t from, const std::string& part) {
    int n = 0;
    for (size_t i = from; i < c.received().size(); ++i)
        for (const auto& m : c.received()[i].messages)
            if (m.type == svc::centerprint && m.text.find(part) != std::string::npos) ++n;
    return n;
}

TEST(silent_server, the_spectator_is_told_and_then_sent_to_the_lobby) {
    proxy_setup setup;
    setup.arguments = {"--idle-interval-ms", "6000"};
    relay_game g(short_delay, {}, setup);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w(g.proxy.port(), options_for("watcher", 95));
    ASSERT_TRUE(join_lobby(w));
    ASSERT_TRUE(spectate(g, w));
    ASSERT_TRUE(pump_all(
        {&a, &w}, [&] { return count_frames(w, stream_start(w)) > 10; }, 10s));
    const size_t mark = w.received().size();
    const std::string told = "No word from the game server";
    EXPECT_EQ(centerprints_since(w, 0, told), 0) << "told while the server was sending";

    g.server.hold_frames(true);
    ASSERT_TRUE(pump_all(
        {&a, &w}, [&] { return centerprints_since(w, mark, told) >= 2; }, 10s))
        << "the spectator was not told of the silence, and again while it lasted";
    ASSERT_TRUE(pump_all(
        {&a, &w}, [&] { return got_stufftext_since(w, mark, with_nul("reconnect\n")); }, 15s))
        << "the spectator was not sent back to the lobby";
    ASSERT_TRUE(w.reconnect(8s));
    EXPECT_EQ(w.server_data().game_dir, with_nul("e2elobby")) << "back in the lobby's level";
    EXPECT_NE(g.proxy.output().find("goes back to the lobby (its game server fell silent)"),
              std::string::npos)
        << g.proxy.output();
}

}  // namespace
}  // namespace varrow::test
