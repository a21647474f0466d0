// Client datagrams: connectionless commands, the handshake, and the dispatch of sequenced packets
// by the slot's role.
#include "client_side/client_datagram.hpp"

#include "client_side/challenge.hpp"
#include "client_side/client_userinfo.hpp"
#include "client_side/lobby_packet.hpp"
#include "client_side/player_packet.hpp"
#include "client_side/status.hpp"
#include "client_side/watch_packet.hpp"
#include "codec/entity_delta.hpp"
#include "codec/info.hpp"
#include "codec/message_types.hpp"
#include "codec/wire.hpp"
#include "core/event_log.hpp"
#include "core/int_from_text.hpp"
#include "core/slot_phases.hpp"
#include "core/slot_reset.hpp"
#include "core/slot_search.hpp"
#include "link/channel.hpp"
#include "link/packet_io.hpp"
#include "server_side/relay.hpp"
#include "server_side/silent_server.hpp"
#include "trace/trace.hpp"

namespace varrow {

namespace {

bool contains(std::string_view t, std::string_view word) {
    return t.find(word) != std::string_view::npos;
}

// Takes the text before the first space off `rest`, with that space; with no space the field is
// empty and one character goes.
std::string_view take_field(std::string_view& rest) {
    const size_t space = rest.find(' ');
    const std::string_view field =
        space == std::string_view::npos ? std::string_view{} : rest.substr(0, space);
    rest.remove_prefix(std::min(rest.size(), field.size() + 1));
    return field;
}

// A challenge for an address without a slot, which it answers with on "connect"; nothing is kept.
void answer_challenge(Proxy& px, memory_stream& out, net_address from) {
    // Forged requests must not aim replies at someone else.
    if (!px.limits.challenges.take(from.ip, px.clock.now_ms())) {
        ++px.counters.refused_challenges;
        return;
    }
    // Host 0 is no address a reply can go to (and address 0 is what a free slot holds).
    if (from.ip == 0) return;
    write_string(out, "challenge " + std::to_string(challenge_for(px, from)));
    px.client->send(out, from);
}

// A "connect" from an address without a slot takes one only with the challenge that address was
// given: its sender has shown that it receives there. Returns the slot, 0 for none.
int take_slot(Proxy& px, std::span<const uint8_t> bytes, net_address from) {
    read_cursor datagram(bytes);
    if (read_long(datagram) != connectionless_marker || from.ip == 0) return 0;
    const std::string text = read_string(datagram);
    if (!text.starts_with("connect")) return 0;
    if (!challenge_matches(px, from, parse_connect(text).challenge)) return 0;
    const int s = find_free_slot(px);
    if (s == 0) {
        if (!px.limits.challenges.take(from.ip, px.clock.now_ms())) {
            ++px.counters.refused_challenges;
            return 0;
        }
        memory_stream out;
        write_long(out, static_cast<uint32_t>(connectionless_marker));
        write_string(out, std::string("print\nServer is full.\n") + '\0');
        px.client->send(out, from);
        log_server_full(px, from);
        return 0;
    }
    client_slot& c = px.slot(s);
    claim(c, from);
    c.contacts_in = 0;  // counted as it is handled
    c.contacts_mark = 0;
    return s;
}

// A connectionless command from an address without a slot: the keywords of the proxy's own
// commands count anywhere in it; the queries of server browsers and masters are first words.
void handle_newcomer(Proxy& px, const std::string& text, memory_stream& out, net_address from) {
    if (contains(text, "getchallenge")) {
        answer_challenge(px, out, from);
        return;
    }
    const bool query =
        contains(text, "status") || text.starts_with("info") || text.starts_with("ping");
    // A reply much larger than its request is what a forged flood aims at someone else.
    if (query && !px.limits.queries.take(from.ip, px.clock.now_ms())) {
        ++px.counters.refused_queries;
        return;
    }
    if (contains(text, "status")) {
        send_status_reply(px, from);
    } else if (contains(text, "rcon")) {
        handle_rcon(px, from, text);
    } else if (text.starts_with("info")) {
        send_info_reply(px, from, text);
    } else if (text.starts_with("ping")) {
        send_ack(px, from);
    }
}

// The slot's client comes back after being told to reconnect: a fresh connection starts.
void clear_connection(Proxy& px, int slot) {
    clear_game_state(px, slot);
    client_slot& c = px.slot(slot);
    clear_sequence_words(c);
    c.held = {};
    c.lobby_frame = 0;
    c.watching_since_ms = 0;
    // It comes back as what it was told to reconnect for.
    come_back(c);
}

// A client that connects for the first time, or again after it said "disconnect", is news; a
// client coming back after the proxy told it to reconnect is not.
void accept_connect(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    if (!c.connect_accepted || c.disconnect_logged) log_connected(px, slot);
    accept_into_lobby(c);
    c.disconnect_logged = false;
}

std::string_view client_tag(const client_slot& c) {
    return is_spectator(c) ? "cl <- sp" : "cl <- PR";
}

void handle_connectionless(Proxy& px, int slot, read_cursor& datagram, net_address from) {
    memory_stream out;
    write_long(out, static_cast<uint32_t>(connectionless_marker));
    const std::string text = read_string(datagram);
    if (slot == 0) {
        // A connect that could take a slot has taken one before this.
        if (!text.starts_with("connect")) handle_newcomer(px, text, out, from);
        return;
    }
    client_slot& c = px.slot(slot);
    if (c.phase == slot_phase::reconnecting) clear_connection(px, slot);
    int32_t offered_challenge = 0;
    const bool is_connect = text.starts_with("connect");
    // The player's handshake is its game server's business. Nothing else connectionless from its
    // address goes upstream (a forged status would come back as the server's answer).
    const bool handshake = is_connect || text.starts_with("getchallenge");
    if (is_player(c) && !handshake) return;
    if (is_connect) {
        const connect_fields f = parse_connect(text);
        c.server_data.version = f.version;
        c.qport = f.qport;
        c.userinfo = f.userinfo;
        c.name = f.name;
        std::string fov;
        info_value(c.userinfo, "fov", fov);
        c.fov = int_from_text(fov, 1) & 0xFF;
        offered_challenge = f.challenge;
    }
    if (is_player(c)) {
        write_string(out, text);
        send_to_server(px, slot, out);
        if (px.settings.debug) trace_packet(px, slot, out, "pr -> sv", true);
        return;
    }
    std::string reply;
    if (text.starts_with("getchallenge")) {
        if (!px.limits.challenges.take(from.ip, px.clock.now_ms())) {
            ++px.counters.refused_challenges;
            return;
        }
        c.challenge = challenge_for(px, from);
        reply = "challenge " + std::to_string(c.challenge);
    } else if (is_connect && challenge_matches(px, from, offered_challenge)) {
        // The challenge is what shows that the client really receives at its address.
        c.challenge = offered_challenge;
        reply = "client_connect";
        // A connection starts: both ends count their packets from 1 again.
        channel_setup(c.chan);
        c.marks_on_connection = false;
        accept_connect(px, slot);
    }
    if (reply.empty()) return;
    write_string(out, reply);
    send_to_client(px, slot, out);
    if (px.settings.debug) trace_packet(px, slot, out, client_tag(c), false);
}

void handle_sequenced(Proxy& px, int slot, read_cursor& datagram) {
    if (slot == 0) return;
    client_slot& c = px.slot(slot);
    datagram.rewind();
    const int32_t sequence = read_long(datagram);
    const int32_t acknowledge = read_long(datagram);
    read_short(datagram);  // the packet's own qport; the slot keeps the one from "connect"
    // The player's words are its game server's business; the proxy's own connections drop a
    // stale or repeated packet unread.
    if (has_own_channel(c) && !channel_process(c.chan, static_cast<uint32_t>(sequence),
                                               static_cast<uint32_t>(acknowledge)))
        return;
    ++c.packets_in;
    if (c.pending_watch > 0) begin_watching(c);
    c.cl_seq = sequence;
    c.cl_ack = acknowledge;

    memory_stream out;
    if (is_spectator(c)) {
        const spectator_packet_result r = handle_spectator_packet(px, slot, datagram, out);
        tell_of_silent_server(px, slot);
        // A joined spectator is sent a datagram for every one its player's server sends. Its
        // moves that leave nothing to send are not answered, as a game server answers nothing
        // between its frames: a proxy that watches through this one counts its delay in these
        // datagrams. A packet with a reliable block in it is acknowledged at once.
        const bool reliable_in = (static_cast<uint32_t>(sequence) & reliable_bit) != 0;
        if (r.left || r.wants_answer || reliable_in || out.size() > 0 ||
            !reliable_due(c.chan, c.reliable_buf).empty())
            send_channel_packet(px, slot, out.bytes, "cl <- sp");
        if (r.left) reset_slot(px, slot);
    } else if (has_own_channel(c)) {
        // The admin's client leaving the lobby for its game server (its "disconnect" before it
        // reconnects) is not answered: it is on its way, as its lobby connection ends.
        if (handle_lobby_packet(px, slot, datagram, out) || !is_player(c))
            send_channel_packet(px, slot, out.bytes, "cl <- PR");
    } else {
        // Its client has its client_connect: the handshake is over.
        c.upstream_handshake = false;
        // The player's pending messages ride on the packets relayed from its server instead.
        note_player_words(c, static_cast<uint32_t>(sequence), static_cast<uint32_t>(acknowledge));
        forward_player_packet(px, slot, datagram, out);
        if (!is_player(c)) return;
        send_to_server(px, slot, out);
        if (px.settings.debug) trace_packet(px, slot, out, "pr -> sv", true);
    }
}

}  // namespace

connect_fields parse_connect(std::string_view text) {
    connect_fields f;
    std::string_view rest = text.substr(std::min<size_t>(8, text.size()));
    f.version = int_from_text(take_field(rest), 1);
    f.qport = static_cast<uint16_t>(int_from_text(take_field(rest), 1));
    const size_t space = rest.find(' ');
    f.challenge = int_from_text(
        space == std::string_view::npos ? std::string_view{} : rest.substr(0, space), 1);
    const size_t open = rest.find('"');
    if (open != std::string_view::npos) rest.remove_prefix(open + 1);
    const size_t close = rest.find('"');
    if (open != std::string_view::npos && close != std::string_view::npos)
        f.userinfo = bounded_userinfo(rest.substr(0, close));
    f.name = shown_name(f.userinfo);
    return f;
}

void handle_client_datagram(Proxy& px, int slot, std::span<const uint8_t> bytes, net_address from) {
    // A connect with its challenge is the first datagram of the slot it takes.
    if (slot == 0) slot = take_slot(px, bytes, from);
    if (px.settings.debug) trace_packet(px, slot, bytes, "cl -> pr", true);
    if (slot != 0) ++px.slot(slot).contacts_in;
    read_cursor datagram(bytes);
    if (read_long(datagram) == connectionless_marker) {
        handle_connectionless(px, slot, datagram, from);
    } else {
        handle_sequenced(px, slot, datagram);
    }
}

}  // namespace varrow
