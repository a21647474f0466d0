// The named transitions of a slot's phase.
#include "core/slot_phases.hpp"

namespace varrow {

// Moves a client slot between phases and sets, in the same step, the fields the new phase relies
// on. Functions that send the client away set reconnecting and record what it should return as;
// come_back or begin_watching then picks the next phase from that record. For a spectator,
// join_pending and joined carry the join across level changes, and awaiting tracks its wait for a
// level.
void claim(client_slot& c, net_address from) {
    c.client = from;
    c.phase = slot_phase::claimed;
}

void accept_into_lobby(client_slot& c) {
    c.connect_accepted = true;
    // A slot past claimed keeps its phase; connect_accepted is set regardless, and come_back reads
    // it to choose lobby over claimed.
    if (c.phase == slot_phase::claimed) c.phase = slot_phase::lobby;
}

void become_player(client_slot& c, net_address server) {
    c.server = server;
    // The client leaves the lobby game with "disconnect" before it reconnects: that is not the
    // admin leaving its game.
    c.phase = slot_phase::reconnecting;
    c.upstream_handshake = true;
}

void play_as_camera(client_slot& c, net_address server) {
    c.server = server;
    c.phase = slot_phase::player;
}

void set_off_to_watch(client_slot& c, int watched) {
    c.pending_watch = watched;
    c.join_pending = true;
    c.phase = slot_phase::reconnecting;
}

void begin_watching(client_slot& c) {
    // Moves the target rather than copying it: with pending_watch 3, the first call sets
    // watch_slot to 3, and a second would overwrite it with 0.
    c.watch_slot = c.pending_watch;
    c.pending_watch = 0;
    // A client back from its Spectate reconnect starts its join.
    if (c.phase == slot_phase::claimed || c.phase == slot_phase::lobby)
        c.phase = slot_phase::joining;
}

bool enter_game(client_slot& c) {
    if (!c.join_pending) return false;
    c.joined = true;
    c.join_pending = false;
    if (c.phase == slot_phase::joining) c.phase = slot_phase::spectating;
    return true;
}

void start_level_change(client_slot& c) {
    // Must read joined before the next line clears it. A spectator still joining keeps its
    // join_pending as it was.
    if (c.joined) c.join_pending = true;
    c.joined = false;
    c.level_given = false;
    c.awaiting = level_wait::told;
    if (watches(c.phase)) c.phase = slot_phase::following;
}

void wait_for_level(client_slot& c) {
    c.awaiting = level_wait::asked;
    if (watches(c.phase)) c.phase = slot_phase::following;
}

void take_level(client_slot& c) {
    c.awaiting = level_wait::none;
    // After start_level_change joined is false, so the slot goes to joining; after wait_for_level
    // alone it is unchanged, so a joined spectator resumes spectating.
    if (c.phase == slot_phase::following)
        c.phase = c.joined ? slot_phase::spectating : slot_phase::joining;
    c.level_given = true;
}

void forget_watched_game(client_slot& c) {
    c.pending_watch = 0;
    c.join_pending = false;
    c.watch_slot = 0;
    c.awaiting = level_wait::none;
}

void return_to_lobby(client_slot& c) {
    c.phase = slot_phase::reconnecting;
    forget_watched_game(c);
}

void restart_as_before(client_slot& c) {
    if (is_spectator(c)) c.join_pending = true;
    c.phase = slot_phase::reconnecting;
}

void come_back(client_slot& c) {
    c.joined = false;
    c.awaiting = level_wait::none;
    c.level_given = false;
    if (is_player(c)) {
        c.phase = slot_phase::player;
    } else if (is_spectator(c)) {
        c.phase = slot_phase::joining;
    } else {
        c.phase = c.connect_accepted ? slot_phase::lobby : slot_phase::claimed;
    }
}

void free_phase(client_slot& c) {
    c.client = {};
    c.server = {};
    c.phase = slot_phase::free;
    c.watch_slot = 0;
    c.pending_watch = 0;
    c.join_pending = false;
    c.joined = false;
    c.awaiting = level_wait::none;
    c.level_given = false;
}

}  // namespace varrow
