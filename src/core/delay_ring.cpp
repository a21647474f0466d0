// The delay ring, its countdown in the menu, and the slot reset.
#include "core/delay_ring.hpp"

#include <algorithm>
#include <deque>
#include <string>

#include "core/demo_file.hpp"
#include "core/slot_search.hpp"
#include "lobby/menu_layout.hpp"

namespace varrow {

namespace {

constexpr int spectate_item = 2;
constexpr int64_t ms_per_second = 1000;

bool in_seconds(const Proxy& px) {
    return px.settings.delay_seconds > 0;
}

int64_t delay_ms(const Proxy& px) {
    return int64_t{px.settings.delay_seconds} * ms_per_second;
}

void redraw_waiting_menus(Proxy& px, int s) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (i != s && is_occupied(c) && c.menu_open) draw_menu(px, i);
    }
}

void drop_oldest(client_slot& c) {
    c.ring_bytes -= c.ring.front().bytes.size();
    c.ring.pop_front();
}

// The datagram-counting ring: the countdown in tenths of the delay, the menus redrawn on every
// tenth datagram.
void count_stored(Proxy& px, int s) {
    client_slot& c = px.slot(s);
    const int delay = px.settings.delay;
    if (static_cast<int>(c.ring.size()) > delay) drop_oldest(c);
    // The menu counts down for the game that Spectate watches.
    const bool shown = spectate_source(px) == s;
    if (c.ring_count < delay) {
        ++c.ring_count;
        if (!shown) return;
        px.menu(spectate_item).text = "Spectate in " + std::to_string(ring_seconds_left(px, s));
        refresh_menus(px, s);
    } else if (c.ring_count == delay) {
        if (shown) {
            px.menu(spectate_item).text = "Spectate - " + c.name;
            refresh_menus(px, s);
        }
        c.ring_count = delay + 1;
    }
}

// The ring in seconds: the loop learns when its first datagram is due, and the countdown is
// redrawn when the seconds it shows change, until the first datagram leaves.
void time_stored(Proxy& px, int s) {
    client_slot& c = px.slot(s);
    if (c.ring.size() == 1) {
        const int64_t due = ring_due_ms(px, s);
        if (px.ring_due_ms == 0 || due < px.ring_due_ms) px.ring_due_ms = due;
    }
    if (c.ring_count > px.settings.delay || spectate_source(px) != s) return;
    const int left = ring_seconds_left(px, s);
    if (left == c.countdown_shown) return;
    c.countdown_shown = left;
    px.menu(spectate_item).text = "Spectate in " + std::to_string(left);
    redraw_waiting_menus(px, s);
}

// The first datagram has left a ring in seconds: spectators may come.
void time_ring_open(Proxy& px, int s) {
    client_slot& c = px.slot(s);
    c.ring_count = px.settings.delay + 1;
    if (spectate_source(px) != s) return;
    px.menu(spectate_item).text = "Spectate - " + c.name;
    redraw_waiting_menus(px, s);
}

}  // namespace

void ring_store(Proxy& px, int s, const memory_stream& datagram) {
    client_slot& c = px.slot(s);
    ring_entry& entry = c.ring.emplace_back();
    // When it came: a ring in seconds releases it by that, and so does a ring playing out.
    entry.stored_ms = px.clock.now_ms();
    entry.bytes.assign(datagram.data(), datagram.data() + datagram.size());
    c.ring_bytes += datagram.size();
    if (in_seconds(px)) {
        time_stored(px, s);
    } else {
        count_stored(px, s);
    }
}

bool ring_take_due(Proxy& px, int s, memory_stream& out) {
    client_slot& c = px.slot(s);
    if (c.ring.empty()) return false;
    if (c.playing_out) {
        if (ring_due_ms(px, s) > px.clock.now_ms()) return false;
    } else if (in_seconds(px)) {
        const bool over = c.ring_bytes > max_ring_bytes;
        if (!over && ring_due_ms(px, s) > px.clock.now_ms()) return false;
    } else if (c.ring_count <= px.settings.delay ||
               static_cast<int>(c.ring.size()) < px.settings.delay) {
        return false;
    }
    // The entry's storage becomes the datagram's, and the datagram's earlier storage is freed.
    c.ring_bytes -= c.ring.front().bytes.size();
    out.bytes.swap(c.ring.front().bytes);
    out.position = 0;
    c.ring.pop_front();
    if (in_seconds(px) && c.ring_count <= px.settings.delay) time_ring_open(px, s);
    return true;
}

int64_t ring_due_ms(const Proxy& px, int s) {
    const client_slot& c = px.slot(s);
    if (c.ring.empty()) return 0;
    if (c.playing_out) return c.ring.front().stored_ms + c.play_out_shift_ms;
    if (!in_seconds(px)) return 0;
    return c.ring.front().stored_ms + delay_ms(px);
}

int ring_seconds_left(const Proxy& px, int s) {
    const client_slot& c = px.slot(s);
    if (!in_seconds(px)) return std::max(0, px.settings.delay - c.ring_count) / 10;
    if (c.ring.empty()) return px.settings.delay_seconds;
    const int64_t left_ms = std::max<int64_t>(0, ring_due_ms(px, s) - px.clock.now_ms());
    return static_cast<int>((left_ms + ms_per_second - 1) / ms_per_second);
}

void ring_reset(Proxy& px, int s) {
    // The stream the player's demo file follows starts over.
    close_demo(px, s);
    client_slot& c = px.slot(s);
    std::deque<ring_entry>().swap(c.ring);
    c.ring_bytes = 0;
    c.countdown_shown = -1;
    c.playing_out = false;
    c.play_out_shift_ms = 0;
}

void refresh_menus(Proxy& px, int s) {
    if (px.slot(s).ring_count % 10 != 0) return;
    redraw_waiting_menus(px, s);
}

void clear_sequence_words(client_slot& c) {
    c.cl_seq = c.cl_ack = 0;
    forget_server_blocks(c);
    c.chan = channel_state{};
}

void reset_slot(Proxy& px, int s) {
    close_demo(px, s);
    client_slot& c = px.slot(s);
    c.idle_mark = 0;
    c.packets_in = 0;
    c.client = {};
    c.server = {};
    c.name.clear();
    c.userinfo.clear();
    c.challenge = 0;
    c.qport = 0;
    clear_sequence_words(c);
    c.phase = slot_phase::free;
    c.menu_open = false;
    c.watch_slot = 0;
    c.pending_watch = 0;
    c.join_pending = 0;
    c.joined = 0;
    c.awaiting = level_wait::none;
    c.level_given = false;
    c.awaiting_host = 0;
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
