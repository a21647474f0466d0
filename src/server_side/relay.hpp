// The relay of game-server datagrams to the player and, delayed, to its spectators.
#pragma once

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Handles one datagram from the player's game server; slot `player` below 1 (no slot matched the
// sender) drops it.
void relay_server_datagram(Proxy& px, int player, std::span<const uint8_t> datagram);

// Keeps a copy of one datagram from the player's game server in the delay ring. A datagram that
// carries the server's reliable block again (the player did not get it the first time) is kept
// without it: the ring already holds the block's first copy, which the spectators get.
void store_server_datagram(Proxy& px, int player, std::span<const uint8_t> datagram);

// The header words of a packet from player slot `a` to its server: the newest one says which of
// the server's reliable blocks the player has.
void note_player_words(client_slot& c, uint32_t sequence, uint32_t acknowledge);
// The header words of a sequenced datagram from the server relayed to player `c`: the newest one
// is what the proxy's goodbye at shutdown is numbered after.
void note_server_words(client_slot& c, uint32_t sequence, uint32_t acknowledge);

}  // namespace varrow
