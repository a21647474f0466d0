// What the proxy tells a client on its own connection to move it: back to the lobby through a
// reconnect, or on to the next level of the game it watches. Each takes the slot's transition.
#pragma once

#include <string_view>

#include "core/proxy.hpp"

namespace varrow {

// Slot `client` is told to reconnect and comes back as a lobby client. `why` is for the event log
// (empty: the move is not logged).
void send_to_lobby(Proxy& px, int client, std::string_view why);

// Player slot `player` goes away: its spectators, and the clients on their way to watch it, go
// back to the lobby through a reconnect. `why` is for the event log.
void spectators_to_lobby(Proxy& px, int player, std::string_view why);

// What a game server tells its clients at a level change, on the reliable channel: the spectator
// leaves the game, keeps its connection and asks for the next level with "new".
void tell_level_change(client_slot& spectator);

}  // namespace varrow
