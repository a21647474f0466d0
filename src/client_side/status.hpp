// Server-browser status and info replies, the answer to a ping, the remote kick over rcon, the
// client list for "speclist", and the start-index reader of join requests.
#pragma once

#include <string>
#include <string_view>

#include "core/proxy.hpp"
#include "core/version.hpp"

namespace varrow {

// The host name server browsers are told, and the status page shows.
inline constexpr std::string_view proxy_host_name =
    "Varrow - spectator proxy for Quake II (beta) " VARROW_VERSION;

// Each reply goes to `to`, the sender of the request.
void send_status_reply(Proxy& px, net_address to);
// `text` is the whole command, "info 34" as the game's server list sends it; a protocol other
// than 34 gets the wrong-version line.
void send_info_reply(Proxy& px, net_address to, std::string_view text);
void send_ack(Proxy& px, net_address to);
void handle_rcon(Proxy& px, net_address from, std::string_view text);
void queue_spectator_list(Proxy& px, int slot);

}  // namespace varrow
