// Spectator join: Server Data, config strings and baselines from the watched slot, then "begin".
#include "client_side/watch_packet.hpp"

#include <string>

#include "client_side/client_datagram.hpp"
#include "client_side/join_request.hpp"
#include "client_side/lobby_packet.hpp"
#include "client_side/status.hpp"
#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "lobby/menu.hpp"
#include "server_side/packet_io.hpp"

namespace varrow {

namespace {


void spectator_new(Proxy& px, int s, const Tclient& watched, memory_stream& out) {
    Tclient& c = px.slot(s);
    c.player_state.stats = watched.player_state.stats;
    c.server_data = watched.server_data;
    write_byte(out, svc_serverdata);
    write_server_data(c, out);
    write_join_stufftext(out, "cmd configstrings " + level_key_text(c) + " 0");
    clear_game_state(px, s);
}

void spectator_configstrings(const Tclient& c, const Tclient& watched, memory_stream& out,
                             std::string_view command) {
    int index = configstrings_start(command);
    while (index < configstring_count && out.size() < join_answer_limit) {
        const std::string& text = watched.configstrings[static_cast<size_t>(index)];
        if (!text.empty()) {
            write_byte(out, svc_configstring);
            write_short(out, static_cast<uint32_t>(index));
            write_string(out, text);
        }
        ++index;
    }
    if (index < configstring_count) {
        write_join_stufftext(out, "cmd configstrings " + level_key_text(c) + " " + std::to_string(index));
    } else {
        write_join_stufftext(out, "cmd baselines " + level_key_text(c) + " 0");
    }
}

void spectator_baselines(const Tclient& c, const Tclient& watched, memory_stream& out,
                         std::string_view command) {
    int32_t index = baselines_start(command);
    // A start outside the table sends no baseline and goes straight on to the precache.
    if (index < 0) index = entity_count;
    while (index < entity_count && out.size() < join_answer_limit) {
        const entity_type& record = watched.baselines[static_cast<size_t>(index)];
        if (record.in_use) {
            write_byte(out, svc_spawnbaseline);
            write_entity_delta(out, record, true);
        }
        ++index;
    }
    if (index < entity_count) {
        write_join_stufftext(out, "cmd baselines " + level_key_text(c) + " " + std::to_string(index));
    } else {
        write_join_stufftext(out, "precache " + level_key_text(c));
    }
}

// True when the spectator has joined with this "begin".
bool spectator_begin(Tclient& c) {
    c.stats_sent = false;
    if (c.join_pending <= 0) return false;
    c.joined = c.join_pending;
    c.join_pending = 0;
    return true;
}

}  // namespace

bool handle_spectator_packet(Proxy& px, int s, memory_stream& datagram, memory_stream& out) {
    write_client_header(px, s, out);
    Tclient& c = px.slot(s);
    const int w = c.watch_slot;
    // A watch_slot outside the table names no one; such a spectator gets the answers of an
    // empty slot.
    static const Tclient nobody;
    const Tclient& watched = (w >= 1 && w <= max_slots) ? px.slot(w) : nobody;
    int result = 0;
    while (!at_end(datagram)) {
        switch (read_byte(datagram)) {
            case clc_move:
                read_client_move(datagram, c.client_move);
                break;
            case clc_userinfo:
                take_userinfo(c, read_string(datagram));
                break;
            case clc_stringcmd: {
                const std::string t = read_string(datagram);
                if (t.starts_with("new")) {
                    spectator_new(px, s, watched, out);
                } else if (t.starts_with("configstrings")) {
                    spectator_configstrings(c, watched, out, t);
                } else if (t.starts_with("baselines")) {
                    spectator_baselines(c, watched, out, t);
                } else if (t.starts_with("begin")) {
                    if (spectator_begin(c)) log_watching(px, s);
                } else if (t.starts_with("speclist")) {
                    queue_spectator_list(px, s);
                } else {
                    result = handle_client_command(px, s, out, t);
                }
                break;
            }
            default:
                break;
        }
    }
    return result == -1;
}

}  // namespace varrow
