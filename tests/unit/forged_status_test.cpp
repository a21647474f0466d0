// Connectionless datagrams forged with the player's address, through the client entry point with
// the scripted game server and clients: once the player is connected none of them goes to its
// game server, and nothing connectionless from the server takes a frame's place in the delay
// ring, so the spectators' delay holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/inproc_net.hpp"
#include "support/scripted_client.hpp"

namespace varrow::test {
namespace {

constexpr int delay = 50;

// The server frames a spectator trails the game by: the server's latest frame less the
// spectator's.
int32_t lag_in_frames(const inproc_net& net, const inproc_net::peer& w) {
    const client_frame* latest = w.core.frames().latest();
    return latest ? net.server.frame_number() - latest->number : -1;
}

size_t connectionless_upstream(const inproc_net& net, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < net.t.server.sent.size(); ++i) {
        const auto& b = net.t.server.sent[i].bytes;
        n += b.size() >= 4 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
    }
    return n;
}

// "status" forged with the player's address, 30 a second, used to reach the game server; each
// answer took a place in the ring of 50, and the spectators' lag fell from 4.9 s to 1.2 s.
TEST(ForgedStatus, ForgedStatusFromThePlayersAddressLeavesTheDelayWhole) {
    inproc_settings settings;
    settings.delay = delay;
    inproc_net net(settings);
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    net.run(40);
    const int32_t lag_before = lag_in_frames(net, *w);
    ASSERT_EQ(lag_before, delay - 1);

    const size_t upstream_mark = net.t.server.sent.size();
    // A step is 50 ms: three forged datagrams every two steps.
    for (int step = 0; step < 400; ++step) {
        for (int i = 0; i < (step % 2 == 0 ? 1 : 2); ++i)
            net.forge(*admin, connectionless("status\n"));
        net.step();
    }
    const int32_t lag_after = lag_in_frames(net, *w);
    EXPECT_EQ(connectionless_upstream(net, upstream_mark), 0u);
    EXPECT_EQ(lag_after, delay - 1);
    std::printf(
        "spectator's lag: %d frames (%.1f s) before the forged status, %d (%.1f s) after "
        "600 of them at 30 a second\n",
        lag_before, lag_before / 10.0, lag_after, lag_after / 10.0);
}

// The same with the server's connectionless answers to a forged handshake: getchallenge and a
// connect with a guessed challenge go on to the server (the player's client may start a handshake
// of its own), but its "challenge" and "Bad challenge" answers take no place in the ring.
TEST(ForgedStatus, ForgedHandshakeAnswersTakeNoPlaceInTheRing) {
    inproc_settings settings;
    settings.delay = delay;
    inproc_net net(settings);
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    net.run(40);
    for (int step = 0; step < 400; ++step) {
        net.forge(*admin, connectionless(step % 2 ? "getchallenge\n"
                                                  : "connect 34 2001 1234 \"\\name\\x\"\n"));
        net.step();
    }
    EXPECT_EQ(lag_in_frames(net, *w), delay - 1);
    EXPECT_EQ(admin->core.state(), client_core::phase::active) << "the player plays on";
}

}  // namespace
}  // namespace varrow::test
