// The player's packets on their way to its game server: copied message by message, with the
// proxy's own commands taken out and the player's name kept up to date.
#pragma once

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"
#include "core/read_cursor.hpp"

namespace varrow {

// `datagram` is positioned behind its 10-byte header; the packet for the server goes to `out`.
void forward_player_packet(Proxy& px, int slot, read_cursor& datagram, memory_stream& out);
void handle_player_command(Proxy& px, int slot, read_cursor& datagram, memory_stream& out);

}  // namespace varrow
