// The delay ring, its countdown in the menu, and the slot reset.
#include "core/delay_ring.hpp"

#include <string>

#include "core/demo_file.hpp"
#include "lobby/menu_layout.hpp"

namespace varrow {

namespace {

// Ring entries are numbered 1..delay.
std::unique_ptr<memory_stream>& ring_entry(Tclient& c, int j) {
    return c.ring[static_cast<size_t>(j - 1)];
}

constexpr int spectate_item = 2;

// The entry after `j` in a ring of `delay` entries: the next one, or entry 1 after the last.
int next_ring_entry(int j, int delay) {
    return j + 1 > delay ? 1 : j + 1;
}

}  // namespace

void ring_store(Proxy& px, int s, const memory_stream& datagram) {
    Tclient& c = px.slot(s);
    const int delay = px.settings.delay;
    c.ring_write = next_ring_entry(c.ring_write, delay);
    auto& entry = ring_entry(c, c.ring_write);
    if (!entry) entry = std::make_unique<memory_stream>();
    entry->assign(datagram.data(), datagram.size());

    if (c.ring_count < delay) {
        ++c.ring_count;
        px.menu(spectate_item).text = "Spectate in " + std::to_string((delay - c.ring_count) / 10);
        refresh_menus(px, s);
    } else if (c.ring_count == delay) {
        px.menu(spectate_item).text = "Spectate - " + c.name;
        refresh_menus(px, s);
        c.ring_count = delay + 1;
    }
}

void ring_reset(Proxy& px, int s) {
    // The stream the player's demo file follows starts over.
    close_demo(px, s);
    Tclient& c = px.slot(s);
    c.ring_write = 0;
    for (int j = 1; j <= px.settings.delay; ++j)
        ring_entry(c, j) = std::make_unique<memory_stream>();
}

void refresh_menus(Proxy& px, int s) {
    if (px.slot(s).ring_count % 10 != 0) return;
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const Tclient& c = px.slot(i);
        if (i != s && is_occupied(c) && c.menu_open) draw_menu(px, i);
    }
}

const memory_stream* ring_oldest(const Proxy& px, int s) {
    const Tclient& c = px.slot(s);
    const int delay = px.settings.delay;
    if (c.ring_count <= delay) return nullptr;
    const int oldest = next_ring_entry(c.ring_write, delay);
    return c.ring[static_cast<size_t>(oldest - 1)].get();
}

void clear_sequence_words(Tclient& c) {
    c.cl_seq = c.cl_ack = 0;
    forget_server_blocks(c);
    c.chan = channel_state{};
}

void reset_slot(Proxy& px, int s) {
    close_demo(px, s);
    Tclient& c = px.slot(s);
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
    c.synced_from = 0;
    c.wants_complete = false;
    c.complete_sequence = 0;
    c.view.reset();
    c.levels_seen = 0;
    c.ring_count = 0;
    c.menu_page = 1;
    c.menu_cursor = 2;
    c.contacts_in = 0;
    c.contacts_mark = 0;
    c.claimed_ms = 0;
    c.connect_accepted = false;
    c.disconnect_logged = false;
    c.watching_since_ms = 0;
    c.from_server = {};
    for (auto& entry : c.ring) entry.reset();
    // What was pending for the last client (a kick's "disconnect", a "reconnect") must not reach
    // the next client given this slot.
    c.reliable_buf.clear();
}

}  // namespace varrow
