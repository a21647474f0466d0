// A spectator's packets: its join requests, answered from the watched game's delayed view, its
// "begin", and its own commands and moves.
#include "client_side/watch_packet.hpp"

#include <string>

#include "client_side/client_datagram.hpp"
#include "client_side/lobby_packet.hpp"
#include "client_side/status.hpp"
#include "client_side/watch_switch.hpp"
#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/pending.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "core/slot_phases.hpp"
#include "core/slot_reset.hpp"
#include "lobby/menu.hpp"
#include "view/join_answers.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

// True when the spectator has joined with this "begin"; its first frame is then a complete one.
bool spectator_begin(client_slot& c) {
    if (!enter_game(c)) return false;
    c.held = {};
    return true;
}

// A following spectator's "new" waits while the view holds no level to join: between the end of
// one level in the released stream and the first frame of the next.
bool new_must_wait(const Proxy& px, int watched_slot, const game_view& watched) {
    return px.follows_levels(watched_slot) && !view_holds_level(watched);
}

// Between two levels, what the client asks of the old one goes unanswered: its next "new" starts
// the join of the next level.
bool old_level_request(const client_slot& c) {
    return c.awaiting != level_wait::none;
}

}  // namespace

spectator_packet_result handle_spectator_packet(Proxy& px, int spectator, read_cursor& datagram,
                                                memory_stream& out) {
    client_slot& c = px.slot(spectator);
    const game_view& watched = watched_view(px, c.watch_slot);
    command_outcome result = command_outcome::not_taken;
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
                        wait_for_level(c);
                    } else {
                        answer_new(px, spectator, watched, answer);
                    }
                } else if (t.starts_with("configstrings")) {
                    if (!old_level_request(c)) answer_configstrings(c, watched, answer, t);
                } else if (t.starts_with("baselines")) {
                    if (!old_level_request(c)) answer_baselines(c, watched, answer, t);
                } else if (t.starts_with("begin")) {
                    if (!old_level_request(c) && spectator_begin(c)) {
                        if (c.watching_since_ms == 0) c.watching_since_ms = px.clock.now_ms();
                        log_watching(px, spectator);
                    }
                } else if (t.starts_with("speclist")) {
                    queue_spectator_list(px, spectator);
                } else if (t.starts_with("invnext") || t.starts_with("invprev")) {
                    // The inventory keys of a spectator in the game switch the game it watches.
                    if (c.phase == slot_phase::spectating)
                        switch_watched_game(px, spectator, t.starts_with("invnext") ? 1 : -1);
                    result = command_outcome::not_taken;
                } else {
                    result = handle_client_command(px, spectator, out, t);
                }
                if (answer.size() > 0) queue_messages(c, answer);
                break;
            }
            default:
                break;
        }
    }
    spectator_packet_result r;
    r.left = result == command_outcome::client_leaves;
    r.wants_answer = !c.joined || more_than_moves;
    return r;
}

}  // namespace varrow
