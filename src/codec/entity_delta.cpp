// Reading entity deltas into a slot's entity tables and writing them back with the mask they came
// with.
//
// The reader and the writer share one description of the field order, `for_each_field`, so a
// field is always read and written at the same place and with the same width.
#include "codec/entity_delta.hpp"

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
uint32_t read_mask(memory_stream& s) {
    const size_t left = s.position < s.size() ? s.size() - s.position : 0;
    if (left >= 4) {
        const uint8_t* p = s.bytes.data() + s.position;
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

void write_mask(memory_stream& s, uint32_t m) {
    write_byte(s, m);
    if (m & entity_more_mask1) write_byte(s, m >> 8);
    if (m & entity_more_mask2) write_byte(s, m >> 16);
    if (m & entity_more_mask3) write_byte(s, m >> 24);
}

int number_width(uint32_t m) {
    return (m & entity_number_long) ? 2 : 1;
}

// Applies one delta to `e`, which holds the entity's previous state; `read_fields` reads the
// fields the mask names into it, in wire order.
template <class Read_fields>
void apply_delta(entity_type& e, uint32_t mask, uint32_t number, Read_fields&& read_fields) {
    if (!e.in_use) {
        clear_entity(e);
        e.in_use = true;
        e.first_mask = mask;
    }
    e.mask = mask;
    e.entity = number;
    e.remove = (mask & entity_remove) ? 1 : 0;
    read_fields(e);
    // The wire skin carries the weapon model above its low byte.
    e.vwep = e.skin >> 8;
    e.skin &= 0xFF;
    if (!(mask & entity_event)) e.event = 0;
}

// From the stream, keeping the old bytes of whatever a delta cut short does not carry.
void apply_delta(entity_type& e, memory_stream& s, uint32_t mask, uint32_t number) {
    apply_delta(e, mask, number, [&](entity_type& r) {
        for_each_field(r, mask, [&](auto& value, int width) { read_le(s, value, width); });
    });
}

// Stores `width` bytes at `p`, little-endian, into the low-order bytes of `field`.
template <class T>
void load_low_bytes(T& field, const uint8_t* p, int width) {
    using U = std::make_unsigned_t<T>;
    uint32_t raw = p[0];
    if (width >= 2) raw |= uint32_t{p[1]} << 8;
    if (width == 4) raw |= uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    if (static_cast<size_t>(width) >= sizeof(T)) {
        field = static_cast<T>(static_cast<U>(raw));
        return;
    }
    const uint64_t keep = ~uint64_t{0} << (8 * width);
    field = static_cast<T>(static_cast<U>((static_cast<uint64_t>(static_cast<U>(field)) & keep) | raw));
}

// The number of bits set, without a call into the runtime on machines without the instruction.
constexpr int bits_set(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    return static_cast<int>((((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// The payload bytes that mask `m` names: the same widths as for_each_field, counted by bits.
size_t payload_size(uint32_t m) {
    constexpr uint32_t one_byte = entity_modelindex | entity_modelindex2 | entity_modelindex3 |
                                  entity_modelindex4 | entity_frame_short | entity_angles0 |
                                  entity_angles1 | entity_angles2 | entity_sound | entity_event;
    constexpr uint32_t two_bytes = entity_frame_long | entity_origin0 | entity_origin1 |
                                   entity_origin2 | entity_solid;
    size_t n = static_cast<size_t>(bits_set(m & one_byte)) + 2 * static_cast<size_t>(bits_set(m & two_bytes));
    if (m & entity_old_origin) n += 6;
    n += static_cast<size_t>(entity_field_width(m, entity_skin_low, entity_skin_high));
    n += static_cast<size_t>(entity_field_width(m, entity_effects_low, entity_effects_high));
    n += static_cast<size_t>(entity_field_width(m, entity_renderfx_low, entity_renderfx_high));
    return n;
}

// The same for a delta whose payload lies whole at `p`.
void apply_whole_delta(entity_type& e, const uint8_t* p, uint32_t mask, uint32_t number) {
    apply_delta(e, mask, number, [&](entity_type& r) {
        for_each_field(r, mask, [&](auto& value, int width) {
            load_low_bytes(value, p, width);
            p += width;
        });
    });
}

template <class T>
uint32_t wire_bits(T value) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(value));
}

}  // namespace

void clear_entity(entity_type& record) {
    record = entity_type{};
}

entity_type read_entity_delta(Tclient& slot, memory_stream& s, bool as_baseline) {
    const uint32_t mask = read_mask(s);
    uint32_t number = 0;
    read_le(s, number, number_width(mask));

    if (!as_baseline && number == 0) return entity_type{};

    if (number >= static_cast<uint32_t>(entity_count)) {
        // No record of ours: read it anyway so it can pass through unchanged.
        entity_type scratch;
        apply_delta(scratch, s, mask, number);
        return scratch;
    }

    entity_type& e = slot.entities[number];
    apply_delta(e, s, mask, number);
    if (as_baseline) slot.baselines[number] = e;
    return e;
}

bool pass_entity_delta(Tclient& slot, memory_stream& in, memory_stream& out, bool as_baseline) {
    const size_t start = in.position;
    const uint32_t mask = read_mask(in);
    uint32_t number = 0;
    read_le(in, number, number_width(mask));
    if (!as_baseline && number == 0) return write_entity_delta(out, entity_type{}, false);

    const size_t payload = payload_size(mask);
    const bool whole = in.position <= in.size() && in.size() - in.position >= payload;
    // With both frame forms the short one is rebuilt from the long one; and a delta cut short
    // keeps older bytes of its fields. Both go the long way, through the record.
    const bool both_frames = (mask & entity_frame_short) && (mask & entity_frame_long);
    if (!whole || both_frames) {
        in.position = start;
        return write_entity_delta(out, read_entity_delta(slot, in, as_baseline), false);
    }
    const uint8_t* fields = in.bytes.data() + in.position;
    if (number < static_cast<uint32_t>(entity_count)) {
        entity_type& e = slot.entities[number];
        apply_whole_delta(e, fields, mask, number);
        if (as_baseline) slot.baselines[number] = e;
    } else {
        // No record of ours: read into a scratch record and passed on unchanged.
        entity_type scratch;
        apply_whole_delta(scratch, fields, mask, number);
    }
    in.position += payload;
    // Every field goes back from the low bytes it was just read into, with the same widths and
    // the skin rejoined: the rebuilt delta is the bytes that came.
    write_bytes(out, in.bytes.data() + start, in.position - start);
    return true;
}

bool write_entity_delta(memory_stream& s, const entity_type& record, bool use_first_mask) {
    if (!record.in_use) {
        write_byte(s, 0);
        write_byte(s, 0);
        return false;
    }
    const uint32_t m = use_first_mask ? record.first_mask : record.mask;
    write_mask(s, m);
    write_le(s, record.entity, number_width(m));

    entity_type wire = record;
    wire.skin = record.skin | (record.vwep << 8);
    for_each_field(wire, m,
                   [&](const auto& value, int width) { write_le(s, wire_bits(value), width); });
    return true;
}

}  // namespace varrow
