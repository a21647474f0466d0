// Bringing the load tool's clients in through the proxy's menu: the admin, who becomes the player
// on the scripted game server, and the spectators, who join once the player's delay ring is full.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "load_game_server.hpp"
#include "support/q2_client.hpp"

namespace varrow::load {

test::client_options admin_options(const std::string& password);
test::client_options spectator_options(int number);

// Lobby, "Admin Game", the first server entry, the reconnect and the join on the game server,
// then enough frames to fill a delay ring of `delay` packets. Empty when it all worked, else
// what went wrong.
std::string bring_admin_in(test::q2_client& admin, load_game_server& server,
                           const std::string& entry, int delay);

// Every spectator through the lobby, "Spectate", the reconnect and the join, `threads` at a
// time, while the admin keeps its connection going. Empty when all of them see frames.
std::string bring_spectators_in(std::vector<std::unique_ptr<test::q2_client>>& spectators,
                                test::q2_client& admin, int threads);

}  // namespace varrow::load
