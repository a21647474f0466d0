// The relay of game-server datagrams to the player and, delayed, to its spectators.
#pragma once

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Handles one datagram from the player's game server; slot `a` below 1 (no slot matched the
// sender) drops it.
void relay_server_datagram(Proxy& px, int a, memory_stream& datagram);

}  // namespace varrow
