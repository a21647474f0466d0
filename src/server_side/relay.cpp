// The relay of game-server datagrams: to the player as they come, and the delay ring's oldest
// datagram to every joined spectator of that player.
#include "server_side/relay.hpp"

#include "codec/message_types.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "server_side/packet_io.hpp"
#include "server_side/server_messages.hpp"
#include "trace/trace.hpp"

namespace varrow {

namespace {

void relay_to_player(Proxy& px, int a, memory_stream& d) {
    Tclient& c = px.slot(a);
    memory_stream& out = px.relay_out;
    out.clear();
    d.rewind();
    const int32_t w = read_long(d);
    write_long(out, static_cast<uint32_t>(w));
    if (w == connectionless_marker) {
        write_string(out, read_string(d));
    } else {
        c.out_seq_prev = c.out_seq;
        c.out_ack_prev = c.out_ack;
        c.out_seq = w;
        c.out_ack = read_long(d);
        write_long(out, static_cast<uint32_t>(c.out_ack));
        track_server_messages(px, a, d, out);
    }
    flush_pending(px, a, out);
    send_to_client(px, a, out);
}

bool is_fed_spectator(const Proxy& px, int j, int a) {
    const Tclient& c = px.slot(j);
    return c.watch_slot >= 1 && c.watch_slot == a && is_occupied(c) && c.joined != 0;
}

void feed_spectators(Proxy& px, int a) {
    const memory_stream* oldest = ring_oldest(px, a);
    if (!oldest) return;
    // One copy of the oldest entry serves every spectator of this datagram.
    memory_stream& rc = px.relay_copy;
    bool loaded = false;
    for (int j = 1; j <= px.slots_in_use(); ++j) {
        if (!is_fed_spectator(px, j, a)) continue;
        if (!loaded) {
            // The player's datagram leaves before the spectators' are built.
            px.client->flush();
            rc.assign(oldest->data(), oldest->size());
            loaded = true;
        }
        memory_stream& out = px.relay_out;
        out.clear();
        rc.rewind();
        read_long(rc);
        read_long(rc);
        write_client_header(px, j, out);
        track_server_messages(px, j, rc, out);
        flush_pending(px, j, out);
        if (px.settings.debug) trace_packet(px, j, out, "cl <- pr: " + px.slot(j).name, false);
        send_to_client(px, j, out);
    }
}

}  // namespace

void relay_server_datagram(Proxy& px, int a, memory_stream& datagram) {
    if (a < 1) return;
    if (px.settings.debug) trace_packet(px, a, datagram, "pr <- sv", false);
    relay_to_player(px, a, datagram);
    feed_spectators(px, a);
}

}  // namespace varrow
