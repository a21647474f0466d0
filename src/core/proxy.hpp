// `Proxy`, the one context that every operation receives: the settings, the slot table, the
// lobby menu and MOTD, the two endpoints, the random generator, the clock, the event log, the
// flood limits, the running counters and the demo recorder.
#pragma once

#include <array>
#include <cassert>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/camera_state.hpp"
#include "core/demo_file.hpp"
#include "core/endpoint.hpp"
#include "core/event_log.hpp"
#include "core/flood_limits.hpp"
#include "core/keyed_hash.hpp"
#include "core/menu_item.hpp"
#include "core/proxy_clock.hpp"
#include "core/proxy_counters.hpp"
#include "core/settings.hpp"
#include "core/slot.hpp"
#include "core/trace_file.hpp"

namespace varrow {

// One datagram built for the spectators whose clients hold the same base of the released frame
// (frame `base` up to entity `base_below`; -1: none) with the same fov, and what their clients
// hold of the released frame once it arrives (nothing without `has_frame`).
struct built_feed {
    int32_t base = -1;
    uint32_t base_below = 0;
    int32_t fov = 0;
    memory_stream datagram;  // the unreliable part
    bool has_frame = false;
    // The frame's delta as written (-1: complete), and where its Packet Entities lie in `datagram`.
    int32_t frame_delta = -1;
    size_t entities_at = 0;
    size_t entities_end = 0;
    uint32_t below = 0;
    uint32_t count = 0;
};

// What the spectator feed builds once per released datagram and shares among the spectators: the
// walked messages, a datagram per distinct base and fov, and the recorder's block with its
// complete frame when it needs one. Kept in the context so that feeding allocates nothing once the
// buffers have grown.
struct feed_buffers {
    memory_stream messages;
    // The datagrams built for this released datagram are the first `built_count`.
    std::vector<built_feed> built;
    size_t built_count = 0;
    memory_stream complete_entities;  // the Packet Entities of the recorder's complete frame
    bool complete_built = false;
    bool complete_whole = false;  // every entity of the view fitted
    std::vector<uint8_t> complete_playerinfo;
    memory_stream datagram;  // the recorder's block
    // The messages of the released datagram that spectators get on their reliable channel
    // instead of in it: its Config Strings, and the Prints, CenterPrints, Layouts and Inventories
    // of the server's reliable block, in walk order; `notices` holds the latter, to be queued.
    std::vector<std::pair<size_t, size_t>> off_feed;
    memory_stream notices;
    // Where each walked message begins, while a demo is recorded.
    std::vector<size_t> message_starts;
};

struct Proxy {
    Proxy(endpoint& server_endpoint, endpoint& client_endpoint)
        : server(&server_endpoint), client(&client_endpoint), slot_table(table_slots) {}
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    Settings settings;
    std::string work_dir;

    endpoint* server;  // toward game servers
    endpoint* client;  // toward game clients

    // Level keys and the keys below; seeded from the clock by main(), fixed in tests.
    std::mt19937 rng{1};
    // The key of the handshake's challenges, drawn from `rng` at start-up (zero in tests).
    hash_key challenge_key{};

    // Streams the relay builds its packets in, reused for every datagram so that relaying
    // allocates nothing once they have grown to a datagram's size.
    memory_stream relay_out;
    memory_stream relay_copy;
    memory_stream channel_out;
    feed_buffers feed;

    // The packet trace, open from start-up to shutdown while `debug` is on.
    trace_file trace;
    // The demo files of the player's game, while recording is on.
    demo_recording demo;

    // Timestamps and the limits' time; tests set it.
    proxy_clock clock;
    // In seconds mode, no datagram in any ring is due to leave before this time (ms): the event
    // loop looks at the rings only from then on. 0: none is waiting.
    int64_t ring_due_ms = 0;
    event_log events;
    flood_limits limits;
    proxy_counters counters;

    // The proxy's own clients on a game server, each with its socket and its slot.
    std::vector<camera_state> cameras;

    // Slots are numbered 1..128, and the cameras' behind them; there is no slot 0, and asking for
    // it (or for any number outside the table) is a fault of the proxy that stops it rather than
    // touch other memory.
    client_slot& slot(int number) {
        if (number < 1 || number > table_slots) no_such_slot(number);
        return slot_table[static_cast<size_t>(number - 1)];
    }
    const client_slot& slot(int number) const {
        if (number < 1 || number > table_slots) no_such_slot(number);
        return slot_table[static_cast<size_t>(number - 1)];
    }
    // The camera whose game `slot` holds, or null.
    camera_state* camera_of_slot(int slot) {
        for (camera_state& k : cameras)
            if (k.slot == slot) return &k;
        return nullptr;
    }
    const camera_state* camera_of_slot(int slot) const {
        for (const camera_state& k : cameras)
            if (k.slot == slot) return &k;
        return nullptr;
    }
    // A camera's game follows its server across level changes, as the player's does for its
    // spectators only with --follow-map-changes.
    bool follows_levels(int slot) const {
        return settings.follow_map_changes || is_camera_slot(slot);
    }
    // The number of slots in use: `maxclients`, never more than the table holds, never negative.
    int slots_in_use() const {
        return settings.maxclients < 0 ? 0 : std::min(settings.maxclients, max_slots);
    }

    // Menu entries 1..36 and MOTD lines 1..4.
    menu_type& menu(int entry) {
        assert(entry >= 1 && entry <= menu_size);
        return menu_table[static_cast<size_t>(entry - 1)];
    }
    const menu_type& menu(int entry) const {
        assert(entry >= 1 && entry <= menu_size);
        return menu_table[static_cast<size_t>(entry - 1)];
    }
    std::string& motd(int line) {
        assert(line >= 1 && line <= 4);
        return motd_lines[static_cast<size_t>(line - 1)];
    }
    const std::string& motd(int line) const {
        assert(line >= 1 && line <= 4);
        return motd_lines[static_cast<size_t>(line - 1)];
    }

  private:
    [[noreturn]] static void no_such_slot(int number);

    std::vector<client_slot> slot_table;
    std::array<menu_type, menu_size> menu_table;
    std::array<std::string, 4> motd_lines;
};

}  // namespace varrow
