// Entity deltas: the body of "Spawn Baseline" (message 14) and each element of a
// "Packet Entities" list (message 18).
//
// Wire layout: mask byte 0, then mask bytes 1, 2 and 3 while the continuation bits 0x80, 0x8000
// and 0x800000 call for them; the entity number (2 bytes with 0x100, else 1); then, each present
// only when its bit is set: modelindex 0x800, modelindex2 0x100000, modelindex3 0x200000,
// modelindex4 0x400000 (1 byte each); frame 0x10 (1 byte) then 0x20000 (2 bytes); skin
// (0x10000/0x2000000), effects (0x4000/0x80000), renderfx (0x1000/0x40000) by the width rule (low
// bit 1 byte, high bit 2 bytes, both 4 bytes); origin 0x1, 0x2, 0x200 (2 bytes each); angles
// 0x400, 0x4, 0x8 (1 byte each); old_origin 0x1000000 (6 bytes); sound 0x4000000 (1), event 0x20
// (1), solid 0x8000000 (2). Remove is 0x40; 0x2000 and the top four bits are spare. A list ends
// with entity number 0, written as 00 00.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/message_types.hpp"
#include "core/memory_stream.hpp"
#include "core/read_cursor.hpp"
#include "core/records.hpp"

namespace varrow {

// The bits of an entity delta mask. A field of the `origin` and `angles` arrays is named by its
// index.
inline constexpr uint32_t entity_origin0 = 0x1;
inline constexpr uint32_t entity_origin1 = 0x2;
inline constexpr uint32_t entity_angles1 = 0x4;
inline constexpr uint32_t entity_angles2 = 0x8;
inline constexpr uint32_t entity_frame_short = 0x10;
inline constexpr uint32_t entity_event = 0x20;
inline constexpr uint32_t entity_remove = 0x40;
inline constexpr uint32_t entity_more_mask1 = 0x80;
inline constexpr uint32_t entity_number_long = 0x100;
inline constexpr uint32_t entity_origin2 = 0x200;
inline constexpr uint32_t entity_angles0 = 0x400;
inline constexpr uint32_t entity_modelindex = 0x800;
inline constexpr uint32_t entity_renderfx_low = 0x1000;
inline constexpr uint32_t entity_effects_low = 0x4000;
inline constexpr uint32_t entity_more_mask2 = 0x8000;
inline constexpr uint32_t entity_skin_low = 0x10000;
inline constexpr uint32_t entity_frame_long = 0x20000;
inline constexpr uint32_t entity_renderfx_high = 0x40000;
inline constexpr uint32_t entity_effects_high = 0x80000;
inline constexpr uint32_t entity_modelindex2 = 0x100000;
inline constexpr uint32_t entity_modelindex3 = 0x200000;
inline constexpr uint32_t entity_modelindex4 = 0x400000;
inline constexpr uint32_t entity_more_mask3 = 0x800000;
inline constexpr uint32_t entity_old_origin = 0x1000000;
inline constexpr uint32_t entity_skin_high = 0x2000000;
inline constexpr uint32_t entity_sound = 0x4000000;
inline constexpr uint32_t entity_solid = 0x8000000;

// The width rule of skin, effects and renderfx, each governed by a low and a high mask bit: low
// alone 1 byte, high alone 2 bytes, both 4 bytes, neither 0 (the field is absent).
constexpr int entity_field_width(uint32_t mask, uint32_t low_bit, uint32_t high_bit) {
    const bool low = (mask & low_bit) != 0;
    const bool high = (mask & high_bit) != 0;
    if (low && high) return 4;
    if (high) return 2;
    if (low) return 1;
    return 0;
}

// The mask and entity number that open every delta.
struct entity_header {
    uint32_t mask = 0;
    uint32_t number = 0;
};

// Mask byte 0, the further mask bytes its continuation bits call for, then the entity number.
entity_header read_entity_header(read_cursor& s);
// The bytes of the mask and the entity number of a delta with mask `m`.
size_t entity_header_size(uint32_t m);
// The bytes of the fields that mask `m` names.
size_t entity_payload_size(uint32_t m);

// Reads the fields that `mask` names into `e` as a game client takes them: a field present
// replaces the old value whole (a 2-byte frame, skin, effects, renderfx or solid is a signed
// short, every other narrow field unsigned); `event` is 0 unless the mask carries it. Fields cut
// short by the end of the stream keep their old values. `mask`, `entity` and `in_use` are the
// caller's business.
void read_entity_fields(read_cursor& s, uint32_t mask, entity_type& e);

// Writes one delta from the record with `first_mask` or `mask`; returns false after writing the
// end marker 00 00 when the record is not in use.
bool write_entity_delta(memory_stream& s, const entity_type& record, bool use_first_mask);
// The most bytes one delta takes: four mask bytes, a two-byte number, and every field at its
// widest (frame in both forms, skin, effects and renderfx in four bytes each).
inline constexpr size_t max_entity_delta_bytes = 4 + 2 + 4 + 3 + 12 + 6 + 3 + 6 + 1 + 1 + 2;
// Writes one delta of `record` with `mask`, whatever the record's own masks and use.
void write_entity_delta_with_mask(memory_stream& s, const entity_type& record, uint32_t mask);

void clear_entity(entity_type& record);

// The mask a game server writes `to` with against `from`: every field that differs, in the widths
// it chooses by value, the event when there is one, and old_origin for an entity new in its frame
// (`new_entity`) or a beam. The entity header is written even when nothing differs.
uint32_t entity_delta_mask(const entity_type& from, const entity_type& to, bool new_entity);

// `mask` with the header's continuation bits set as its field bits need them: each further
// mask byte that holds a bit is announced by the byte before it.
uint32_t with_continuation_bits(uint32_t mask);

// One delta of a list or a baseline passed on byte for byte, its header returned. A delta cut
// short by the end of the stream is completed with zero bytes. In a list, number 0 is the end
// marker: it goes out as 00 00 whatever mask it came with, and nothing more is read.
entity_header pass_entity_delta(read_cursor& in, memory_stream& out, bool as_baseline);

}  // namespace varrow
