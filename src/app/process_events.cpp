// Start-up, shutdown, the handlers of a datagram from a game server or a game client, and the
// idle tick.
#include "app/process_events.hpp"

#include <deque>
#include <filesystem>

#include "app/idle_check.hpp"
#include "client_side/client_datagram.hpp"
#include "core/config_file.hpp"
#include "core/delay_ring.hpp"
#include "core/demo_file.hpp"
#include "core/slot_reset.hpp"
#include "core/slot_search.hpp"
#include "lobby/menu_layout.hpp"
#include "server_side/relay.hpp"
#include "server_side/silent_server.hpp"
#include "trace/trace.hpp"

namespace varrow {

namespace {

uint64_t draw_word(std::mt19937& rng) {
    return (uint64_t{rng()} << 32) | rng();
}

// The key of the handshake's challenges, from the generator just seeded.
void draw_keys(Proxy& px) {
    px.challenge_key = {draw_word(px.rng), draw_word(px.rng)};
}

}  // namespace

config_result start_up(Proxy& px, unsigned random_seed, const std::string& config_path) {
    px.work_dir = std::filesystem::current_path().string();
    menu_defaults(px);
    px.settings.admin_password = random_admin_password();
    // A file that exists but cannot be read stops the start: running on the built-in values
    // would report a failure as success.
    config_result config = read_config(px, config_path);
    if (px.settings.debug) open_trace(px);
    px.rng.seed(random_seed);
    draw_keys(px);
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        reset_slot(px, i);
        px.slot(i).reliable_buf = memory_stream{};
    }
    return config;
}

void shut_down(Proxy& px) {
    if (px.settings.debug) close_trace(px);
    close_all_demos(px);
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        client_slot& c = px.slot(i);
        c.reliable_buf = memory_stream{};
        std::deque<ring_entry>().swap(c.ring);
        c.ring_bytes = 0;
    }
}

void receive_server_datagram(Proxy& px, std::span<const uint8_t> datagram, net_address from) {
    if (datagram.size() == 0) return;
    px.counters.from_servers.add(datagram.size());
    const int slot = find_server_slot(px, from);
    if (slot >= 1) px.slot(slot).from_server.add(datagram.size());
    // The ring keeps its copy even if relaying the datagram fails.
    if (slot >= 1 && is_player(px.slot(slot))) {
        note_server_heard(px, slot);
        store_server_datagram(px, slot, datagram);
    }
    relay_server_datagram(px, slot, datagram);
}

void receive_client_datagram(Proxy& px, std::span<const uint8_t> datagram, net_address from) {
    if (datagram.size() == 0) return;
    px.counters.from_clients.add(datagram.size());
    const int slot = find_client_slot(px, from);
    handle_client_datagram(px, slot, datagram, from);
}

void idle_tick(Proxy& px) {
    free_silent_slots(px);
}

}  // namespace varrow
