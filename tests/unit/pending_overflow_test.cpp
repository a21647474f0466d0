// A spectator whose link stops draining what waits for it, judged with the stock client's models:
// the config strings its game changes meanwhile are more than may wait, and instead of going on
// without them the spectator is told why and to reconnect, and joins the game again with every
// config string as it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/pending.hpp"
#include "support/bytes.hpp"
#include "support/inproc_net.hpp"

namespace varrow {
namespace {

using test::client_core;
using test::holds_text;
using test::inproc_net;

TEST(PendingOverflow, ASpectatorThatFallsBehindStartsAfreshAndGetsEveryConfigString) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    const int ws = net.slot_of(*w);
    net.run(40);

    // Nothing reaches the spectator while its game changes a config string, a long one, again and
    // again: far more than may wait for it.
    w->drop = [](const std::vector<uint8_t>&) { return true; };
    constexpr int changes = 100;
    const std::string padding(300, 'x');
    std::string last;
    for (int i = 0; i < changes; ++i) {
        last = "skin" + std::to_string(i) + "\\" + padding;
        net.server.set_configstring(1313, last);
        net.run(2);
    }
    ASSERT_GT(changes * last.size(), max_pending_bytes);
    // The last change leaves the delay ring.
    net.run(2 * net.px.settings.delay + 20);
    const size_t mark = w->received.size();
    w->drop = nullptr;

    ASSERT_TRUE(net.run_until(
        [&] {
            const auto& cs = w->core.frames().configstrings();
            const auto it = cs.find(1313);
            return w->core.state() == client_core::phase::active && it != cs.end() &&
                   it->second == last;
        },
        600))
        << "the spectator never got the config string as it stands";
    EXPECT_TRUE(std::any_of(w->received.begin() + static_cast<std::ptrdiff_t>(mark),
                            w->received.end(),
                            [](const std::vector<uint8_t>& d) {
                                return holds_text(d, "Too much was waiting for you");
                            }))
        << "the spectator was not told why it reconnects";
    EXPECT_EQ(net.slot_of(*w), ws);
    EXPECT_TRUE(is_spectator(net.px.slot(ws)));
    EXPECT_NE(w->core.frames().server().game_dir, net.px.settings.lobby_game_dir)
        << "the spectator is back in the player's game, not the lobby";
    ASSERT_TRUE(net.run_until([&] { return w->core.frames().history().size() > 5; }, 200));
}

}  // namespace
}  // namespace varrow
