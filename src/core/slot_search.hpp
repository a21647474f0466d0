// The slot searches: by client address, by server address and the lowest free slot. Each scans
// slots 1..maxclients in ascending order; 0 means none was found.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

// The slot whose client is `from`.
int find_client_slot(const Proxy& px, net_address from);
// The player's slot whose game server is `from`.
int find_server_slot(const Proxy& px, net_address from);
int find_free_slot(const Proxy& px);

}  // namespace varrow
