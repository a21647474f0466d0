// The proxy's own packet header toward lobby and spectator clients, the two sends, and the drain
// of a slot's pending messages into the next packet to its client.
#pragma once

#include <cstddef>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// A game client drops any datagram of this size or more.
inline constexpr size_t max_client_datagram = 1400;

// Numbers the next packet to slot `j` (one above the last) and acknowledges its latest sequence.
void write_client_header(Proxy& px, int j, memory_stream& out);
// Sends the whole stream to the slot's client.
void send_to_client(Proxy& px, int s, const memory_stream& out);
// Sends the whole stream to the player's game server.
void send_to_server(Proxy& px, const memory_stream& out);
// Appends the slot's pending messages, whole and in order, as far as the datagram stays below
// 1400 bytes; what does not fit stays pending for the next packet. Fewer than 2 pending bytes
// are left where they are.
void flush_pending(Proxy& px, int s, memory_stream& out);

}  // namespace varrow
