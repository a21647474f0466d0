// A slot's phase as its client's datagrams and the player's server datagrams move it: each step
// goes in through the proxy's entry points and the stored phase is read after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/slot.hpp"
#include "support/relay_fixture.hpp"
#include "support/scripted_client.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::client_packet;
using test::connectionless;
using test::string_command;

const std::string server_data_hex = "0c 22 00 00 00 d6 ac 7c 49 00 " + test::hex_text("baseq2\0"s) +
                                    " 01 00 " + test::hex_text("q2dm1\0"s);
// Frame 1 with no delta, an empty PlayerInfo and no entities.
const std::string first_frame_hex =
    "14 01 00 00 00 ff ff ff ff 00 00 11 00 00 00 00 00 00 12 00 00";

struct step {
    std::string what;
    std::function<void()> run;
    slot_phase expected;
};

void walk(const std::vector<step>& steps, const std::function<const client_slot&()>& slot) {
    for (const step& s : steps) {
        s.run();
        ASSERT_FALSE(testing::Test::HasFatalFailure()) << s.what;
        EXPECT_EQ(static_cast<int>(slot().phase), static_cast<int>(s.expected)) << s.what;
    }
}

// A spectator from its "connect" through the lobby, its Spectate reconnect, its join
// and a level change it follows, to its "disconnect".
TEST(SlotPhase, ASpectatorWalksFromConnectToFollowingAndBackToFree) {
    test::relay_session s{1};
    s.px.settings.follow_map_changes = true;
    s.connect_player();
    s.fill_ring();
    ASSERT_EQ(s.px.slot(test::relay_session::player).phase, slot_phase::player);
    uint32_t server_seq = 100;
    // A level of the player's game and its first frame, which leave the ring (of one) at once.
    const auto level = [&] {
        s.from_server(test::server_packet(server_seq++, 0, server_data_hex));
        s.from_server(test::server_packet(server_seq++, 0, first_frame_hex));
    };
    level();
    test::client_peer w{"10.0.0.2", 5002, 7, "\\fov\\110\\name\\watcher"};
    constexpr int slot = 2;
    const std::vector<step> steps = {
        {"nothing yet", [] {}, slot_phase::free},
        {"a getchallenge takes no slot",
         [&] { s.from_client(w, connectionless("getchallenge\n")); }, slot_phase::free},
        {"connect taken", [&] { ASSERT_EQ(s.connect_lobby(w), slot); }, slot_phase::lobby},
        {"Spectate chosen", [&] { s.send(w, string_command("invuse")); }, slot_phase::reconnecting},
        {"the reconnect's handshake", [&] { ASSERT_EQ(s.connect_lobby(w), slot); },
         slot_phase::lobby},
        {"its first packet on the new connection", [&] { s.send(w, {}); }, slot_phase::joining},
        {"new, the config strings and baselines, begin", [&] { s.run_join(w); },
         slot_phase::spectating},
        {"the player's level changes",
         [&] {
             s.from_server(test::server_packet(server_seq++, 0,
                                               "0b " + test::hex_text("changing\n"s + '\0')));
         },
         slot_phase::following},
        {"its new before the next level waits", [&] { s.send(w, string_command("new")); },
         slot_phase::following},
        {"the next level leaves the ring: its new is answered", level, slot_phase::joining},
        {"disconnect", [&] { s.send(w, string_command("disconnect")); }, slot_phase::free},
    };
    walk(steps, [&]() -> const client_slot& { return s.px.slot(slot); });
}

// A client that chose Spectate and is back on its new connection, but has not yet sent its
// first packet there, when the admin leaves: it is told to reconnect with the others, and comes
// back as a lobby client, not as a spectator of a game that has gone.
TEST(SlotPhase, AClientOnItsWayToWatchComesBackToTheLobbyWhenTheAdminLeaves) {
    test::relay_session s{1};
    s.connect_player();
    s.fill_ring();
    test::client_peer w{"10.0.0.2", 5002, 7, "\\fov\\110\\name\\watcher"};
    constexpr int slot = 2;
    const std::vector<step> steps = {
        {"connect taken", [&] { ASSERT_EQ(s.connect_lobby(w), slot); }, slot_phase::lobby},
        {"Spectate chosen", [&] { s.send(w, string_command("invuse")); }, slot_phase::reconnecting},
        {"the reconnect's handshake", [&] { ASSERT_EQ(s.connect_lobby(w), slot); },
         slot_phase::lobby},
        {"the admin leaves", [&] { s.send(s.player_client, string_command("disconnect")); },
         slot_phase::reconnecting},
        {"its packet takes the reconnect", [&] { s.send(w, {}); }, slot_phase::reconnecting},
        {"the handshake of that reconnect", [&] { ASSERT_EQ(s.connect_lobby(w), slot); },
         slot_phase::lobby},
        {"its first packet on the connection", [&] { s.send(w, {}); }, slot_phase::lobby},
    };
    walk(steps, [&]() -> const client_slot& { return s.px.slot(slot); });
    EXPECT_FALSE(is_spectator(s.px.slot(slot)));
}

// The admin from the lobby to the player: told to reconnect by the server entry it chose, the
// player once its client's handshake with the game server starts.
TEST(SlotPhase, TheAdminBecomesThePlayerThroughItsReconnect) {
    test::test_proxy t;
    test::start_proxy(t.px, 4, "4455");
    test::scripted_client alice(t, "10.0.0.1", 5001);
    const std::vector<step> steps = {
        {"in the lobby", [&] { alice.enter_lobby(test::userinfo_of("Alice", "4455")); },
         slot_phase::lobby},
        {"cursor on Admin Game, chosen",
         [&] {
             alice.command("invprev");
             alice.command("invuse");
         },
         slot_phase::lobby},
        {"the first server entry chosen", [&] { alice.command("invuse"); },
         slot_phase::reconnecting},
        {"its client leaves the lobby game",
         [&] { alice.send(client_packet().command_at_end("disconnect")); },
         slot_phase::reconnecting},
        {"its getchallenge for the game server", [&] { alice.send_text("getchallenge\n"); },
         slot_phase::player},
    };
    walk(steps, [&]() -> const client_slot& { return t.px.slot(1); });
}

}  // namespace
}  // namespace varrow
