// The spectate countdown in the lobby menu: while the ring of the game Spectate watches fills,
// menu entry 2 counts down the seconds left, and the menus of the waiting clients are redrawn.
#pragma once

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Stores a server datagram of player slot `player` in its delay ring, and moves the countdown on.
void store_counting_down(Proxy& px, int player, std::span<const uint8_t> datagram);
// Takes the datagram due to leave the ring of `player` into `out`, as ring_take_due does; the
// menu names the player once the first datagram has left a ring in seconds.
bool take_due_counting_down(Proxy& px, int player, memory_stream& out);

}  // namespace varrow
