// The slot searches: by client address, by server address, the lowest free slot and the game
// Spectate watches. Each scans slots 1..maxclients in ascending order; 0 means none was found.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

// The slot whose client is `from`.
int find_client_slot(const Proxy& px, net_address from);
// The player's slot whose game server is `from`.
int find_server_slot(const Proxy& px, net_address from);
int find_free_slot(const Proxy& px);
// The game that the lobby's Spectate watches: the player's (the lowest player slot), or when
// nobody plays through the proxy the first camera's; 0 when there is neither.
int spectate_source(const Proxy& px);

}  // namespace varrow
