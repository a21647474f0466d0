// The named transitions of a slot's phase: the one place where `slot_phase` changes, each with the
// data of the phase it enters (the player's server, the game a spectator watches, its join).
#pragma once

#include "core/endpoint.hpp"
#include "core/slot.hpp"

namespace varrow {

// A "connect" with a valid challenge takes the free slot for its sender.
void claim(client_slot& c, net_address from);
// The client's "connect" is accepted: a claim enters the lobby.
void accept_into_lobby(client_slot& c);

// The client is told to reconnect to become the player of game server `server`.
void become_player(client_slot& c, net_address server);
// A camera's slot plays its server's game as that slot's player from the start.
void play_as_camera(client_slot& c, net_address server);

// The lobby client is told to reconnect to watch the game of slot `watched` (its Spectate).
void set_off_to_watch(client_slot& c, int watched);
// Its first packet after that reconnect: the client watches that game and starts its join.
void begin_watching(client_slot& c);
// The spectator's "begin" with its join pending: it is in the game. False when no join was.
bool enter_game(client_slot& c);

// The watched game changes level (or the spectator switches to a game on another level): it
// leaves the game it is in and asks for the next level with "new".
void start_level_change(client_slot& c);
// Its "new" waits until the watched game's delayed view holds the next level.
void wait_for_level(client_slot& c);
// Its "new" is answered with a level of the watched game.
void take_level(client_slot& c);

// The client is told to reconnect and comes back as a lobby client, watching nothing.
void return_to_lobby(client_slot& c);
// A client already told to reconnect is no longer on its way to a game: it comes back to the
// lobby.
void forget_watched_game(client_slot& c);
// The client is told to reconnect for a fresh start, and comes back as what it was: a spectator
// joins its game again.
void restart_as_before(client_slot& c);
// The client is back after it was told to reconnect: a fresh connection as what it came back for.
void come_back(client_slot& c);

// The slot is free again, bound to no client, server or game.
void free_phase(client_slot& c);

}  // namespace varrow
