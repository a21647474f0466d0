// Entity deltas: passing them on byte for byte, reading their fields as a game client does, and
// writing them from a record with a given mask, the one that came or one chosen by value.
//
// The reader and the writer share one description of the field order, `for_each_field`, so a
// field is always read and written at the same place and with the same width.
#include "codec/entity_delta.hpp"

#include <array>
#include <type_traits>

#include "codec/wire.hpp"

namespace varrow {

namespace {

// Calls `field(value, width)` for every field that mask `m` names, in wire order; the mask bytes
// and the entity number are not fields. Both frame forms name the same field: the long form
// lands on top of the short one.
template <class Record, class Field_op>
void for_each_field(Record& e, uint32_t m, Field_op&& field) {
    const auto fixed = [&](uint32_t bit, auto& value, int width) {
        if (m & bit) field(value, width);
    };
    const auto paired = [&](uint32_t low_bit, uint32_t high_bit, auto& value) {
        const int width = entity_field_width(m, low_bit, high_bit);
        if (width > 0) field(value, width);
    };

    fixed(entity_modelindex, e.modelindex, 1);
    fixed(entity_modelindex2, e.modelindex2, 1);
    fixed(entity_modelindex3, e.modelindex3, 1);
    fixed(entity_modelindex4, e.modelindex4, 1);
    fixed(entity_frame_short, e.frame, 1);
    fixed(entity_frame_long, e.frame, 2);
    paired(entity_skin_low, entity_skin_high, e.skin);
    paired(entity_effects_low, entity_effects_high, e.effects);
    paired(entity_renderfx_low, entity_renderfx_high, e.renderfx);
    fixed(entity_origin0, e.origin[0], 2);
    fixed(entity_origin1, e.origin[1], 2);
    fixed(entity_origin2, e.origin[2], 2);
    fixed(entity_angles0, e.angles[0], 1);
    fixed(entity_angles1, e.angles[1], 1);
    fixed(entity_angles2, e.angles[2], 1);
    for (auto& c : e.old_origin) fixed(entity_old_origin, c, 2);
    fixed(entity_sound, e.sound, 1);
    fixed(entity_event, e.event, 1);
    fixed(entity_solid, e.solid, 2);
}

// Mask byte 0, then bytes 1 to 3 each while the byte before it ends in its continuation bit.
uint32_t read_mask(read_cursor& s) {
    const size_t left = s.position < s.size() ? s.size() - s.position : 0;
    if (left >= 4) {
        const uint8_t* p = s.data() + s.position;
        uint32_t mask = p[0];
        size_t n = 1;
        if (mask & entity_more_mask1) mask |= uint32_t{p[n++]} << 8;
        if (mask & entity_more_mask2) mask |= uint32_t{p[n++]} << 16;
        if (mask & entity_more_mask3) mask |= uint32_t{p[n++]} << 24;
        s.position += n;
        return mask;
    }
    uint32_t mask = read_byte(s);
    if (mask & entity_more_mask1) mask |= uint32_t{read_byte(s)} << 8;
    if (mask & entity_more_mask2) mask |= uint32_t{read_byte(s)} << 16;
    if (mask & entity_more_mask3) mask |= uint32_t{read_byte(s)} << 24;
    return mask;
}

int number_width(uint32_t m) {
    return (m & entity_number_long) ? 2 : 1;
}

// The number of bits set, without a call into the runtime on machines without the instruction.
constexpr int bits_set(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    return static_cast<int>((((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// A value read whole: a 2-byte value is a signed short, a 1-byte one unsigned.
template <class T>
void take_whole(T& field, uint32_t raw, int width) {
    if (width == 2) {
        field = static_cast<T>(static_cast<int16_t>(static_cast<uint16_t>(raw)));
    } else {
        field = static_cast<T>(raw);
    }
}

template <class T>
uint32_t wire_bits(T value) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(value));
}

}  // namespace

void clear_entity(entity_type& record) {
    record = entity_type{};
}

entity_header read_entity_header(read_cursor& s) {
    entity_header h;
    h.mask = read_mask(s);
    read_le(s, h.number, number_width(h.mask));
    return h;
}

size_t entity_header_size(uint32_t m) {
    return 1 + (m & entity_more_mask1 ? 1 : 0) + (m & entity_more_mask2 ? 1 : 0) +
           (m & entity_more_mask3 ? 1 : 0) + static_cast<size_t>(number_width(m));
}

size_t entity_payload_size(uint32_t m) {
    constexpr uint32_t one_byte = entity_modelindex | entity_modelindex2 | entity_modelindex3 |
                                  entity_modelindex4 | entity_frame_short | entity_angles0 |
                                  entity_angles1 | entity_angles2 | entity_sound | entity_event;
    constexpr uint32_t two_bytes =
        entity_frame_long | entity_origin0 | entity_origin1 | entity_origin2 | entity_solid;
    size_t n = static_cast<size_t>(bits_set(m & one_byte)) +
               2 * static_cast<size_t>(bits_set(m & two_bytes));
    if (m & entity_old_origin) n += 6;
    n += static_cast<size_t>(entity_field_width(m, entity_skin_low, entity_skin_high));
    n += static_cast<size_t>(entity_field_width(m, entity_effects_low, entity_effects_high));
    n += static_cast<size_t>(entity_field_width(m, entity_renderfx_low, entity_renderfx_high));
    return n;
}

void read_entity_fields(read_cursor& s, uint32_t mask, entity_type& e) {
    // Each field is read whole or not at all, so its bytes are taken straight from the buffer.
    const uint8_t* data = s.data();
    for_each_field(e, mask, [&](auto& value, int width) {
        if (s.position + static_cast<size_t>(width) > s.size()) {
            s.position = s.size();
            return;
        }
        const uint8_t* p = data + s.position;
        uint32_t raw = p[0];
        if (width >= 2) raw |= uint32_t{p[1]} << 8;
        if (width == 4) raw |= uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        s.position += static_cast<size_t>(width);
        take_whole(value, raw, width);
    });
    if (!(mask & entity_event)) e.event = 0;
}

entity_header pass_entity_delta(read_cursor& in, memory_stream& out, bool as_baseline) {
    const size_t start = in.position;
    const entity_header h = read_entity_header(in);
    if (!as_baseline && h.number == 0) {
        write_byte(out, 0);
        write_byte(out, 0);
        return h;
    }
    const size_t header_end = std::min(in.position, in.size());
    const size_t payload = entity_payload_size(h.mask);
    const size_t end = std::min(in.size(), header_end + payload);
    write_bytes(out, in.data() + start, end - start);
    // Whatever the stream lacks of the header and the fields goes out as zero bytes, so the
    // delta keeps the length its mask gives it.
    const size_t missing = entity_header_size(h.mask) + payload - (end - start);
    for (size_t i = 0; i < missing; ++i) write_byte(out, 0);
    in.position = end;
    return h;
}

bool write_entity_delta(memory_stream& s, const entity_type& record, bool use_first_mask) {
    if (!record.in_use) {
        write_byte(s, 0);
        write_byte(s, 0);
        return false;
    }
    write_entity_delta_with_mask(s, record, use_first_mask ? record.first_mask : record.mask);
    return true;
}

void write_entity_delta_with_mask(memory_stream& s, const entity_type& record, uint32_t mask) {
    // The delta is put together on the stack and appended in one piece: a spectator's frame
    // writes one for every entity that moved, and a byte at a time into the stream costs more
    // than the fields themselves.
    std::array<uint8_t, max_entity_delta_bytes> buf;
    size_t n = 0;
    const auto put = [&](uint32_t value, int width) {
        for (int i = 0; i < width; ++i) buf[n++] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(mask, 1);
    if (mask & entity_more_mask1) put(mask >> 8, 1);
    if (mask & entity_more_mask2) put(mask >> 16, 1);
    if (mask & entity_more_mask3) put(mask >> 24, 1);
    put(record.entity, number_width(mask));
    for_each_field(record, mask,
                   [&](const auto& value, int width) { put(wire_bits(value), width); });
    write_bytes(s, buf.data(), n);
}

uint32_t entity_delta_mask(const entity_type& from, const entity_type& to, bool new_entity) {
    constexpr uint32_t beam = 0x80;  // renderfx: a beam's old_origin is its other end
    uint32_t m = 0;
    const auto differs = [&](auto a, auto b, uint32_t bit) {
        if (a != b) m |= bit;
    };
    differs(from.origin[0], to.origin[0], entity_origin0);
    differs(from.origin[1], to.origin[1], entity_origin1);
    differs(from.origin[2], to.origin[2], entity_origin2);
    differs(from.angles[0], to.angles[0], entity_angles0);
    differs(from.angles[1], to.angles[1], entity_angles1);
    differs(from.angles[2], to.angles[2], entity_angles2);
    if (from.skin != to.skin) {
        if (to.skin < 256)
            m |= entity_skin_low;
        else if (to.skin < 0x10000)
            m |= entity_skin_high;
        else
            m |= entity_skin_low | entity_skin_high;
    }
    if (from.frame != to.frame)
        m |= static_cast<int32_t>(to.frame) < 256 ? entity_frame_short : entity_frame_long;
    if (from.effects != to.effects) {
        if (to.effects < 256)
            m |= entity_effects_low;
        else if (to.effects < 0x8000)
            m |= entity_effects_high;
        else
            m |= entity_effects_low | entity_effects_high;
    }
    if (from.renderfx != to.renderfx) {
        if (static_cast<int32_t>(to.renderfx) < 256)
            m |= entity_renderfx_low;
        else if (static_cast<int32_t>(to.renderfx) < 0x8000)
            m |= entity_renderfx_high;
        else
            m |= entity_renderfx_low | entity_renderfx_high;
    }
    differs(from.solid, to.solid, entity_solid);
    if (to.event != 0) m |= entity_event;
    differs(from.modelindex, to.modelindex, entity_modelindex);
    differs(from.modelindex2, to.modelindex2, entity_modelindex2);
    differs(from.modelindex3, to.modelindex3, entity_modelindex3);
    differs(from.modelindex4, to.modelindex4, entity_modelindex4);
    differs(from.sound, to.sound, entity_sound);
    if (new_entity || (to.renderfx & beam)) m |= entity_old_origin;
    if (to.entity >= 256) m |= entity_number_long;
    return with_continuation_bits(m);
}

uint32_t with_continuation_bits(uint32_t mask) {
    mask &= ~(entity_more_mask1 | entity_more_mask2 | entity_more_mask3);
    if (mask & 0xFF000000u) return mask | entity_more_mask3 | entity_more_mask2 | entity_more_mask1;
    if (mask & 0x00FF0000u) return mask | entity_more_mask2 | entity_more_mask1;
    if (mask & 0x0000FF00u) return mask | entity_more_mask1;
    return mask;
}

}  // namespace varrow
