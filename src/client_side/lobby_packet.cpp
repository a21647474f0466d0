// Lobby packets: the join sequence against the lobby's own game state, moves answered with lobby
// frames, and the commands every client shares.
#include "client_side/lobby_packet.hpp"

#include <string>

#include "client_side/client_datagram.hpp"
#include "client_side/client_userinfo.hpp"
#include "client_side/status.hpp"
#include "codec/info.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/pending.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "core/int_from_text.hpp"
#include "core/slot_reset.hpp"
#include "core/version.hpp"
#include "lobby/lobby_state.hpp"
#include "lobby/menu.hpp"
#include "lobby/menu_layout.hpp"
#include "view/join_request.hpp"

namespace varrow {

namespace {

constexpr int32_t lobby_protocol = 34;
constexpr uint32_t level_key_range = 16777215;

void lobby_new(Proxy& px, int slot, memory_stream& answer) {
    client_slot& c = px.slot(slot);
    // A client told to reconnect while it was still joining a level asks for the level again on
    // the same connection, as a game client does: it is back, and this is its lobby.
    if (c.phase == slot_phase::reconnecting && !is_player(c)) c.phase = slot_phase::lobby;
    c.server_data.level_key = static_cast<int32_t>(px.rng() % level_key_range);
    level_header lobby;
    lobby.version = lobby_protocol;
    lobby.level_key = c.server_data.level_key;
    lobby.game_dir = px.settings.lobby_game_dir + '\0';
    lobby.map_name = lobby_level_name();
    write_server_data_message(answer, lobby);
    write_join_stufftext(answer, "cmd configstrings " + level_key_text(c) + " 0");
    clear_game_state(px, slot);
}

void lobby_configstrings(Proxy& px, int slot, memory_stream& answer, std::string_view command) {
    const client_slot& c = px.slot(slot);
    int index = configstrings_start(command);
    while (index <= lobby_last_index && answer_has_room(answer)) {
        write_configstring(answer, static_cast<uint16_t>(index),
                           index == 0 ? "Varrow (beta) " + std::string(version) + '\0'
                                      : lobby_configstring(index));
        index = next_lobby_index(index);
    }
    if (index <= lobby_last_index) {
        write_join_stufftext(
            answer, "cmd configstrings " + level_key_text(c) + " " + std::to_string(index));
    } else {
        write_join_stufftext(answer, "cmd baselines " + level_key_text(c) + " 0");
    }
}

void lobby_baselines(Proxy& px, int slot, memory_stream& answer) {
    write_spawn_baseline(answer, entity_type{});  // the empty delta: no field bits, entity 0
    write_join_stufftext(answer, "precache " + level_key_text(px.slot(slot)));
}

void lobby_begin(Proxy& px, int slot, memory_stream& out) {
    client_slot& c = px.slot(slot);
    write_lobby_frame(out, c);
    draw_menu(px, slot);
    log_entered_lobby(px, slot);
    const std::string greeting = "[" + c.name + " Connected.]\n" + '\0';
    for (int i = 1; i <= px.slots_in_use(); ++i)
        if (i != slot && is_occupied(px.slot(i))) queue_print(px.slot(i), 3, greeting);
}

// The join answers go in the client's reliable stream; the lobby frame of "begin" is unreliable.
// Returns false for "disconnect".
bool lobby_command(Proxy& px, int slot, read_cursor& datagram, memory_stream& out) {
    const std::string t = read_string(datagram);
    memory_stream answer;
    if (t.starts_with("new")) {
        lobby_new(px, slot, answer);
    } else if (t.starts_with("configstrings")) {
        lobby_configstrings(px, slot, answer, t);
    } else if (t.starts_with("baselines")) {
        lobby_baselines(px, slot, answer);
    } else if (t.starts_with("begin")) {
        lobby_begin(px, slot, out);
    } else if (t.starts_with("speclist")) {
        queue_spectator_list(px, slot);
    } else {
        handle_client_command(px, slot, out, t);
    }
    if (answer.size() > 0) queue_messages(px.slot(slot), answer);
    return !t.starts_with("disconnect");
}

}  // namespace

void take_userinfo(client_slot& c, std::string_view userinfo) {
    std::string name = shown_name(bounded_userinfo(userinfo));
    std::string fov;
    info_value(userinfo, "fov", fov);
    c.fov = int_from_text(fov, 1) & 0xFF;
    if (name != c.name) c.name = std::move(name);
}

bool handle_lobby_packet(Proxy& px, int slot, read_cursor& datagram, memory_stream& out) {
    client_slot& c = px.slot(slot);
    bool staying = true;
    // A client that has entered the lobby game had a frame already (lobby_frame counts them).
    // One told to reconnect gets no lobby frame until it is back: its client may still hold the
    // game's level, whose map the frame would be drawn in.
    const bool entered = c.lobby_frame > 0;
    const bool empty = at_end(datagram);
    while (!at_end(datagram)) {
        switch (read_byte(datagram)) {
            case clc_move:
                read_client_move(datagram, c.client_move);
                if (c.phase != slot_phase::reconnecting) write_lobby_frame(out, c);
                break;
            case clc_userinfo:
                take_userinfo(c, read_string(datagram));
                break;
            case clc_stringcmd:
                if (!lobby_command(px, slot, datagram, out)) staying = false;
                break;
            default:
                break;  // the next byte is read as a type byte
        }
    }
    // A client whose first frame was lost waits for one without moving, and only keeps its
    // connection alive with empty packets: each gets a frame, so that it enters the lobby game.
    if (entered && empty && c.phase != slot_phase::reconnecting) write_lobby_frame(out, c);
    return staying;
}

}  // namespace varrow
