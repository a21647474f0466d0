// The relay of game-server datagrams: to the player as they come, and the delay ring's oldest
// datagram to the player's delayed view and its spectators.
#include "server_side/relay.hpp"

#include <algorithm>
#include <span>

#include "codec/message_types.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "core/event_log.hpp"
#include "link/packet_io.hpp"
#include "lobby/countdown.hpp"
#include "server_side/feed.hpp"
#include "trace/trace.hpp"
#include "view/message_walk.hpp"

namespace varrow {

namespace {

// The player's datagram leaves as the server sent it: the same header words, every message
// rebuilt byte for byte, the server's address in its StuffTexts replaced by the proxy's.
void relay_to_player(Proxy& px, int player, std::span<const uint8_t> datagram) {
    client_slot& c = px.slot(player);
    memory_stream& out = px.relay_out;
    out.clear();
    read_cursor d(datagram);
    const int32_t w = read_long(d);
    write_long(out, static_cast<uint32_t>(w));
    if (w == connectionless_marker) {
        write_string(out, read_string(d));
    } else {
        const auto acknowledge = static_cast<uint32_t>(read_long(d));
        write_long(out, acknowledge);
        note_server_words(c, static_cast<uint32_t>(w), acknowledge);
        walk_marks marks;
        const walk_redirect redirect{c.server.ip, px.settings.public_host, px.settings.public_port};
        track_server_messages(d, out, redirect, nullptr, marks);
        // A restarted server takes the player back through a new handshake.
        if (marks.restart) c.upstream_handshake = true;
        // The level of the player's connection, and every level after it: a map change.
        if (marks.new_level) {
            if (c.levels_seen > 0) log_map_change(px, player, loggable(marks.map_name));
            ++c.levels_seen;
        }
    }
    flush_pending(px, player, out);
    send_to_client(px, player, out);
}

// The server's reliable block in one of its datagrams that carries one. `messages` receives the
// datagram's messages, walked.
std::span<const uint8_t> block_of(std::span<const uint8_t> datagram, memory_stream& messages) {
    read_cursor in(datagram, std::min(datagram.size(), packet_header_size));
    messages.clear();
    walk_marks marks;
    track_server_messages(in, messages, walk_redirect{}, nullptr, marks);
    return {messages.data(), marks.reliable_block_end(messages.size())};
}

}  // namespace

void store_server_datagram(Proxy& px, int player, std::span<const uint8_t> datagram) {
    client_slot& c = px.slot(player);
    // The player has left: what its server still sends (its goodbye) is no part of the game the
    // ring plays out.
    if (c.playing_out) return;
    read_cursor in(datagram);
    const uint32_t sequence = static_cast<uint32_t>(read_long(in));
    if (sequence == static_cast<uint32_t>(connectionless_marker)) {
        // Only the answers of the player's own handshake hold a place in the ring: any other, the
        // answer to a datagram forged with the player's address, would take a frame's place and
        // shorten the spectators' delay. A client_connect needs the challenge given to the
        // player's address, which only the player receives.
        const bool taken_in = read_string(in).starts_with("client_connect");
        if (!taken_in && !c.upstream_handshake) return;
        // The server takes the player in on a fresh channel: its blocks are counted anew.
        if (taken_in) forget_server_blocks(c);
        store_counting_down(px, player, datagram);
        return;
    }
    if ((sequence & reliable_bit) == 0) {
        store_counting_down(px, player, datagram);
        return;
    }
    // A game server starts a new block only once the player has the one before; until then a
    // reliable datagram carries the same block again. It counts as that only when its block is
    // the same bytes, so that a stream the proxy cannot follow loses nothing.
    if (c.player_block_parity != c.server_block_parity && !c.server_block_datagram.empty()) {
        memory_stream& earlier = px.relay_out;
        memory_stream& now = px.relay_copy;
        const std::span<const uint8_t> first = block_of(c.server_block_datagram, earlier);
        const std::span<const uint8_t> again = block_of(datagram, now);
        if (!again.empty() && std::ranges::equal(first, again)) {
            // The ring keeps the rest, under a sequence word that no longer says it holds a block.
            memory_stream& kept = px.relay_out;
            kept.clear();
            write_long(kept, sequence & ~reliable_bit);
            write_bytes(kept, datagram.data() + 4, 4);
            write_bytes(kept, now.data() + again.size(), now.size() - again.size());
            store_counting_down(px, player, kept);
            return;
        }
    }
    c.server_block_parity = c.player_block_parity ^ 1;
    c.server_block_datagram.assign(datagram.begin(), datagram.end());
    store_counting_down(px, player, datagram);
}

void note_player_words(client_slot& c, uint32_t sequence, uint32_t acknowledge) {
    const uint32_t number = sequence & ~reliable_bit;
    if (number <= c.player_newest) return;
    c.player_newest = number;
    c.player_block_parity = parity_of(acknowledge);
}

void note_server_words(client_slot& c, uint32_t sequence, uint32_t acknowledge) {
    const uint32_t number = sequence & ~reliable_bit;
    if (number <= c.server_newest) return;
    c.server_newest = number;
    c.server_acknowledge = acknowledge;
}

void relay_server_datagram(Proxy& px, int player, std::span<const uint8_t> datagram) {
    if (player < 1) return;
    if (px.settings.debug) trace_packet(px, player, datagram, "pr <- sv", false);
    relay_to_player(px, player, datagram);
    feed_spectators(px, player);
}

}  // namespace varrow
