// `Tclient`, one client slot: everything the proxy knows about one connected game client.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/memory_stream.hpp"
#include "core/records.hpp"

namespace varrow {

inline constexpr int max_slots = 128;
inline constexpr int configstring_count = 2080;
inline constexpr int entity_count = 1024;
inline constexpr int max_delay = 600;

struct Tclient {
    int32_t idle_mark = 0;
    int32_t packets_in = 0;
    std::string client_ip;  // empty: the slot is free
    int32_t client_port = 0;
    std::string server_ip;
    int32_t server_port = 0;  // above 0: the slot is the player
    int32_t challenge = 0;
    uint16_t qport = 0;
    int32_t cl_seq = 0;
    int32_t cl_seq_prev = 0;
    int32_t cl_ack = 0;
    int32_t cl_ack_prev = 0;
    int32_t out_seq = 0;
    int32_t out_seq_prev = 0;
    int32_t out_ack = 0;
    int32_t out_ack_prev = 0;
    bool reconnect_pending = false;
    int32_t watch_slot = 0;  // 1 or more: a spectator of that slot
    memory_stream reliable_buf;
    bool own_fov = false;
    bool menu_open = false;
    uint8_t menu_cursor = 0;
    int32_t awaiting_host = 0;
    int32_t join_pending = 0;
    int32_t pending_watch = 0;
    int32_t joined = 0;
    Tserver_Data server_data;
    std::string name;
    std::string userinfo;
    std::array<std::string, configstring_count> configstrings;
    std::array<entity_type, entity_count> entities;
    std::array<entity_type, entity_count> baselines;
    client_move_type client_move;
    player_type player_state;
    bool stats_sent = false;
    int32_t lobby_frame = 0;
    int32_t join_frame = 0;
    int32_t ring_write = 0;
    int32_t ring_count = 0;
    // The delay ring, entries 1..600 at indices 0..599; an entry without a stream is empty.
    std::array<std::unique_ptr<memory_stream>, max_delay> ring;
    int32_t menu_page = 0;
    // Every datagram from the client, connectionless ones included, and its value at the previous
    // idle check: a slot claimed by a "getchallenge" that never gets going is freed by them.
    int32_t contacts_in = 0;
    int32_t contacts_mark = 0;
    // When the slot was claimed, and whether a "connect" of its client has been accepted since:
    // a claim that never gets one may go to another address when the table is full.
    int64_t claimed_ms = 0;
    bool connect_accepted = false;
    // The client has said "disconnect" (a real client says it three times): logged once.
    bool disconnect_logged = false;
};

// Role tests: a slot's role follows from its fields alone.
inline bool is_free(const Tclient& c) { return c.client_ip.empty(); }
inline bool is_occupied(const Tclient& c) { return c.client_port > 0; }
inline bool is_player(const Tclient& c) { return c.server_port > 0; }
inline bool is_spectator(const Tclient& c) { return c.watch_slot >= 1; }
inline bool is_lobby_client(const Tclient& c) {
    return is_occupied(c) && c.server_port == 0 && c.watch_slot < 1;
}

}  // namespace varrow
