// `game_view`, the game as a player's spectators see it: the level, its config strings and
// baselines, and the latest frames rebuilt the way a game client rebuilds them, fed by the
// datagrams that leave the player's delay ring.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace varrow {

inline constexpr int view_configstring_count = 2080;
inline constexpr int view_entity_count = 1024;
// A game client keeps this many frames to delta from; a frame older than that is gone.
inline constexpr int view_frame_backup = 16;

// One frame as a client holds it. Entity records carry whole values as the client reads them
// (never the low bytes of a wider earlier value), sorted by entity number; `mask` is the mask of
// the update that last changed the entity.
struct view_frame {
    int32_t number = 0;
    bool valid = false;
    player_type player;
    std::vector<entity_type> entities;
};

// What a client holds of a frame of the view: its entities numbered below `below`.
struct view_frame_part {
    const view_frame* frame = nullptr;
    uint32_t below = 0;
};

struct game_view {
    bool has_level = false;  // a Server Data has arrived since the view was reset
    // The released stream has said that the level ends (a "changing", the Reconnect message, the
    // player's new handshake): what the view holds is on its way out until the next Server Data.
    bool level_ending = false;
    level_header server_data;
    std::array<std::string, view_configstring_count> configstrings;  // texts keep their NUL
    // Every config string message counts one change; each index keeps the count of its last one,
    // so a spectator can be given what changed since it had them.
    uint32_t configstring_changes = 0;
    std::array<uint32_t, view_configstring_count> configstring_changed_at{};
    // Baselines as the Spawn Baseline messages set them; `first_mask` is the mask that came.
    std::array<entity_type, view_entity_count> baselines;
    std::array<view_frame, view_frame_backup> frames;
    int latest = -1;  // index into `frames` of the newest frame; -1 before the first of a level

    // The frame the datagram in hand is building, its delta base (an index into `frames`, -1 for
    // none) and how many of the base's entities have been carried over so far.
    view_frame open;
    bool frame_open = false;
    int open_base = -1;
    size_t base_next = 0;

    // Frames rebuilt from a delta whose base is missing or invalid, as a client would mark them.
    int invalid_frames = 0;
};

}  // namespace varrow
