// "Temp Entity" (message 3) and "Sound" (message 9) bodies, and the client's move (client
// message 2).
//
// Temp Entity: the kind byte, then a payload chosen by the kind (positions 6 bytes, directions,
// counts and colours 1 byte, entity numbers 2 bytes); kinds without a payload are the byte alone.
//
// Sound: flags, sound number, then volume 0x01, attenuation 0x02, offset 0x10 (1 byte each),
// entity and channel 0x08 (2 bytes: entity * 8 + channel), position 0x04 (6 bytes).
//
// Client move: check byte, last frame (4), then three commands of a bits byte, angles 0x01, 0x02,
// 0x04 (2 bytes each), forward 0x08, side 0x10, up 0x20 (2 bytes each), buttons 0x40 (1), impulse
// 0x80 (1), and msec and light level (1 each, always).
#pragma once

#include "core/memory_stream.hpp"
#include "core/records.hpp"

namespace varrow {

inline constexpr uint8_t svc_temp_entity = 3;
inline constexpr uint8_t svc_sound = 9;
inline constexpr uint8_t clc_move = 2;

// The caller clears the temp entity and sound records before reading into them.
void read_temp_entity(memory_stream& s, temp_entity_type& record);
void write_temp_entity(memory_stream& s, const temp_entity_type& record);

void read_sound(memory_stream& s, sound_type& record);
void write_sound(memory_stream& s, const sound_type& record);

// Fields a move does not carry keep what the record held.
void read_client_move(memory_stream& s, client_move_type& record);
void write_client_move(memory_stream& s, const client_move_type& record);

}  // namespace varrow
