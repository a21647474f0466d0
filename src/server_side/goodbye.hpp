// The proxy's goodbye when it stops: every client is told, and the player's game server hears the
// player leave, so that nobody waits for a timeout.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

// What a stock server says to its clients when it shuts down, and a stock client to its server
// when it quits, sent now to every connected client and to the player's game server.
//
// A lobby client or spectator gets a Print and a Disconnect in two packets of its channel. The
// player's client and its server number their packets themselves (the proxy relays them), so the
// goodbye to each is numbered after the newest packet the proxy relayed from the other side: the
// player's client gets the Print and the Disconnect in two packets numbered after the server's
// newest, and the server gets the string command "disconnect" three times, numbered after the
// player's newest, as a stock client sends it on quit.
void say_goodbye(Proxy& px);

}  // namespace varrow
