// Returning a slot to its free state, and the pieces of it that a returning client's fresh
// connection clears.
#include "core/slot_reset.hpp"

#include <deque>

#include "core/demo_file.hpp"
#include "core/slot_phases.hpp"

namespace varrow {

void clear_sequence_words(client_slot& c) {
    c.cl_seq = c.cl_ack = 0;
    forget_server_blocks(c);
    c.chan = channel_state{};
}

void clear_game_state(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    c.idle_mark = 0;
    c.packets_in = 0;
}

void reset_slot(Proxy& px, int slot) {
    close_demo(px, slot);
    client_slot& c = px.slot(slot);
    c.idle_mark = 0;
    c.packets_in = 0;
    c.name.clear();
    c.userinfo.clear();
    c.challenge = 0;
    c.qport = 0;
    clear_sequence_words(c);
    free_phase(c);
    c.menu_open = false;
    c.awaiting_host = false;
    c.lobby_frame = 0;
    c.fov = 0;
    c.held = {};
    c.view.reset();
    c.levels_seen = 0;
    c.ring_count = 0;
    c.menu_page = 1;
    c.menu_cursor = 2;
    c.contacts_in = 0;
    c.contacts_mark = 0;
    c.sent_mark = 0;
    c.acknowledged_mark = 0;
    c.marks_on_connection = false;
    c.connect_accepted = false;
    c.admin_proven = false;
    c.upstream_handshake = false;
    c.disconnect_logged = false;
    c.watching_since_ms = 0;
    c.from_server = {};
    c.chat = chat_limit{};
    c.fresh_starts = 0;
    c.server_heard_ms = 0;
    c.server_datagrams_in = c.server_datagrams_mark = 0;
    c.silence_told_ms = 0;
    c.playing_out = false;
    c.play_out_shift_ms = 0;
    std::deque<ring_entry>().swap(c.ring);
    c.ring_bytes = 0;
    c.countdown_shown = -1;
    // What was pending for the last client (a kick's "disconnect", a "reconnect") must not reach
    // the next client given this slot.
    c.reliable_buf.clear();
}

}  // namespace varrow
