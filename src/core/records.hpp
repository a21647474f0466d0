// The records of a slot's tracked game state: entities, the player's own state, the client's
// latest move and the server's level data. Every value is the raw wire integer, never scaled.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varrow {

// One entity as its latest delta left it, with the mask that delta came with; a baseline keeps the
// mask of its Spawn Baseline in `first_mask`.
struct entity_type {
    bool in_use = false;
    uint32_t first_mask = 0;
    uint32_t mask = 0;
    uint32_t entity = 0;
    uint32_t modelindex = 0;
    uint32_t modelindex2 = 0;
    uint32_t modelindex3 = 0;
    uint32_t modelindex4 = 0;
    uint32_t frame = 0;
    uint32_t skin = 0;
    uint32_t effects = 0;
    uint32_t renderfx = 0;
    uint32_t solid = 0;
    uint32_t sound = 0;
    uint32_t event = 0;
    std::array<int16_t, 3> origin{};
    std::array<int16_t, 3> angles{};
    std::array<int16_t, 3> old_origin{};

    bool operator==(const entity_type&) const = default;
};

// The player's own state as the game server last described it.
struct player_type {
    uint16_t mask = 0;
    std::array<int16_t, 3> origin{};
    std::array<int16_t, 3> velocity{};
    uint8_t move_type = 0;
    uint8_t move_flags = 0;
    uint8_t move_time = 0;
    int16_t gravity = 0;
    std::array<int16_t, 3> delta_angles{};
    std::array<int16_t, 3> view_angles{};
    std::array<int16_t, 3> view_offset{};
    std::array<int16_t, 3> kick_angles{};
    std::array<int16_t, 3> gun_angles{};
    std::array<int16_t, 3> gun_offset{};
    int32_t gun_index = 0;
    int32_t gun_frame = 0;
    std::array<uint8_t, 4> blend{};
    int32_t fov = 0;
    int32_t render_flags = 0;
    uint32_t stat_mask = 0;
    std::array<int16_t, 32> stats{};

    bool operator==(const player_type&) const = default;
};

// One of the three commands of a client move.
struct move_command_type {
    uint8_t bits = 0;
    std::array<int16_t, 3> angles{};
    int16_t forward_move = 0;
    int16_t side_move = 0;
    int16_t up_move = 0;
    uint8_t impulse = 0;
    uint8_t buttons = 0;
    uint8_t msec = 0;
    uint8_t light_level = 0;

    bool operator==(const move_command_type&) const = default;
};

// The latest move message received from the client.
struct client_move_type {
    uint8_t check_byte = 0;
    int32_t last_frame = 0;
    std::array<move_command_type, 3> commands{};

    bool operator==(const client_move_type&) const = default;
};

// The content of the latest Server Data message. Texts keep the NUL they were read with.
struct level_header {
    int32_t version = 0;
    int32_t level_key = 0;
    int16_t entity = 0;
    uint8_t is_demo = 0;
    std::string game_dir;
    std::string map_name;

    bool operator==(const level_header&) const = default;
};

// One short-lived effect ("Temp Entity"); lives for one message.
struct temp_entity_type {
    uint8_t kind = 0;
    uint16_t entity = 0;
    uint8_t count = 0;
    std::array<int16_t, 3> offset{};
    std::array<int16_t, 3> origin{};
    std::array<int16_t, 3> end{};
    uint8_t direction = 0;
    uint8_t color = 0;
    // Carried only by the mission packs' kinds: a second entity, and the extra fields of STEAM.
    uint16_t entity2 = 0;
    uint16_t magnitude = 0;
    int32_t duration = 0;

    bool operator==(const temp_entity_type&) const = default;
};

// One "Sound" message body; lives for one message.
struct sound_type {
    uint8_t flags = 0;
    uint8_t sound = 0;
    uint8_t volume = 0;
    uint8_t attenuation = 0;
    uint8_t offset = 0;
    int32_t channel = 0;
    int32_t entity = 0;
    std::array<int16_t, 3> position{};
    uint16_t entity_channel = 0;

    bool operator==(const sound_type&) const = default;
};

}  // namespace varrow
