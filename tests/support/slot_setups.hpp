// Set-ups that bring a slot to a state through its named phase transitions, as the proxy does.
#pragma once

#include "core/endpoint.hpp"
#include "core/slot.hpp"
#include "core/slot_phases.hpp"

namespace varrow::test {

// The sender `from` takes the free slot: a claim, not yet in the lobby.
inline void claim_slot(client_slot& c, net_address from) {
    claim(c, from);
}

// The slot's client plays the game of `server` from the start, as its first packet there finds it.
inline void play_from_start(client_slot& c, net_address server) {
    play_as_camera(c, server);
}

// The lobby client (a claim or in the lobby) chooses to watch slot `watched`, reconnects, and its
// first packet after that starts its join.
inline void start_watching(client_slot& c, int watched) {
    set_off_to_watch(c, watched);
    come_back(c);
    begin_watching(c);
}

// As `start_watching`, and its "begin" is taken: it is in the watched game.
inline void watch_in_game(client_slot& c, int watched) {
    start_watching(c, watched);
    enter_game(c);
}

// The slot's client is let go and at once back with a fresh connection: claimed again and accepted
// into the lobby, bound to no server or game.
inline void back_in_lobby(client_slot& c) {
    const net_address client = c.client;
    free_phase(c);
    claim(c, client);
    accept_into_lobby(c);
}

// A free slot taken by `from`, which then watches slot `watched` in its game.
inline void claim_and_watch(client_slot& c, net_address from, int watched) {
    claim(c, from);
    watch_in_game(c, watched);
}

}  // namespace varrow::test
