// Packet headers, sends and the pending-message drain.
#include "server_side/packet_io.hpp"

#include "codec/message_types.hpp"
#include "codec/wire.hpp"

namespace varrow {

namespace {

// The length of the string that starts at `pos`, its NUL included (or up to the end).
size_t string_length(const std::vector<uint8_t>& b, size_t pos) {
    size_t end = pos;
    while (end < b.size() && b[end] != 0) ++end;
    return (end < b.size() ? end + 1 : end) - pos;
}

// The length of the pending message at `pos`. The pending buffer holds prints, stuffed commands
// and the menu's config string; anything else is taken as running to the end of the buffer.
size_t pending_message_length(const std::vector<uint8_t>& b, size_t pos) {
    size_t head = 0;
    switch (b[pos]) {
        case svc_print: head = 2; break;
        case svc_stufftext: head = 1; break;
        case svc_configstring: head = 3; break;
        default: return b.size() - pos;
    }
    if (pos + head > b.size()) return b.size() - pos;
    return head + string_length(b, pos + head);
}

// The smallest packet a client in the game or the lobby is sent: the 8-byte header and, in the
// lobby, the 50-byte frame that answers each of its moves.
constexpr size_t smallest_answer = 8 + 50;

}  // namespace

void write_client_header(Proxy& px, int j, memory_stream& out) {
    Tclient& c = px.slot(j);
    c.out_seq = static_cast<int32_t>(static_cast<uint32_t>(c.out_seq) + 1u);
    c.out_ack = c.cl_seq;
    write_long(out, static_cast<uint32_t>(c.out_seq));
    write_long(out, static_cast<uint32_t>(c.out_ack));
    c.out_seq_prev = c.out_seq;
    c.out_ack_prev = c.out_ack;
}

void send_to_client(Proxy& px, int s, const memory_stream& out) {
    // The game client drops such a datagram unread; sending it would only load the network (a
    // hostile packet full of join requests could make the answer grow that large).
    if (out.size() >= max_client_datagram) return;
    const Tclient& c = px.slot(s);
    px.client->RemoteHost = c.client_ip;
    px.client->RemotePort = c.client_port;
    px.client->send(out);
}

void send_to_server(Proxy& px, const memory_stream& out) { px.server->send(out); }

void flush_pending(Proxy& px, int s, memory_stream& out) {
    memory_stream& pending = px.slot(s).reliable_buf;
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
    pending.bytes.erase(pending.bytes.begin(), pending.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    pending.position = pending.size();
}

}  // namespace varrow
