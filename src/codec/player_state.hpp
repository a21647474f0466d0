// "PlayerInfo" (message 17) and "Server Data" (message 12) bodies.
//
// PlayerInfo: a 2-byte mask, then each item whose bit is set: move_type 0x1 (1 byte), origin 0x2
// (3 x 2), velocity 0x4 (3 x 2), move_time 0x8 (1), move_flags 0x10 (1), gravity 0x20 (2),
// delta_angles 0x40 (3 x 2), view_offset 0x80 (3 x 1), view_angles 0x100 (3 x 2), kick_angles
// 0x200 (3 x 1), gun_index 0x1000 (1), gun_frame, gun_offset and gun_angles 0x2000 (1 + 3 + 3),
// blend 0x400 (4 x 1), fov 0x800 (1), render_flags 0x4000 (1); then the 4-byte stat mask, always,
// and a 2-byte stat for each of its bits from 0 to 31. 0x8000 is spare.
//
// Server Data: version (4), level key (4), is_demo (1), game directory (string), the player's
// entity number (2), map name (string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/message_types.hpp"
#include "core/memory_stream.hpp"
#include "core/read_cursor.hpp"
#include "core/records.hpp"

namespace varrow {

// The bits of a PlayerInfo mask.
inline constexpr uint16_t player_move_type = 0x0001;
inline constexpr uint16_t player_origin = 0x0002;
inline constexpr uint16_t player_velocity = 0x0004;
inline constexpr uint16_t player_move_time = 0x0008;
inline constexpr uint16_t player_move_flags = 0x0010;
inline constexpr uint16_t player_gravity = 0x0020;
inline constexpr uint16_t player_delta_angles = 0x0040;
inline constexpr uint16_t player_view_offset = 0x0080;
inline constexpr uint16_t player_view_angles = 0x0100;
inline constexpr uint16_t player_kick_angles = 0x0200;
inline constexpr uint16_t player_blend = 0x0400;
inline constexpr uint16_t player_fov = 0x0800;
inline constexpr uint16_t player_gun_index = 0x1000;
inline constexpr uint16_t player_gun_frame = 0x2000;  // with gun_offset and gun_angles
inline constexpr uint16_t player_render_flags = 0x4000;

// Movement types: below dead a client draws its own mouse angles, from dead on the state's
// view angles; frozen also stops its prediction. The movement flag "no prediction" makes it draw
// the state's origin.
inline constexpr uint8_t move_type_dead = 2;
inline constexpr uint8_t move_type_gibbed = 3;
inline constexpr uint8_t move_type_frozen = 4;
inline constexpr uint8_t move_flag_no_prediction = 0x40;

// The fov a spectator gets when its own value has a low byte of 0.
inline constexpr int32_t default_fov = 90;
// Every item bit of a PlayerInfo mask, and every stat.
inline constexpr uint16_t player_all_items = 0x7FFF;
inline constexpr uint32_t all_stats = 0xFFFFFFFF;

// Applies one PlayerInfo body to `player`: the items and stats it carries replace theirs, the mask
// and stat mask become the ones that came.
void read_player_state(player_type& player, read_cursor& s);
// Writes `player` with its own mask and stat mask.
void write_player_state(const player_type& player, memory_stream& s);
// Writes `player` with the items of `mask` and the stats of `stat_mask`.
void write_player_state(const player_type& player, uint16_t mask, uint32_t stat_mask,
                        memory_stream& s);
// The bytes of a PlayerInfo body with these masks, the masks included.
size_t player_state_size(uint16_t mask, uint32_t stat_mask);

// The field of view a client asks for in its userinfo: a missing or non-numeric value counts as 1,
// and a low byte of 0 gives the default.
int32_t fov_of_userinfo(std::string_view userinfo);

void read_server_data(level_header& data, read_cursor& s);
void write_server_data(const level_header& data, memory_stream& s);

}  // namespace varrow
