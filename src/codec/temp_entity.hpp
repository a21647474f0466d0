// "Temp Entity" (message 3) and "Sound" (message 9) bodies, and the client's move (client
// message 2).
//
// Temp Entity: the kind byte, then a payload chosen by the kind (positions 6 bytes, directions,
// counts and colours 1 byte, entity numbers 2 bytes); kinds without a payload are the byte alone.
// The mission packs' kinds 27 and 30 to 55 carry payloads of their own; STEAM (40) ends in a
// 4-byte duration only when its entity is not 0xFFFF.
//
// Sound: flags, sound number, then volume 0x01, attenuation 0x02, offset 0x10 (1 byte each),
// entity and channel 0x08 (2 bytes: entity * 8 + channel), position 0x04 (6 bytes), in this
// order. 0x20, 0x40 and 0x80 carry nothing and ride along in the flags.
//
// Client move: check byte, last frame (4), then three commands of a bits byte, angles 0x01, 0x02,
// 0x04 (2 bytes each), forward 0x08, side 0x10, up 0x20 (2 bytes each), buttons 0x40 (1), impulse
// 0x80 (1), and msec and light level (1 each, always).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/message_types.hpp"
#include "core/memory_stream.hpp"
#include "core/read_cursor.hpp"
#include "core/records.hpp"

namespace varrow {

// STEAM's entity value that means "no entity"; such a STEAM carries no duration.
inline constexpr uint16_t temp_entity_no_entity = 0xFFFF;

// The bits of a Sound's flags.
inline constexpr uint8_t sound_has_volume = 0x01;
inline constexpr uint8_t sound_has_attenuation = 0x02;
inline constexpr uint8_t sound_has_position = 0x04;
inline constexpr uint8_t sound_has_entity = 0x08;
inline constexpr uint8_t sound_has_offset = 0x10;

// The bits of a move command; angle axis n (0, 1, 2) is move_has_angle_x << n.
inline constexpr uint8_t move_has_angle_x = 0x01;
inline constexpr uint8_t move_has_angle_y = 0x02;
inline constexpr uint8_t move_has_angle_z = 0x04;
inline constexpr uint8_t move_has_forward = 0x08;
inline constexpr uint8_t move_has_side = 0x10;
inline constexpr uint8_t move_has_up = 0x20;
inline constexpr uint8_t move_has_buttons = 0x40;
inline constexpr uint8_t move_has_impulse = 0x80;

// The caller clears the temp entity and sound records before reading into them. Readers read in
// place: a body cut short leaves the fields it did not reach as they were.
void read_temp_entity(read_cursor& s, temp_entity_type& record);
void write_temp_entity(memory_stream& s, const temp_entity_type& record);

// The bytes of a Temp Entity body, its kind byte included; only STEAM looks at `entity`.
size_t temp_entity_size(uint8_t kind, uint16_t entity);

// Absent volume and attenuation read as 1, an absent offset as 0; entity and channel are split
// from the 2-byte value when it is present and are 0 otherwise. The writer sends the 2-byte value
// as it was received.
void read_sound(read_cursor& s, sound_type& record);
void write_sound(memory_stream& s, const sound_type& record);
// The bytes of a Sound body, its flags byte included.
size_t sound_size(uint8_t flags);

// Fields a move does not carry keep what the record held.
void read_client_move(read_cursor& s, client_move_type& record);
void write_client_move(memory_stream& s, const client_move_type& record);

}  // namespace varrow
