// The relay of game-server datagrams: to the player as they come, and the delay ring's oldest
// datagram to the player's delayed view and its spectators.
#include "server_side/relay.hpp"

#include "codec/message_types.hpp"
#include "codec/wire.hpp"
#include "core/event_log.hpp"
#include "server_side/packet_io.hpp"
#include "server_side/server_messages.hpp"
#include "server_side/spectator_feed.hpp"
#include "trace/trace.hpp"

namespace varrow {

namespace {

// The player's datagram leaves as the server sent it: the same header words, every message
// rebuilt byte for byte, the server's address in its StuffTexts replaced by the proxy's.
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
        write_long(out, static_cast<uint32_t>(read_long(d)));
        walk_marks marks;
        const walk_redirect redirect{c.server.ip, px.settings.public_host, px.settings.public_port};
        track_server_messages(d, out, redirect, nullptr, marks);
        // The level of the player's connection, and every level after it: a map change.
        if (marks.new_level) {
            if (c.levels_seen > 0) log_map_change(px, a, loggable(marks.map_name));
            ++c.levels_seen;
        }
    }
    flush_pending(px, a, out);
    send_to_client(px, a, out);
}

}  // namespace

void relay_server_datagram(Proxy& px, int a, memory_stream& datagram) {
    if (a < 1) return;
    if (px.settings.debug) trace_packet(px, a, datagram, "pr <- sv", false);
    relay_to_player(px, a, datagram);
    feed_spectators(px, a);
}

}  // namespace varrow
