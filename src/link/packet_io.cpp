// Sends, the channel packets of the proxy's own connections, and the player's pending messages.
#include "link/packet_io.hpp"

#include "codec/wire.hpp"
#include "link/channel.hpp"
#include "trace/trace.hpp"

namespace varrow {

namespace {

// The smallest packet a client in the game or the lobby is sent: the 8-byte header and, in the
// lobby, the 50-byte frame that answers each of its moves.
constexpr size_t smallest_answer = packet_header_size + 50;

void send_traced(Proxy& px, int slot, memory_stream& out, std::string_view tag,
                 std::string_view tag_name) {
    send_to_client(px, slot, out);
    if (px.settings.debug) trace_packet(px, slot, out, std::string(tag).append(tag_name), false);
}

}  // namespace

void send_to_client(Proxy& px, int slot, const memory_stream& out) {
    // The game client drops such a datagram unread; sending it would only load the network.
    if (out.size() >= max_client_datagram) return;
    const client_slot& c = px.slot(slot);
    px.client->send(out, c.client);
}

void send_to_server(Proxy& px, int slot, const memory_stream& out) {
    const client_slot& c = px.slot(slot);
    px.server->send(out, c.server);
}

uint32_t send_channel_packet(Proxy& px, int slot, std::span<const uint8_t> unreliable,
                             std::string_view tag, std::string_view tag_name) {
    client_slot& c = px.slot(slot);
    memory_stream& out = px.channel_out;
    out.clear();
    // A block already sent once that is due again was lost on its way to the client.
    const bool resent = !c.chan.reliable.empty() && c.chan.last_reliable_sequence != 0;
    const size_t block = reliable_due(c.chan, c.reliable_buf).size();
    if (resent && block > 0) ++px.counters.reliable_resends;
    const bool together =
        block == 0 || packet_header_size + block + unreliable.size() < max_client_datagram;
    const uint32_t sequence = c.chan.outgoing_sequence;
    channel_transmit(c.chan, c.reliable_buf, unreliable, out, together);
    send_traced(px, slot, out, tag, tag_name);
    if (!together) {
        out.clear();
        channel_transmit(c.chan, c.reliable_buf, {}, out, true);
        send_traced(px, slot, out, tag, tag_name);
    }
    return sequence;
}

void flush_pending(Proxy& px, int slot, memory_stream& out) {
    memory_stream& pending = px.slot(slot).reliable_buf;
    if (pending.size() < 2) return;
    const std::vector<uint8_t>& b = pending.bytes;
    size_t taken = 0;
    while (taken < b.size()) {
        const size_t length = pending_message_length(b, taken);
        if (out.size() + length < max_client_datagram) {
            out.position = out.size();
            write_bytes(out, b.data() + taken, length);
            taken += length;
            continue;
        }
        // It fits a later packet: it waits, and so does everything behind it.
        if (smallest_answer + length < max_client_datagram) break;
        // Too large to ride even behind the smallest answer a playing client gets, it could wait
        // for ever: dropped, so that it does not hold back the messages behind it.
        taken += length;
    }
    pending.bytes.erase(pending.bytes.begin(),
                        pending.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    pending.position = pending.size();
}

}  // namespace varrow
