// A spectator's join from the watched game's delayed view: its "new" answered with the view's
// Server Data, its "configstrings" and "baselines" with the view's tables.
#include "view/join_answers.hpp"

#include <string>

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/pending.hpp"
#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "core/slot_phases.hpp"
#include "core/slot_reset.hpp"
#include "view/join_request.hpp"

namespace varrow {

const game_view& watched_view(const Proxy& px, int watched_slot) {
    // A watch_slot outside the table, or a slot with no view, names no game: such a spectator
    // gets the answers of an empty one.
    static const game_view nothing;
    if (watched_slot < 1 || watched_slot > table_slots) return nothing;
    const client_slot& watched = px.slot(watched_slot);
    return watched.view ? *watched.view : nothing;
}

void answer_new(Proxy& px, int slot, const game_view& watched, memory_stream& answer) {
    client_slot& c = px.slot(slot);
    take_level(c);
    c.configstrings_given = watched.configstring_changes;
    c.server_data = watched.server_data;
    // Its client forgets every frame at the Server Data.
    c.held = {};
    write_server_data_message(answer, c.server_data);
    write_join_stufftext(answer, "cmd configstrings " + level_key_text(c) + " 0");
    clear_game_state(px, slot);
}

void answer_configstrings(const client_slot& c, const game_view& watched, memory_stream& answer,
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

void answer_baselines(const client_slot& c, const game_view& watched, memory_stream& answer,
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

void answer_waiting_new(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    memory_stream answer;
    answer_new(px, slot, watched_view(px, c.watch_slot), answer);
    queue_messages(c, answer);
}

}  // namespace varrow
