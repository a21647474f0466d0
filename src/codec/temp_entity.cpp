// The readers and writers of the Temp Entity, Sound and client move bodies.
//
// Each body is described once, by a function template that walks its fields in wire order
// through a "direction": `reading` reads each field in place, `writing` writes it. Reader and
// writer therefore cannot disagree about a layout, and a body written right after it was read is
// the received bytes exactly. The Temp Entity payloads are data: one table from kind to the list
// of fields that follow the kind byte.
#include "codec/temp_entity.hpp"

#include <array>
#include <initializer_list>

#include "codec/wire.hpp"

namespace varrow {
namespace {

// Holds the caller's cursor by reference, so each field read moves that cursor on and the caller
// continues right behind the body.
struct reading {
    read_cursor& s;
    template <class T>
    void byte(T& field) {
        read_byte(s, field);
    }
    template <class T>
    void word(T& field) {
        read_short(s, field);
    }
    template <class T>
    void dword(T& field) {
        read_long(s, field);
    }
    void position(std::array<int16_t, 3>& p) { read_position(s, p); }
};

// Offers the same four calls as `reading`, which lets one template serve both. The casts to
// uint32_t keep the low bytes of a negative value: an int16_t of -2 becomes FFFFFFFE, whose low
// two bytes are still FFFE.
struct writing {
    memory_stream& s;
    template <class T>
    void byte(const T& field) {
        write_byte(s, static_cast<uint32_t>(field));
    }
    template <class T>
    void word(const T& field) {
        write_short(s, static_cast<uint32_t>(field));
    }
    template <class T>
    void dword(const T& field) {
        write_long(s, static_cast<uint32_t>(field));
    }
    void position(const std::array<int16_t, 3>& p) { write_position(s, p); }
};

// Counts the bytes of each field instead of carrying it.
struct measuring {
    // Starts at 0 for each measurement. The amounts added below must stay equal to the widths that
    // `reading` and `writing` use, or the size functions disagree with the real bodies.
    size_t bytes = 0;
    template <class T>
    void byte(const T&) {
        bytes += 1;
    }
    template <class T>
    void word(const T&) {
        bytes += 2;
    }
    template <class T>
    void dword(const T&) {
        bytes += 4;
    }
    void position(const std::array<int16_t, 3>&) { bytes += 6; }
};

// One field of a Temp Entity payload. `none` ends a payload shorter than the longest.
enum class te_field : uint8_t {
    // Must stay the first value, 0: a te_payload's unnamed slots are zero-initialised, and that is
    // what ends the shorter lists.
    none,
    origin,     // 6
    end,        // 6
    offset,     // 6
    direction,  // 1
    color,      // 1
    count,      // 1
    entity,     // 2
    entity2,    // 2
    magnitude,  // 2
    duration,   // 4, only when `entity` is not temp_entity_no_entity
};

using te_payload = std::array<te_field, 7>;

// Every slot is `none`, so such a kind is its kind byte alone.
constexpr te_payload bare{};
constexpr te_payload pos{te_field::origin};
constexpr te_payload pos_dir{te_field::origin, te_field::direction};
constexpr te_payload pos_pos{te_field::origin, te_field::end};
constexpr te_payload count_pos_dir_color{te_field::count, te_field::origin, te_field::direction,
                                         te_field::color};
constexpr te_payload ent_pos_pos{te_field::entity, te_field::origin, te_field::end};
constexpr te_payload ent_pos_pos_pos{te_field::entity, te_field::origin, te_field::end,
                                     te_field::offset};
constexpr te_payload ent_ent_pos_pos{te_field::entity, te_field::entity2, te_field::origin,
                                     te_field::end};
constexpr te_payload pos_ent{te_field::origin, te_field::entity};
constexpr te_payload pos_pos_color{te_field::origin, te_field::end, te_field::color};
constexpr te_payload ent_pos{te_field::entity, te_field::origin};
// The longest payload: it fills all seven slots and has no closing `none`, so the walk over it
// ends with the array. The entity must stay ahead of the duration, which depends on it.
constexpr te_payload steam{te_field::entity,    te_field::count, te_field::origin,
                           te_field::direction, te_field::color, te_field::magnitude,
                           te_field::duration};

// Runs at compile time. With 256 entries, every value a kind byte can hold has a row, and a kind
// not listed here stays bare.
constexpr std::array<te_payload, 256> make_te_payloads() {
    std::array<te_payload, 256> table{};
    auto kinds = [&table](std::initializer_list<int> list, const te_payload& payload) {
        // A kind listed twice would silently take the later payload; one outside 0 to 255 would
        // fail to compile, as the table is a constant.
        for (int kind : list) table[static_cast<size_t>(kind)] = payload;
    };
    // For instance, a body of one of these kinds is 8 bytes: kind 1, origin 6, direction 1.
    kinds({0, 1, 2, 4, 9, 12, 13, 14, 26}, pos_dir);
    kinds({3, 11, 23}, pos_pos);
    kinds({5, 6, 7, 8, 17, 18, 20, 21, 22, 28}, pos);
    kinds({10, 15, 25, 29}, count_pos_dir_color);
    kinds({16, 19}, ent_pos_pos);
    kinds({24}, ent_pos_pos_pos);
    // The mission packs' kinds.
    kinds({27}, pos_pos);                      // BLUEHYPERBLASTER
    kinds({30, 42, 43, 44, 46, 55}, pos_dir);  // BLASTER2, MOREBLOOD, HEATBEAM_SPARKS, ...
    kinds({33}, ent_ent_pos_pos);              // LIGHTNING
    kinds({34, 41}, pos_pos);                  // DEBUGTRAIL, BUBBLETRAIL2
    kinds({35, 45, 47, 48, 49, 51, 52, 53, 54}, pos);
    kinds({36}, pos_ent);          // FLASHLIGHT
    kinds({37}, pos_pos_color);    // FORCEWALL
    kinds({38, 39}, ent_pos_pos);  // HEATBEAM, MONSTER_HEATBEAM
    kinds({40}, steam);            // STEAM
    kinds({50}, ent_pos);          // WIDOWBEAMOUT
    // Changes nothing in the table, whose rows start out bare; it states that these kinds are
    // known to have no payload.
    kinds({31, 32}, bare);         // and 56 to 255
    return table;
}

constexpr std::array<te_payload, 256> te_payloads = make_te_payloads();

// `Record` is deduced as const when writing and as non-const when reading, so the same cases serve
// both ways.
template <class Io, class Record>
void carry_te_field(Io& io, Record& r, te_field field) {
    switch (field) {
        case te_field::none:
            return;
        case te_field::origin:
            io.position(r.origin);
            return;
        case te_field::end:
            io.position(r.end);
            return;
        case te_field::offset:
            io.position(r.offset);
            return;
        case te_field::direction:
            io.byte(r.direction);
            return;
        case te_field::color:
            io.byte(r.color);
            return;
        case te_field::count:
            io.byte(r.count);
            return;
        case te_field::entity:
            io.word(r.entity);
            return;
        case te_field::entity2:
            io.word(r.entity2);
            return;
        case te_field::magnitude:
            io.word(r.magnitude);
            return;
        case te_field::duration:
            // Looks at the entity already carried by this walk. A steam body is therefore 18 bytes
            // with a duration (1+2+1+6+1+1+2+4) and 14 when the entity is temp_entity_no_entity.
            if (r.entity != temp_entity_no_entity) io.dword(r.duration);
            return;
    }
}

template <class Io, class Record>
void carry_temp_entity(Io& io, Record& r) {
    // The kind has to be carried first: when reading, the table lookup below uses the value this
    // call has just stored. Fields that the kind's payload lacks keep whatever the record held
    // before.
    io.byte(r.kind);
    for (te_field field : te_payloads[r.kind]) {
        if (field == te_field::none) return;
        carry_te_field(io, r, field);
    }
}

// The flags come first because they decide which later fields exist; the sound number is always
// there. The order of the optional fields is the wire order and cannot be changed. With none of
// them the body is 2 bytes, with all of them 13.
template <class Io, class Record>
void carry_sound(Io& io, Record& r) {
    io.byte(r.flags);
    io.byte(r.sound);
    if (r.flags & sound_has_volume) io.byte(r.volume);
    if (r.flags & sound_has_attenuation) io.byte(r.attenuation);
    if (r.flags & sound_has_offset) io.byte(r.offset);
    if (r.flags & sound_has_entity) io.word(r.entity_channel);
    if (r.flags & sound_has_position) io.position(r.position);
}

// The values a Sound stands for where it leaves a field out, and the split of its 2-byte value.
void complete_sound(sound_type& r) {
    if (!(r.flags & sound_has_volume)) r.volume = 1;
    if (!(r.flags & sound_has_attenuation)) r.attenuation = 1;
    if (!(r.flags & sound_has_offset)) r.offset = 0;
    if (r.flags & sound_has_entity) {
        // The low three bits are the channel and the rest is the entity: 43 is 5 * 8 + 3, so
        // entity 5 on channel 3.
        r.channel = r.entity_channel & 7;
        r.entity = r.entity_channel >> 3;
    } else {
        r.channel = 0;
        r.entity = 0;
    }
}

// The bits byte, msec and light level are always present, so a command takes 3 bytes at least and
// 17 with everything. A field whose bit is clear is not touched on reading; nothing is filled in
// from the command before it.
template <class Io, class Command>
void carry_move_command(Io& io, Command& c) {
    io.byte(c.bits);
    for (int axis = 0; axis < 3; ++axis) {
        // Shifting the x bit by the axis number relies on the three angle bits being adjacent, in
        // the order of the axes.
        if (c.bits & (move_has_angle_x << axis)) io.word(c.angles[static_cast<size_t>(axis)]);
    }
    if (c.bits & move_has_forward) io.word(c.forward_move);
    if (c.bits & move_has_side) io.word(c.side_move);
    if (c.bits & move_has_up) io.word(c.up_move);
    if (c.bits & move_has_buttons) io.byte(c.buttons);
    if (c.bits & move_has_impulse) io.byte(c.impulse);
    io.byte(c.msec);
    io.byte(c.light_level);
}

// The check byte is only carried, neither compared nor computed. Each command follows the last
// without a separator, so its length is known only from its own bits.
template <class Io, class Record>
void carry_client_move(Io& io, Record& r) {
    io.byte(r.check_byte);
    io.dword(r.last_frame);
    for (auto& command : r.commands) carry_move_command(io, command);
}

}  // namespace

void read_temp_entity(read_cursor& s, temp_entity_type& record) {
    reading io{s};
    carry_temp_entity(io, record);
}

void read_sound(read_cursor& s, sound_type& record) {
    reading io{s};
    carry_sound(io, record);
    // Has to come after the walk, since it works from the flags and the 2-byte value just read.
    complete_sound(record);
}

void read_client_move(read_cursor& s, client_move_type& record) {
    reading io{s};
    carry_client_move(io, record);
}

void write_temp_entity(memory_stream& s, const temp_entity_type& record) {
    writing io{s};
    carry_temp_entity(io, record);
}

// Fills in only the two fields that decide the length and walks the scratch record. The result
// counts the kind byte but not the message's type byte: kind 16 gives 1 + 2 + 6 + 6 = 15.
size_t temp_entity_size(uint8_t kind, uint16_t entity) {
    temp_entity_type record;
    record.kind = kind;
    record.entity = entity;
    measuring io;
    carry_temp_entity(io, record);
    return io.bytes;
}

// The flags alone settle the length, so the other fields of the scratch record do not matter.
size_t sound_size(uint8_t flags) {
    sound_type record;
    record.flags = flags;
    measuring io;
    carry_sound(io, record);
    return io.bytes;
}

// Sends `entity_channel`, not the split `entity` and `channel`: a caller that changes either must
// pack them back as entity * 8 + channel first.
void write_sound(memory_stream& s, const sound_type& record) {
    writing io{s};
    carry_sound(io, record);
}

// Writes the check byte the record holds. If a command or the last frame was changed, the caller
// must set a new one beforehand, or a game server ignores the move.
void write_client_move(memory_stream& s, const client_move_type& record) {
    writing io{s};
    carry_client_move(io, record);
}

}  // namespace varrow
