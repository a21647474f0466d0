// The writers of the server messages the proxy builds itself: each appends its type byte and its
// body at the stream's position.
//
// Texts are written as given: the caller supplies the NUL that ends a Print, StuffText,
// CenterPrint, Layout or Config String. Print: type, level (1), text. Config String: type, index
// (2), text. Server Data: type, protocol (4), level key (4), demo flag (1), game directory, player
// number (2), map name. Spawn Baseline: type, one entity delta. Download: type, length (2, signed),
// percent (1), then `length` bytes when it is above 0. Frame: type, frame (4), delta frame (4),
// suppress count (1), area byte count (1), the area bytes; a PlayerInfo and a Packet Entities
// follow it, each opened by its type byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/memory_stream.hpp"
#include "core/records.hpp"

namespace varrow {

void write_print(memory_stream& s, uint8_t level, std::string_view text);
void write_stufftext(memory_stream& s, std::string_view text);
void write_centerprint(memory_stream& s, std::string_view text);
void write_layout(memory_stream& s, std::string_view text);
void write_configstring(memory_stream& s, uint16_t index, std::string_view text);
void write_server_data_message(memory_stream& s, const level_header& data);
// The record's delta with its first mask; a record not in use is the empty delta 00 00.
void write_spawn_baseline(memory_stream& s, const entity_type& record);
void write_disconnect(memory_stream& s);
void write_reconnect(memory_stream& s);
// The Download up to its data; the caller writes the data.
void write_download_header(memory_stream& s, int16_t length, uint8_t percent);

// The Frame up to its area bytes; the caller writes `area_count` area bytes.
void write_frame_header(memory_stream& s, int32_t frame, int32_t delta_frame, uint8_t suppressed,
                        uint8_t area_count);
// The type bytes that open a Spawn Baseline, a PlayerInfo and a Packet Entities, for a caller
// that writes the body itself (an entity delta, a player state, a list of entity deltas ended by
// 00 00).
void begin_spawn_baseline(memory_stream& s);
void begin_playerinfo(memory_stream& s);
void begin_packet_entities(memory_stream& s);

}  // namespace varrow
