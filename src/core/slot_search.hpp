// The three slot searches: by client address, by server address, and the lowest free slot.
// Each scans slots 1..maxclients in ascending order; 0 means none was found.
#pragma once

#include <string_view>

#include "core/proxy.hpp"

namespace varrow {

int find_client_slot(const Proxy& px, std::string_view ip, int port);
int find_server_slot(const Proxy& px, std::string_view ip, int port);
int find_free_slot(const Proxy& px);

}  // namespace varrow
