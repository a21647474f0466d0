// The camera's string commands in its reliable blocks, and its packets with their qport.
#include "link/camera_channel.hpp"

#include "codec/message_types.hpp"
#include "codec/wire.hpp"

namespace varrow {

namespace {

// The block in flight, when one is due: a fresh one from what is queued when none is in flight,
// or the one in flight once the server has taken a later packet without its parity.
bool block_due(channel_state& ch, std::vector<uint8_t>& queued) {
    if (ch.reliable.empty()) {
        if (queued.empty()) return false;
        ch.reliable.swap(queued);
        queued.clear();
        ch.reliable_sequence ^= 1;
        ch.last_reliable_sequence = 0;
        return true;
    }
    if (ch.last_reliable_sequence == 0) return true;
    return ch.incoming_acknowledged > ch.last_reliable_sequence &&
           ch.incoming_reliable_acknowledged != ch.reliable_sequence;
}

}  // namespace

bool camera_queue_command(std::vector<uint8_t>& queued, std::string_view command) {
    if (queued.size() + command.size() + 2 > max_camera_commands) return false;
    queued.push_back(clc_stringcmd);
    queued.insert(queued.end(), command.begin(), command.end());
    queued.push_back(0);
    return true;
}

void camera_transmit(channel_state& ch, std::vector<uint8_t>& queued, uint16_t qport,
                     std::span<const uint8_t> unreliable, memory_stream& out) {
    out.clear();
    const bool reliable = block_due(ch, queued);
    const uint32_t sequence = ch.outgoing_sequence & sequence_number_bits;
    write_long(out, sequence | (reliable ? reliable_bit : 0u));
    write_long(out, (ch.incoming_sequence & sequence_number_bits) |
                        parity_bit(ch.incoming_reliable_sequence));
    write_short(out, qport);
    ch.outgoing_sequence = sequence + 1;
    if (reliable) {
        write_bytes(out, ch.reliable.data(), ch.reliable.size());
        ch.last_reliable_sequence = sequence;
    }
    write_bytes(out, unreliable.data(), unreliable.size());
}

}  // namespace varrow
