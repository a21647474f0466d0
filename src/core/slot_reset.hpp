// Returning a slot to its free state, and the pieces of it that a returning client's fresh
// connection clears.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

// Zeroes the sequence and acknowledge words of both directions, as a fresh connection has them.
void clear_sequence_words(client_slot& c);

// Zeroes the slot's packet counters, as a client's join of a level starts them.
void clear_game_state(Proxy& px, int slot);

// Returns `slot` to its free state; the game state tables are left as they are.
void reset_slot(Proxy& px, int slot);

}  // namespace varrow
