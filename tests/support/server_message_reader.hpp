// A stock client's reading of server messages 0 to 20: each message's fields as they came, for the
// frame model and for the scripted clients' checks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varrow::test {

// The server message numbers of protocol 34.
namespace svc {
inline constexpr uint8_t bad = 0;
inline constexpr uint8_t muzzleflash = 1;
inline constexpr uint8_t muzzleflash2 = 2;
inline constexpr uint8_t temp_entity = 3;
inline constexpr uint8_t layout = 4;
inline constexpr uint8_t inventory = 5;
inline constexpr uint8_t nop = 6;
inline constexpr uint8_t disconnect = 7;
inline constexpr uint8_t reconnect = 8;
inline constexpr uint8_t sound = 9;
inline constexpr uint8_t print = 10;
inline constexpr uint8_t stufftext = 11;
inline constexpr uint8_t serverdata = 12;
inline constexpr uint8_t configstring = 13;
inline constexpr uint8_t spawnbaseline = 14;
inline constexpr uint8_t centerprint = 15;
inline constexpr uint8_t download = 16;
inline constexpr uint8_t playerinfo = 17;
inline constexpr uint8_t packetentities = 18;
inline constexpr uint8_t deltapacketentities = 19;
inline constexpr uint8_t frame = 20;
}  // namespace svc

// The client message numbers.
namespace clc {
inline constexpr uint8_t nop = 1;
inline constexpr uint8_t move = 2;
inline constexpr uint8_t userinfo = 3;
inline constexpr uint8_t stringcmd = 4;
}  // namespace clc

inline constexpr int max_configstrings = 2080;
inline constexpr int max_entities = 1024;

// One entity as a stock client keeps it, in wire units (coordinates in eighths, angles as bytes).
struct entity_state {
    int number = 0, modelindex = 0, modelindex2 = 0, modelindex3 = 0, modelindex4 = 0, frame = 0,
        skin = 0;
    uint32_t effects = 0, renderfx = 0;
    std::array<int16_t, 3> origin{};
    std::array<uint8_t, 3> angles{};
    std::array<int16_t, 3> old_origin{};
    int sound = 0, event = 0, solid = 0;
    bool operator==(const entity_state&) const = default;
};

// Every PlayerInfo field, in wire units.
struct player_view {
    int move_type = 0;
    std::array<int16_t, 3> origin{}, velocity{};
    int move_time = 0, move_flags = 0;
    int16_t gravity = 0;
    std::array<int16_t, 3> delta_angles{};
    std::array<int8_t, 3> view_offset{};
    std::array<int16_t, 3> view_angles{};
    std::array<int8_t, 3> kick_angles{};
    int gun_index = 0, gun_frame = 0;
    std::array<int8_t, 3> gun_offset{}, gun_angles{};
    std::array<uint8_t, 4> blend{};
    int fov = 0, render_flags = 0;
    std::array<int16_t, 32> stats{};
    bool operator==(const player_view&) const = default;
};

// The entity mask bits.
namespace ent {
inline constexpr uint32_t origin1 = 0x1, origin2 = 0x2, angle2 = 0x4, angle3 = 0x8, frame8 = 0x10,
                          event = 0x20, remove = 0x40, more1 = 0x80, number16 = 0x100,
                          origin3 = 0x200, angle1 = 0x400, model = 0x800, renderfx8 = 0x1000,
                          effects8 = 0x4000, more2 = 0x8000, skin8 = 0x10000, frame16 = 0x20000,
                          renderfx16 = 0x40000, effects16 = 0x80000, model2 = 0x100000,
                          model3 = 0x200000, model4 = 0x400000, more3 = 0x800000,
                          old_origin = 0x1000000, skin16 = 0x2000000, sound = 0x4000000,
                          solid = 0x8000000;
}  // namespace ent

// The PlayerInfo mask bits.
namespace ps {
inline constexpr uint16_t move_type = 0x1, origin = 0x2, velocity = 0x4, move_time = 0x8,
                          move_flags = 0x10, gravity = 0x20, delta_angles = 0x40,
                          view_offset = 0x80, view_angles = 0x100, kick_angles = 0x200,
                          blend = 0x400, fov = 0x800, gun_index = 0x1000, gun_frame = 0x2000,
                          render_flags = 0x4000;
}  // namespace ps

// One entity delta: its mask, its number, the fields the mask names (the rest are 0), and its
// bytes as they came.
struct entity_delta {
    uint32_t bits = 0;
    int number = 0;
    entity_state fields;
    std::vector<uint8_t> bytes;
};

// One PlayerInfo: its mask, its stat mask, and the fields both name (the rest are 0).
struct player_delta {
    uint16_t mask = 0;
    uint32_t stat_mask = 0;
    player_view fields;
    bool operator==(const player_delta&) const = default;
};

// A Server Data body; the texts keep the NUL they came with.
struct server_data_message {
    int32_t version = 0, level_key = 0;
    int is_demo = 0;
    std::string game_dir;
    int entity = 0;
    std::string map_name;
};

// One server message as it came, with the fields the models and the tests look at.
struct server_message {
    uint8_t type = 0;
    std::vector<uint8_t> bytes;  // the whole message, its type byte included
    // Print, StuffText, CenterPrint, Layout, Config String: as sent, NUL included.
    std::string text;
    int level = 0;      // Print
    int index = 0;      // Config String
    int32_t frame = 0;  // Frame
    int32_t delta_frame = 0;
    server_data_message server_data;     // Server Data
    player_delta player;                 // PlayerInfo
    std::vector<entity_delta> entities;  // Packet Entities (without the end marker), Spawn Baseline
    bool known = true;  // false: a type a stock client refuses; its bytes run to the end
    bool cut = false;   // the datagram ended inside the message
};

// The messages of one datagram behind its 8-byte header. Reading stops after a refused type or
// a message cut short, as a stock client drops the rest of such a datagram.
std::vector<server_message> read_server_messages(std::span<const uint8_t> body);

// `from` with one delta applied, as a stock client applies it: old_origin becomes the previous
// origin unless the delta carries one, and the event lasts one update.
entity_state apply_entity_delta(const entity_state& from, const entity_delta& delta);
player_view apply_player_delta(const player_view& from, const player_delta& delta);

// A stock client's move (client message 2) as it names the last frame; the check byte too.
struct move_message {
    uint8_t check_byte = 0;
    int32_t last_frame = 0;
};

// The moves among the client messages of one datagram behind its 10-byte header; reading stops at
// anything a server would refuse.
std::vector<move_message> read_client_moves(std::span<const uint8_t> body);

}  // namespace varrow::test
