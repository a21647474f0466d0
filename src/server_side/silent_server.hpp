// What spectators are told when their player's game server falls silent: a word after a few
// seconds without its datagrams, and the lobby once it has been silent for a whole idle period.
#pragma once

#include <cstdint>

#include "core/proxy.hpp"

namespace varrow {

// Spectators hear of a silence this long after their delayed stream has run dry, and again as
// often while it lasts, as a centre print lasts only a few seconds on screen.
inline constexpr int64_t silence_notice_ms = 3000;

// A datagram from player slot `player`'s game server has come.
void note_server_heard(Proxy& px, int player);

// Called for every packet of `spectator`: queues the word about its player's silent server
// when one is due, to ride on the answer to the packet.
void tell_of_silent_server(Proxy& px, int spectator);

// Called by the idle check: the spectators of a player whose server has sent nothing since the
// previous check, and whose ring has nothing left for them, are told and go back to the lobby.
void send_spectators_of_silent_servers_to_lobby(Proxy& px);

}  // namespace varrow
