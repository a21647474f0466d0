// Spectator join: Server Data, config strings and baselines from the watched player's delayed
// view, then "begin"; and the spectator's own commands and moves.
#include "client_side/watch_packet.hpp"

#include <string>

#include "client_side/client_datagram.hpp"
#include "client_side/join_request.hpp"
#include "client_side/lobby_packet.hpp"
#include "client_side/status.hpp"
#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/pending.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "lobby/menu.hpp"
#include "server_side/feed.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

void spectator_new(Proxy& px, int s, const game_view& watched, memory_stream& answer) {
    client_slot& c = px.slot(s);
    c.awaiting = level_wait::none;
    if (c.phase == slot_phase::following)
        c.phase = c.joined != 0 ? slot_phase::spectating : slot_phase::joining;
    c.level_given = true;
    c.configstrings_given = watched.configstring_changes;
    c.server_data = watched.server_data;
    // Its client forgets every frame at the Server Data.
    c.held = {};
    write_server_data_message(answer, c.server_data);
    write_join_stufftext(answer, "cmd configstrings " + level_key_text(c) + " 0");
    clear_game_state(px, s);
}

void spectator_configstrings(const client_slot& c, const game_view& watched, memory_stream& answer,
                             std::string_view command) {
    int index = configstrings_start(command);
    while (index < view_configstring_count && answer_has_room(answer)) {
        const std::string& text = watched.configstrings[static_cast<size_t>(index)];
        if (!text.empty()) {
            write_configstring(answer, static_cast<uint16_t>(index), text);
        }
        ++index;
    }
    if (index < view_configstring_count) {
        write_join_stufftext(
            answer, "cmd configstrings " + level_key_text(c) + " " + std::to_string(index));
    } else {
        write_join_stufftext(answer, "cmd baselines " + level_key_text(c) + " 0");
    }
}

void spectator_baselines(const client_slot& c, const game_view& watched, memory_stream& answer,
                         std::string_view command) {
    int32_t index = baselines_start(command);
    // A start outside the table sends no baseline and goes straight on to the precache.
    if (index < 0) index = view_entity_count;
    while (index < view_entity_count && answer_has_room(answer)) {
        const entity_type& record = watched.baselines[static_cast<size_t>(index)];
        if (record.in_use) {
            write_spawn_baseline(answer, record);
        }
        ++index;
    }
    if (index < view_entity_count) {
        write_join_stufftext(answer,
                             "cmd baselines " + level_key_text(c) + " " + std::to_string(index));
    } else {
        write_join_stufftext(answer, "precache " + level_key_text(c));
    }
}

// True when the spectator has joined with this "begin"; its first frame is then a complete one.
bool spectator_begin(client_slot& c) {
    if (c.join_pending <= 0) return false;
    c.joined = c.join_pending;
    c.join_pending = 0;
    if (c.phase == slot_phase::joining) c.phase = slot_phase::spectating;
    c.held = {};
    return true;
}

const game_view& view_of(const Proxy& px, int w) {
    // A watch_slot outside the table, or a slot with no view, names no game: such a spectator
    // gets the answers of an empty one.
    static const game_view nothing;
    if (w < 1 || w > table_slots) return nothing;
    const client_slot& watched = px.slot(w);
    return watched.view ? *watched.view : nothing;
}

// A following spectator's "new" waits while the view holds no level to join: between the end of
// one level in the released stream and the first frame of the next.
bool new_must_wait(const Proxy& px, int w, const game_view& watched) {
    return px.follows_levels(w) && !view_holds_level(watched);
}

// Between two levels, what the client asks of the old one goes unanswered: its next "new" starts
// the join of the next level.
bool old_level_request(const client_slot& c) {
    return c.awaiting != level_wait::none;
}

}  // namespace

void answer_waiting_new(Proxy& px, int s) {
    client_slot& c = px.slot(s);
    memory_stream answer;
    spectator_new(px, s, view_of(px, c.watch_slot), answer);
    queue_messages(c, answer);
}

spectator_packet_result handle_spectator_packet(Proxy& px, int s, memory_stream& datagram,
                                                memory_stream& out) {
    client_slot& c = px.slot(s);
    const game_view& watched = view_of(px, c.watch_slot);
    int result = 0;
    bool more_than_moves = false;
    memory_stream answer;
    while (!at_end(datagram)) {
        switch (read_byte(datagram)) {
            case clc_move:
                read_client_move(datagram, c.client_move);
                break;
            case clc_userinfo:
                take_userinfo(c, read_string(datagram));
                more_than_moves = true;
                break;
            case clc_stringcmd: {
                more_than_moves = true;
                const std::string t = read_string(datagram);
                answer.clear();
                if (t.starts_with("new")) {
                    if (new_must_wait(px, c.watch_slot, watched)) {
                        c.awaiting = level_wait::asked;
                        if (watches(c.phase)) c.phase = slot_phase::following;
                    } else {
                        spectator_new(px, s, watched, answer);
                    }
                } else if (t.starts_with("configstrings")) {
                    if (!old_level_request(c)) spectator_configstrings(c, watched, answer, t);
                } else if (t.starts_with("baselines")) {
                    if (!old_level_request(c)) spectator_baselines(c, watched, answer, t);
                } else if (t.starts_with("begin")) {
                    if (!old_level_request(c) && spectator_begin(c)) {
                        if (c.watching_since_ms == 0) c.watching_since_ms = px.clock.now_ms();
                        log_watching(px, s);
                    }
                } else if (t.starts_with("speclist")) {
                    queue_spectator_list(px, s);
                } else {
                    result = handle_client_command(px, s, out, t);
                }
                if (answer.size() > 0) queue_messages(c, answer);
                break;
            }
            default:
                break;
        }
    }
    spectator_packet_result r;
    r.left = result == -1;
    r.wants_answer = c.joined == 0 || more_than_moves;
    return r;
}

}  // namespace varrow
