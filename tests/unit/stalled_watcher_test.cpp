// A spectator whose client keeps talking but takes nothing the proxy sends it: what waits for it
// stays bounded, the idle check frees its slot, and the player and the other spectators, lossy
// links included, go on as before; one whose connection is younger than a period is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/pending.hpp"
#include "support/client_frames.hpp"
#include "support/inproc_net.hpp"
#include "view/view_update.hpp"

namespace varrow {
namespace {

using test::inproc_net;

TEST(StalledSpectator, OneThatAcknowledgesNothingIsFreedAndTheOthersGoOn) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* deaf = net.add_spectator("deaf", 90);
    ASSERT_NE(deaf, nullptr);
    inproc_net::peer* lossy = net.add_spectator("lossy", 90, 7, 0.2);
    ASSERT_NE(lossy, nullptr);
    const int deaf_slot = net.slot_of(*deaf);
    const int lossy_slot = net.slot_of(*lossy);
    const int player = net.slot_of(*admin);

    // Its client still sends its moves, but nothing reaches it any more.
    deaf->drop = [](const std::vector<uint8_t>&) { return true; };
    // Its moves acknowledge the last datagram it took until the period begins.
    net.run(2);
    net.idle_check();
    for (int i = 0; i < 20; ++i) {
        net.server.print(2, "line " + std::to_string(i) + "\n");
        net.run(2);
    }
    const client_slot& d = net.px.slot(deaf_slot);
    EXPECT_TRUE(is_spectator(d)) << "not yet: one period has not passed";
    EXPECT_LE(d.reliable_buf.size(), max_pending_bytes);
    EXPECT_LT(d.chan.reliable.size(), 1400u);
    net.idle_check();
    EXPECT_EQ(net.slot_of(*deaf), 0) << "the idle check freed it";
    EXPECT_TRUE(is_free(net.px.slot(deaf_slot)));
    EXPECT_TRUE(net.t.logged("freed: it acknowledged nothing it was sent for a whole idle period"));

    EXPECT_EQ(net.slot_of(*lossy), lossy_slot) << "a lossy spectator still takes some";
    EXPECT_TRUE(is_spectator(net.px.slot(lossy_slot)));
    EXPECT_TRUE(is_player(net.px.slot(player)));
    const int32_t before =
        lossy->core.frames().latest() ? lossy->core.frames().latest()->number : 0;
    net.run(40);
    net.idle_check();
    EXPECT_EQ(net.slot_of(*lossy), lossy_slot);
    const test::client_frame* f = lossy->core.frames().latest();
    ASSERT_NE(f, nullptr);
    EXPECT_GT(f->number, before + 10) << "its game goes on";
    int compared = 0;
    for (const auto& [number, mine] : lossy->all_frames) {
        if (number <= before || !mine.valid) continue;
        EXPECT_EQ(test::compare_frames(admin->all_frames.at(number), mine, true), "")
            << "frame " << number;
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

bool is_client_connect(const std::vector<uint8_t>& d) {
    const std::string text(d.begin(), d.end());
    return text.starts_with("\xff\xff\xff\xff") && text.find("client_connect") == 4;
}

// A spectator that comes back from its Spectate reconnect has not yet acknowledged anything on
// its new connection when an idle check comes a moment later: it has had no whole period, and
// the check keeps it.
TEST(StalledSpectator, OneJustBackFromItsReconnectIsKept) {
    inproc_net net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    const int player = net.slot_of(*admin);
    ASSERT_TRUE(net.run_until(
        [&] {
            const client_slot& a = net.px.slot(player);
            return a.ring_count > net.px.settings.delay && a.view && view_holds_level(*a.view);
        },
        2000));
    test::client_core_options o;
    o.name = "late";
    o.qport = 3001;
    inproc_net::peer& w = net.add_client(o);
    ASSERT_TRUE(net.reach_lobby(w));
    // It chooses Spectate and reconnects; its first words on the new connection are held up.
    w.drop = [&](const std::vector<uint8_t>& d) {
        if (is_client_connect(d)) w.silent = true;
        return false;
    };
    net.type(w, "invuse");
    ASSERT_TRUE(net.run_until([&] { return w.silent; }, 100)) << "no client_connect";
    const int slot = net.slot_of(w);
    ASSERT_NE(slot, 0);
    net.idle_check();
    EXPECT_EQ(net.slot_of(w), slot) << "freed before a whole period";
    EXPECT_FALSE(net.t.logged("freed"));

    // Its words come through again: its join completes and its frames are the player's.
    w.drop = nullptr;
    w.silent = false;
    ASSERT_TRUE(net.run_until(
        [&] {
            return net.slot_of(w) != 0 && in_watched_game(net.px.slot(net.slot_of(w))) &&
                   w.core.frames().latest() != nullptr;
        },
        400));
    net.run(20);
    net.idle_check();
    EXPECT_EQ(net.slot_of(w), slot);
    int compared = 0;
    for (const auto& [number, mine] : w.all_frames) {
        if (number < test::first_game_frame) continue;
        EXPECT_EQ(test::compare_frames(admin->all_frames.at(number), mine, true), "")
            << "frame " << number;
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

}  // namespace
}  // namespace varrow
