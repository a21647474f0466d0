// The sends toward clients and the game server: a lobby or spectator client's packets through its
// channel, the player's pending messages behind the packets relayed from its server.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "codec/message_types.hpp"
#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Sends the whole stream to the slot's client.
void send_to_client(Proxy& px, int slot, const memory_stream& out);
// Sends the whole stream to the game server of player `slot`.
void send_to_server(Proxy& px, int slot, const memory_stream& out);

// Sends the next packet of a lobby or spectator client's channel: the header, the reliable block
// when one is due, then `unreliable`. When block and unreliable part together would not fit one
// datagram, the unreliable part goes alone and the block follows in a packet of its own. Each
// packet sent is traced under `tag` followed by `tag_name` when the trace is on (the two are
// joined only then, so that an untraced send builds no text). Returns the sequence number of the
// packet that carried `unreliable`.
uint32_t send_channel_packet(Proxy& px, int slot, std::span<const uint8_t> unreliable,
                             std::string_view tag, std::string_view tag_name = {});

// Appends the player's pending messages, whole and in order, as far as the datagram stays below
// 1400 bytes; what does not fit stays pending for the next packet. Fewer than 2 pending bytes
// are left where they are.
void flush_pending(Proxy& px, int slot, memory_stream& out);

}  // namespace varrow
