// The delay ring of a player slot: storing its datagrams, releasing them when due.
#include "core/delay_ring.hpp"

#include <algorithm>
#include <deque>

#include "core/demo_file.hpp"

namespace varrow {

namespace {

constexpr int64_t ms_per_second = 1000;

bool in_seconds(const Proxy& px) {
    return px.settings.delay_seconds > 0;
}

int64_t delay_ms(const Proxy& px) {
    return int64_t{px.settings.delay_seconds} * ms_per_second;
}

void drop_oldest(client_slot& c) {
    c.ring_bytes -= c.ring.front().bytes.size();
    c.ring.pop_front();
}

// The datagram-counting ring counts its datagrams up to the delay, and one more once they begin
// to leave.
void count_stored(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    const int delay = px.settings.delay;
    if (static_cast<int>(c.ring.size()) > delay) drop_oldest(c);
    if (c.ring_count < delay) {
        ++c.ring_count;
    } else if (c.ring_count == delay) {
        c.ring_count = delay + 1;
    }
}

// The ring in seconds: the loop learns when its first datagram is due.
void time_stored(Proxy& px, int slot) {
    const client_slot& c = px.slot(slot);
    if (c.ring.size() != 1) return;
    const int64_t due = ring_due_ms(px, slot);
    if (px.ring_due_ms == 0 || due < px.ring_due_ms) px.ring_due_ms = due;
}

}  // namespace

void ring_store(Proxy& px, int slot, std::span<const uint8_t> datagram) {
    client_slot& c = px.slot(slot);
    ring_entry& entry = c.ring.emplace_back();
    // When it came: a ring in seconds releases it by that, and so does a ring playing out.
    entry.stored_ms = px.clock.now_ms();
    entry.bytes.assign(datagram.begin(), datagram.end());
    c.ring_bytes += datagram.size();
    if (in_seconds(px)) {
        time_stored(px, slot);
    } else {
        count_stored(px, slot);
    }
}

bool ring_take_due(Proxy& px, int slot, memory_stream& out) {
    client_slot& c = px.slot(slot);
    if (c.ring.empty()) return false;
    if (c.playing_out) {
        if (ring_due_ms(px, slot) > px.clock.now_ms()) return false;
    } else if (in_seconds(px)) {
        const bool over = c.ring_bytes > max_ring_bytes;
        if (!over && ring_due_ms(px, slot) > px.clock.now_ms()) return false;
    } else if (c.ring_count <= px.settings.delay ||
               static_cast<int>(c.ring.size()) < px.settings.delay) {
        return false;
    }
    // The entry's storage becomes the datagram's, and the datagram's earlier storage is freed.
    c.ring_bytes -= c.ring.front().bytes.size();
    out.bytes.swap(c.ring.front().bytes);
    out.position = 0;
    c.ring.pop_front();
    // The first datagram has left a ring in seconds: spectators may come.
    if (in_seconds(px) && c.ring_count <= px.settings.delay) c.ring_count = px.settings.delay + 1;
    return true;
}

int64_t ring_due_ms(const Proxy& px, int slot) {
    const client_slot& c = px.slot(slot);
    if (c.ring.empty()) return 0;
    if (c.playing_out) return c.ring.front().stored_ms + c.play_out_shift_ms;
    if (!in_seconds(px)) return 0;
    return c.ring.front().stored_ms + delay_ms(px);
}

int ring_seconds_left(const Proxy& px, int slot) {
    const client_slot& c = px.slot(slot);
    if (!in_seconds(px)) return std::max(0, px.settings.delay - c.ring_count) / 10;
    if (c.ring.empty()) return px.settings.delay_seconds;
    const int64_t left_ms = std::max<int64_t>(0, ring_due_ms(px, slot) - px.clock.now_ms());
    return static_cast<int>((left_ms + ms_per_second - 1) / ms_per_second);
}

void ring_reset(Proxy& px, int slot) {
    // The stream the player's demo file follows starts over.
    close_demo(px, slot);
    client_slot& c = px.slot(slot);
    std::deque<ring_entry>().swap(c.ring);
    c.ring_bytes = 0;
    c.countdown_shown = -1;
    c.playing_out = false;
    c.play_out_shift_ms = 0;
}

}  // namespace varrow
