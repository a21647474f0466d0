// The reliable channel of a lobby or spectator connection, kept the way a game server keeps its
// end of a connection.
//
// Word 1 of every packet is its sequence number, with the top bit set when the packet carries the
// reliable block. Word 2 is the latest sequence number taken from the peer, with the parity of the
// reliable blocks taken from it in the top bit: every packet taken that has its top bit set flips
// that parity. A sender holds one reliable block at a time. It drops the block as delivered once
// the peer's word 2 carries the block's parity, and sends it again when the peer has taken a
// packet sent after the block (word 2 above the packet that carried it) without that parity.
// Messages queued meanwhile wait and form the next block. A packet whose sequence number is not
// above the latest one taken is stale or a duplicate and is dropped whole, so each reliable block
// of the peer is taken once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/message_types.hpp"
#include "core/channel_state.hpp"
#include "core/memory_stream.hpp"

namespace varrow {

// The largest reliable block: with the header and the lobby's frame, a packet stays well below
// what a client takes.
inline constexpr size_t max_reliable_block = 1200;
// A message longer than a block (a long config string, such as the status bar layout) goes in a
// block of its own, in a packet of its own: with the 8-byte header it stays below the 1 400 bytes
// a client takes.
inline constexpr size_t max_lone_message = max_client_datagram - packet_header_size - 1;

// A fresh connection: the next packet is number 1, both parities 0, no block in flight.
void channel_setup(channel_state& ch);

// Takes the two header words of a packet from the client; false when the packet is stale or a
// duplicate and must be dropped unread.
bool channel_process(channel_state& ch, uint32_t sequence_word, uint32_t acknowledge_word);

// The reliable block the next packet carries, starting a new one from the whole messages at the
// front of `pending` when none is in flight; empty when no block is due.
std::span<const uint8_t> reliable_due(channel_state& ch, memory_stream& pending);

// Appends the next packet to `out`: the header, the block when one is due (and `with_reliable`),
// then `unreliable`.
void channel_transmit(channel_state& ch, memory_stream& pending,
                      std::span<const uint8_t> unreliable, memory_stream& out,
                      bool with_reliable = true);

// The length of the pending message that starts at `pos`: prints, centre prints, layouts,
// inventories, stuffed commands, config strings, Server Data and baselines; anything else runs to
// the end of the buffer.
size_t pending_message_length(const std::vector<uint8_t>& pending, size_t pos);

}  // namespace varrow
