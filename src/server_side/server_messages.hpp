// The walk over the server messages of one sequenced packet: it records the game state into the
// slot it runs for and writes every message, rebuilt from what it read, to the outgoing packet.
#pragma once

#include <string>
#include <string_view>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// `in` is positioned behind the packet's 8-byte header; the messages are appended to `out`.
void track_server_messages(Proxy& px, int s, memory_stream& in, memory_stream& out);

// A stuffed command with the game server's "address:port" replaced by the proxy's public address,
// so that a connect to that server brings the client back to the proxy.
std::string redirect_stufftext(std::string_view text, std::string_view server_ip,
                               std::string_view public_host, std::string_view public_port);

}  // namespace varrow
