// The slot searches: by client address, by server address, the lowest free slot, and the lowest
// claim that never got going. Each scans slots 1..maxclients in ascending order; 0 means none
// was found.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

// The slot whose client is `from`.
int find_client_slot(const Proxy& px, net_address from);
// The player's slot whose game server is `from`.
int find_server_slot(const Proxy& px, net_address from);
int find_free_slot(const Proxy& px);
// The game that the lobby's Spectate watches: the player's (the lowest player slot), or when
// nobody plays through the proxy the first camera's; 0 when there is neither.
int spectate_source(const Proxy& px);
// The lowest slot claimed by a "getchallenge" at least `unanswered_claim_ms` before `now_ms`
// whose client has had no "connect" accepted since.
int find_unanswered_claim(const Proxy& px, int64_t now_ms);

}  // namespace varrow
