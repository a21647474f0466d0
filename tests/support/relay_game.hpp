// An admin playing on the scripted game server through the built proxy, spectators brought into
// its game, and the checks of what the player and the spectators received, shared by the
// end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/e2e_proxy.hpp"
#include "support/q2_client.hpp"
#include "support/q2_server.hpp"

namespace varrow::test {

inline constexpr uint16_t fov_bit = 0x0800;

inline const std::string admin_password = "e2e-admin";
inline const std::string admin_name = "admin";
inline constexpr int short_delay = 20;  // server packets

// How the proxy of a relay game is started, beyond its delay.
struct proxy_setup {
    std::string maxclients = "8";
    std::vector<std::string> environment;  // "NAME=value" for the proxy's process
    std::vector<std::string> arguments;    // the proxy's command line
    std::string binary;                    // the proxy to run; the built one when empty
};

config_values relay_config(int server_port, int delay, const std::string& maxclients = "8");

client_options options_for(const std::string& name, int fov = 90, const std::string& password = "");

std::string with_nul(std::string text);

// Print, StuffText and the menu: what the proxy itself puts into a client's packets.
bool is_proxy_message(const server_message& m);

// Keeps every client going until `done` holds or the time is up.
bool pump_clients(const std::vector<q2_client*>& clients, const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = 5s);
bool pump_all(std::initializer_list<q2_client*> clients, const std::function<bool()>& done,
              std::chrono::milliseconds timeout = 5s);

// The latest received packet that holds a message `match` accepts.
const received_packet* packet_with(const q2_client& c,
                                   const std::function<bool(const server_message&)>& match);

bool has_message(const received_packet& p, uint8_t type, const std::string& text);

bool got_stufftext_since(const q2_client& c, size_t from, const std::string& text);

// A server datagram as the player got it: the same bytes, and at most some messages the proxy
// queued for the player behind them.
testing::AssertionResult relayed_unchanged(const std::vector<uint8_t>& sent,
                                           const std::vector<uint8_t>& got);

// A game on the scripted server with the admin in it, through the proxy.
struct relay_game {
    explicit relay_game(int delay, server_options so = {}, proxy_setup setup = {})
        : delay(delay),
          server(std::move(so)),
          proxy(relay_config(server.port(), delay, setup.maxclients), std::move(setup.environment),
                std::move(setup.arguments), std::move(setup.binary)),
          admin(proxy.port(), options_for(admin_name, 90, admin_password)) {}

    int delay;
    q2_server server;
    e2e_proxy proxy;
    q2_client admin;
    size_t admin_sent_mark = 0;      // admin.sent(): its getchallenge to the game server
    size_t admin_received_mark = 0;  // admin.received(): the first datagram from the game server
    size_t in_game_sent = 0;         // server.sent_count() once the admin's "begin" was in
};

// The handshake with the proxy and the lobby join, up to the menu.
testing::AssertionResult join_lobby(q2_client& w);

// Lobby join, Admin Game, the entry of the game server at `server_port` (the first one), the
// proxy's "reconnect", and the admin's client leaving the lobby game for it.
testing::AssertionResult choose_game_server(q2_client& a, int server_port);

// Lobby join, Admin Game, the first server entry, the reconnect and the join on the game server.
testing::AssertionResult bring_admin_in(relay_game& g, bool frames_expected = true);

// A lobby client that chooses Spectate once the player's ring is full, reconnects and joins
// the player's game.
testing::AssertionResult spectate(relay_game& g, q2_client& w);

// Checks what a spectator's client made of its delayed stream against what the player's client
// made of the live one: every frame the spectator rebuilt is whole and equals the player's frame
// of the same number, entity for entity and field for field, its own fov aside; and every other
// message of a fed packet is the server's own, in the server's order.
class stream_check {
  public:
    stream_check(const q2_server& server, const q2_client& player, int fov)
        : server_(server), player_(player), fov_(fov) {}

    // Every packet from `from` on; returns the frame numbers it found, in order.
    testing::AssertionResult packets(const q2_client& w, size_t from, std::vector<int32_t>& frames);

    // How many of the spectator's frames came without delta.
    int complete() const { return complete_; }

  private:
    testing::AssertionResult same_world(const q2_client& w, int32_t frame);
    testing::AssertionResult same_other_messages(const received_packet& got,
                                                 const std::vector<uint8_t>& sent);

    const q2_server& server_;
    const q2_client& player_;
    int fov_;
    int complete_ = 0;
};

// The sequence numbers of a lobby or spectator connection since its handshake: 1, 2, 3, ...
// (the top bit marks the packets with a reliable block).
void expect_own_numbering(const q2_client& w);

// Index of the first received packet behind the join that holds a Frame.
size_t stream_start(const q2_client& w);

int32_t latest_frame(const q2_client& w);

size_t count_frames(const q2_client& w, size_t from);

void expect_consecutive(const std::vector<int32_t>& frames);

}  // namespace varrow::test
