// Sequence words, reliable blocks and their parities for the proxy's own connections.
#include "link/channel.hpp"

#include <algorithm>

#include "codec/message_framing.hpp"
#include "codec/message_types.hpp"
#include "codec/wire.hpp"

namespace varrow {

namespace {

// Moves whole messages from the front of `pending` into a new block, as many as fit; a message
// longer than a block makes a block alone. A message that could never fit a packet is dropped,
// so that it cannot hold back the ones behind it.
void start_block(channel_state& ch, memory_stream& pending) {
    const std::vector<uint8_t>& b = pending.bytes;
    size_t taken = 0;
    while (taken < b.size()) {
        const size_t length = pending_message_length(b, taken);
        if (length > max_lone_message) {
            taken += length;
            continue;
        }
        const bool alone = length > max_reliable_block;
        if (alone && !ch.reliable.empty()) break;
        if (!alone && ch.reliable.size() + length > max_reliable_block) break;
        ch.reliable.insert(ch.reliable.end(), b.begin() + static_cast<std::ptrdiff_t>(taken),
                           b.begin() + static_cast<std::ptrdiff_t>(taken + length));
        taken += length;
        if (alone) break;
    }
    pending.bytes.erase(pending.bytes.begin(),
                        pending.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    pending.position = pending.size();
    if (ch.reliable.empty()) return;
    ch.reliable_sequence ^= 1;
    ch.last_reliable_sequence = 0;  // not sent yet
}

}  // namespace

size_t pending_message_length(const std::vector<uint8_t>& b, size_t pos) {
    const std::span<const uint8_t> from_type(b.data() + pos, b.size() - pos);
    switch (from_type[0]) {
        case svc_print:
        case svc_stufftext:
        case svc_centerprint:
        case svc_layout:
        case svc_inventory:
        case svc_configstring:
        case svc_serverdata:
        case svc_spawnbaseline:
            return server_message_extent(from_type).length;
        default:
            // Only the kinds above are cut apart here: anything else, and everything behind it,
            // goes as one piece.
            return from_type.size();
    }
}

void channel_setup(channel_state& ch) {
    ch = channel_state{};
}

bool channel_process(channel_state& ch, uint32_t sequence_word, uint32_t acknowledge_word) {
    const uint32_t sequence = sequence_word & sequence_number_bits;
    const uint32_t acknowledged = acknowledge_word & sequence_number_bits;
    if (sequence <= ch.incoming_sequence) return false;
    const uint32_t reliable_ack = parity_of(acknowledge_word);
    if (!ch.reliable.empty() && reliable_ack == ch.reliable_sequence) ch.reliable.clear();
    ch.incoming_sequence = sequence;
    ch.incoming_acknowledged = acknowledged;
    ch.incoming_reliable_acknowledged = reliable_ack;
    if (sequence_word & reliable_bit) ch.incoming_reliable_sequence ^= 1;
    return true;
}

std::span<const uint8_t> reliable_due(channel_state& ch, memory_stream& pending) {
    if (ch.reliable.empty()) {
        if (pending.size() == 0) return {};
        start_block(ch, pending);
        return ch.reliable;
    }
    if (ch.last_reliable_sequence == 0) return ch.reliable;
    // In flight: due again once the client took a later packet without it.
    const bool lost = ch.incoming_acknowledged > ch.last_reliable_sequence &&
                      ch.incoming_reliable_acknowledged != ch.reliable_sequence;
    return lost ? std::span<const uint8_t>(ch.reliable) : std::span<const uint8_t>{};
}

void channel_transmit(channel_state& ch, memory_stream& pending,
                      std::span<const uint8_t> unreliable, memory_stream& out, bool with_reliable) {
    const std::span<const uint8_t> block =
        with_reliable ? reliable_due(ch, pending) : std::span<const uint8_t>{};
    const uint32_t sequence = ch.outgoing_sequence & sequence_number_bits;
    write_long(out, sequence | (block.empty() ? 0u : reliable_bit));
    write_long(out, (ch.incoming_sequence & sequence_number_bits) |
                        parity_bit(ch.incoming_reliable_sequence));
    ch.outgoing_sequence = sequence + 1;
    if (!block.empty()) {
        write_bytes(out, block);
        ch.last_reliable_sequence = sequence;
    }
    write_bytes(out, unreliable);
}

}  // namespace varrow
