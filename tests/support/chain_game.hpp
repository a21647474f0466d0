// Two proxies in a row for the end-to-end tests: the scripted game server, proxy A with its admin
// playing there, and proxy B whose admin chose proxy A as its game server and, in A's lobby seen
// through B, watches A's player. B's own spectators then watch that watcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/relay_game.hpp"

namespace varrow::test {

inline const std::string relay_name = "relay";  // B's admin, A's spectator
inline const std::string lobby_dir_a = "e2elobby";
inline const std::string lobby_dir_b = "e2elobbyb";

struct chain_setup {
    int delay_a = short_delay;
    int delay_b = 10;
    server_options server;
    proxy_setup a;
    proxy_setup b;
};

config_values chain_b_config(int proxy_a_port, int delay, const std::string& maxclients);

struct chain_game {
    explicit chain_game(chain_setup setup = {})
        : upstream(setup.delay_a, std::move(setup.server), std::move(setup.a)),
          delay_b(setup.delay_b),
          proxy_b(chain_b_config(upstream.proxy.port(), setup.delay_b, setup.b.maxclients),
                  std::move(setup.b.environment), std::move(setup.b.arguments)),
          relay(proxy_b.port(), options_for(relay_name, 90, admin_password)) {}

    relay_game upstream;  // the server, proxy A and A's admin
    int delay_b;
    e2e_proxy proxy_b;
    q2_client relay;  // B's admin

    q2_server& server() { return upstream.server; }
    q2_client& admin() { return upstream.admin; }
    e2e_proxy& proxy_a() { return upstream.proxy; }
};

// A's admin in its game; B's admin through B's lobby, Admin Game and the first entry (proxy A),
// its reconnect forwarded to A, and A's lobby joined through B.
testing::AssertionResult bring_relay_to_a_lobby(chain_game& g, bool frames_expected = true);

// B's admin chooses Spectate in A's lobby once A's countdown is over, reconnects through B and
// joins A's player's game as A's spectator.
testing::AssertionResult relay_spectates(chain_game& g, const std::vector<q2_client*>& others = {});

// The same roads for any relay: `r`, the admin of a proxy whose lobby game directory is
// lobby_dir_b, into the lobby of the proxy upstream at `upstream_port`, and from there into the
// game of that proxy's `player` on the level `level_name`; `others` keep going meanwhile.
testing::AssertionResult relay_to_upstream_lobby(q2_client& r, int upstream_port,
                                                 const std::vector<q2_client*>& others);
testing::AssertionResult relay_spectates_upstream(q2_client& r, const std::string& player,
                                                  const std::string& level_name,
                                                  const std::vector<q2_client*>& others);

// Spectate on a menu that offers `player`, up to the "reconnect" that follows it; `everyone`
// (`w` among them) keep going meanwhile.
testing::AssertionResult choose_spectate(q2_client& w, const std::string& player,
                                         const std::vector<q2_client*>& everyone);

// Both of the above.
testing::AssertionResult bring_chain_up(chain_game& g);

// A client of B's lobby that chooses Spectate once B's ring is full, reconnects and joins B's
// player's game; `others` keep going meanwhile.
testing::AssertionResult spectate_on_b(chain_game& g, q2_client& w,
                                       const std::vector<q2_client*>& others);

// The client is in the lobby of the proxy whose lobby game directory is `dir`, with its menu.
testing::AssertionResult in_lobby_of(q2_client& c, const std::string& dir,
                                     const std::vector<q2_client*>& others);

}  // namespace varrow::test
