// The spectate countdown: menu entry 2's text while the watched game's delay ring fills, and the
// redrawing of the menus of the lobby clients waiting to spectate.
#include "lobby/countdown.hpp"

#include <string>

#include "core/delay_ring.hpp"
#include "core/slot_search.hpp"
#include "lobby/menu_layout.hpp"

namespace varrow {

namespace {

constexpr int spectate_item = 2;

void redraw_waiting_menus(Proxy& px, int player) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (i != player && is_occupied(c) && c.menu_open) draw_menu(px, i);
    }
}

void show_seconds_left(Proxy& px, int left) {
    px.menu(spectate_item).text = "Spectate in " + std::to_string(left);
}

void show_ready(Proxy& px, int player) {
    px.menu(spectate_item).text = "Spectate - " + px.slot(player).name;
}

// The datagram-counting ring: the countdown in tenths of the delay, the menus redrawn on every
// tenth datagram. `counted` is the ring's count before the datagram.
void count_down_stored(Proxy& px, int player, int32_t counted) {
    const int delay = px.settings.delay;
    // The menu counts down for the game that Spectate watches.
    if (spectate_source(px) != player) return;
    if (counted < delay) {
        show_seconds_left(px, ring_seconds_left(px, player));
        if (px.slot(player).ring_count % 10 == 0) redraw_waiting_menus(px, player);
    } else if (counted == delay) {
        show_ready(px, player);
        if (counted % 10 == 0) redraw_waiting_menus(px, player);
    }
}

// The ring in seconds: the countdown is redrawn when the seconds it shows change, until the
// first datagram leaves.
void time_down_stored(Proxy& px, int player) {
    client_slot& p = px.slot(player);
    if (p.ring_count > px.settings.delay || spectate_source(px) != player) return;
    const int left = ring_seconds_left(px, player);
    if (left == p.countdown_shown) return;
    p.countdown_shown = left;
    show_seconds_left(px, left);
    redraw_waiting_menus(px, player);
}

}  // namespace

void store_counting_down(Proxy& px, int player, std::span<const uint8_t> datagram) {
    const int32_t counted = px.slot(player).ring_count;
    ring_store(px, player, datagram);
    if (px.settings.delay_seconds > 0) {
        time_down_stored(px, player);
    } else {
        count_down_stored(px, player, counted);
    }
}

bool take_due_counting_down(Proxy& px, int player, memory_stream& out) {
    const bool filling = px.slot(player).ring_count <= px.settings.delay;
    if (!ring_take_due(px, player, out)) return false;
    // The first datagram has left a ring in seconds: spectators may come.
    if (filling && px.slot(player).ring_count > px.settings.delay &&
        spectate_source(px) == player) {
        show_ready(px, player);
        redraw_waiting_menus(px, player);
    }
    return true;
}

}  // namespace varrow
