// The spectator delay ring of a player slot, the spectate countdown it writes into the menu, and
// the slot reset.
#pragma once

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Stores a copy of one server datagram of player slot `s`, overwriting the oldest entry, and
// advances the countdown shown by menu entry 2 while the ring fills.
void ring_store(Proxy& px, int s, const memory_stream& datagram);
// Empties the ring: every entry 1..delay gets a fresh empty stream; `ring_count` is left as is.
void ring_reset(Proxy& px, int s);
// Redraws the menus of the lobby clients waiting to spectate, on every tenth stored datagram.
void refresh_menus(Proxy& px, int s);
// Once the ring is full, the oldest stored datagram (the entry after `ring_write`); null before.
const memory_stream* ring_oldest(const Proxy& px, int s);

// Zeroes the sequence and acknowledge words of both directions, as a fresh connection has them.
void clear_sequence_words(Tclient& c);

// Returns slot `s` to its free state; the game state tables are left as they are.
void reset_slot(Proxy& px, int s);

}  // namespace varrow
