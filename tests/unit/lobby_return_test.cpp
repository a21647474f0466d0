// Spectators that do not follow the player's map changes go back to the lobby when the level they
// watch ends, whether the game server changes its level or restarts: judged with the stock
// client's models, each ends in the lobby on a fresh connection (never disconnected, never joined
// to the next level), the event log says why, and no lobby frame reaches a client that still holds
// the game's level, under loss too.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support/inproc_net.hpp"
#include "support/server_message_reader.hpp"

namespace varrow {
namespace {

using test::client_core;
using test::first_game_frame;
using test::inproc_net;
using test::read_server_messages;
using test::server_message;
namespace svc = test::svc;

enum class level_end { level_change, restart };

struct return_case {
    const char* name;
    level_end kind;
    uint64_t seed;
    double loss;
};

void PrintTo(const return_case& c, std::ostream* os) {
    *os << c.name;
}

const return_case return_cases[] = {
    {"level_change", level_end::level_change, 1, 0.0},
    {"restart", level_end::restart, 1, 0.0},
    {"level_change_under_loss_seed_7", level_end::level_change, 7, 0.2},
    {"level_change_under_loss_seed_42", level_end::level_change, 42, 0.2},
    {"restart_under_loss_seed_7", level_end::restart, 7, 0.2},
    {"restart_under_loss_seed_42", level_end::restart, 42, 0.2},
    {"restart_under_loss_seed_1234", level_end::restart, 1234, 0.2},
};

bool in_lobby(const inproc_net& net, const inproc_net::peer& w) {
    return w.core.state() == client_core::phase::active &&
           w.core.frames().server().game_dir == net.px.settings.lobby_game_dir &&
           w.core.menu().find("Spectate") != std::string::npos;
}

// Reads what the client received from `from` on in order, as its client takes it: a Frame counts
// for the level whose Server Data came last. Fails for a lobby frame (numbered below the game's)
// taken while the client held the game's level, and returns the Server Data messages of the game
// (a join of the next level).
int game_joins_and_lobby_frames_in_game(const inproc_net& net, const inproc_net::peer& w,
                                        size_t from) {
    const std::string lobby_dir = net.px.settings.lobby_game_dir + '\0';
    bool holds_game = true;
    int game_joins = 0;
    for (size_t i = from; i < w.received.size(); ++i) {
        const std::vector<uint8_t>& d = w.received[i];
        if (d.size() < 8 || (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF))
            continue;
        for (const server_message& m : read_server_messages(std::span(d).subspan(8))) {
            if (m.type == svc::serverdata) {
                holds_game = m.server_data.game_dir != lobby_dir;
                if (holds_game) ++game_joins;
            } else if (m.type == svc::frame) {
                EXPECT_FALSE(holds_game && m.frame < first_game_frame)
                    << "datagram " << i << ": lobby frame " << m.frame
                    << " reached the client in the game's level";
            }
        }
    }
    return game_joins;
}

class LobbyReturn : public testing::TestWithParam<return_case> {};

TEST_P(LobbyReturn, TheSpectatorEndsInTheLobbyOnAFreshConnection) {
    const return_case& row = GetParam();
    inproc_net net;
    ASSERT_FALSE(net.px.settings.follow_map_changes);
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90, row.seed, row.loss);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(net.run_until(
        [&] {
            const auto* f = w->core.frames().latest();
            return f && f->valid && f->number >= first_game_frame + 30;
        },
        2000));
    const size_t from = w->received.size();
    const int handshakes = w->core.handshakes();
    const size_t events = net.t.events.size();

    if (row.kind == level_end::level_change) {
        net.server.change_level("Second Arena", "maps/e2e_second.bsp");
    } else {
        net.restart_server();
    }
    bool disconnected = false;
    const bool back = net.run_until(
        [&] {
            disconnected |= w->core.state() == client_core::phase::disconnected;
            return in_lobby(net, *w);
        },
        3000);
    ASSERT_TRUE(back) << "the spectator is not in the lobby; its client's state is "
                      << static_cast<int>(w->core.state()) << ", its level's game dir \""
                      << w->core.frames().server().game_dir << "\"";
    net.run(60);
    EXPECT_FALSE(disconnected);
    EXPECT_TRUE(in_lobby(net, *w)) << "it stays there";
    EXPECT_EQ(w->core.handshakes(), handshakes + 1) << "one fresh connection, to the lobby";
    const int s = net.slot_of(*w);
    ASSERT_NE(s, 0);
    EXPECT_FALSE(is_spectator(net.px.slot(s)));
    EXPECT_TRUE(is_lobby_client(net.px.slot(s)));
    EXPECT_EQ(game_joins_and_lobby_frames_in_game(net, *w, from), 0)
        << "no join of the next level reached it";
    const std::string why = row.kind == level_end::restart ? "server restart" : "map change";
    int logged = 0;
    for (size_t i = events; i < net.t.events.size(); ++i)
        if (net.t.events[i].ends_with("Z slot " + std::to_string(s) +
                                      ": \"watcher\" goes back to the lobby (" + why + ")\n"))
            ++logged;
    EXPECT_EQ(logged, 1) << testing::PrintToString(net.t.events);
    // The player went on into the next level.
    EXPECT_TRUE(net.run_until(
        [&] { return admin->core.frames().server().level_key == net.server.level_key(); }, 400));
}

INSTANTIATE_TEST_SUITE_P(Cases, LobbyReturn, testing::ValuesIn(return_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
