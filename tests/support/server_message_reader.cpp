// A stock client's reading of server messages: every body of types 1 to 20, field by field.
//
// Layouts: Server Data is protocol (4), level key (4), demo flag (1), game dir, player number (2),
// map name. Config String: index (2), text. An entity delta: a mask of 1 to 4 bytes, the number
// (2 bytes with 0x100, else 1), then model indices, frame, skin, effects, renderfx, origin, angles,
// old origin, sound, event, solid. Frame: number (4), delta (4), suppress count (1), area bits
// (count, then that many bytes); a PlayerInfo and a Packet Entities follow it. PlayerInfo: a
// 16-bit mask, its fields, a 32-bit stat mask and a short per set bit. Inventory: 256 shorts.
#include "support/server_message_reader.hpp"

#include <algorithm>

namespace varrow::test {

namespace {

// Decodes server messages into server_message values, picks the moves out of client messages, and
// applies decoded deltas to an earlier state. One reader cursor walks the datagram, and each
// helper has to consume exactly the bytes of its part, because nothing but the end of one message
// marks the start of the next. Reads past the end give zeros and set a flag that stays set, so
// helpers read on and their callers test it afterwards. The apply functions need no reader: they
// copy the earlier state and write over it what the mask names.
constexpr size_t inventory_bytes = 512;

// Reads little-endian fields; reading past the end yields zeros and marks the input cut.
struct reader {
    std::span<const uint8_t> b;
    // Never goes beyond b.size(), as u8 stops there and skip clamps to it; the iterator sums in
    // keep_bytes and read_server_messages rely on that.
    size_t at = 0;
    bool cut = false;

    bool at_end() const { return at >= b.size(); }
    uint8_t u8() {
        if (at >= b.size()) {
            cut = true;
            return 0;
        }
        return b[at++];
    }
    uint16_t u16() {
        // The low byte is read in its own statement because the operands of | have no fixed
        // evaluation order, and swapped reads would swap the bytes. Bytes 34 12 give 0x1234.
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int8_t i8() { return static_cast<int8_t>(u8()); }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (uint32_t{u16()} << 16);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Up to and including the NUL; a text without one runs past the end, as a stock client reads.
    std::string text() {
        std::string t;
        for (;;) {
            // Asked before the read, because u8 also returns 0 at the end and that would pass for
            // a NUL. The text "ab" with its NUL gives three characters; without one it gives two
            // and sets cut.
            const bool end = at_end();
            const uint8_t c = u8();
            if (end) return t;
            t.push_back(static_cast<char>(c));
            if (c == 0) return t;
        }
    }
    void skip(size_t n) {
        // A skip that ends exactly at the end is no cut: with 3 bytes left, skip(3) is whole and
        // skip(4) sets cut.
        if (b.size() - std::min(at, b.size()) < n) cut = true;
        at = std::min(at + n, b.size());
    }
    template <class T, size_t N, class F>
    void each(std::array<T, N>& a, F read) {
        for (auto& v : a) v = static_cast<T>(read());
    }
};

// The skin, effects and renderfx widths: low bit alone a byte, high bit alone a signed short,
// both a long.
uint32_t width_field(reader& r, uint32_t bits, uint32_t low, uint32_t high) {
    if ((bits & low) && (bits & high)) return r.u32();
    if (bits & low) return r.u8();
    // Goes through int32_t to extend the sign: bytes FE FF are -2 and become 0xFFFFFFFE, which the
    // cast for the skin turns back into -2.
    if (bits & high) return static_cast<uint32_t>(int32_t{r.i16()});
    return 0;
}

// The top bit of each mask byte announces the next one, so without more1 the later tests fail by
// themselves. Bytes 81 01 make the mask 0x181, with more1, number16 and origin1 set, and the
// number then takes two bytes.
entity_delta read_entity_header(reader& r) {
    entity_delta d;
    d.bits = r.u8();
    if (d.bits & ent::more1) d.bits |= uint32_t{r.u8()} << 8;
    if (d.bits & ent::more2) d.bits |= uint32_t{r.u8()} << 16;
    if (d.bits & ent::more3) d.bits |= uint32_t{r.u8()} << 24;
    d.number = (d.bits & ent::number16) ? r.u16() : r.u8();
    d.fields.number = d.number;
    return d;
}

// Consumes the fields in wire order, which is not the order of the mask bits; moving a line shifts
// everything read after it. Fields outside the mask stay 0, so only the mask tells an absent field
// from a sent zero.
void read_entity_fields(reader& r, entity_delta& d) {
    const uint32_t bits = d.bits;
    entity_state& e = d.fields;
    if (bits & ent::model) e.modelindex = r.u8();
    if (bits & ent::model2) e.modelindex2 = r.u8();
    if (bits & ent::model3) e.modelindex3 = r.u8();
    if (bits & ent::model4) e.modelindex4 = r.u8();
    if (bits & ent::frame8) e.frame = r.u8();
    // Not the width_field scheme: with both frame bits set, a byte and then a short are read, 3
    // bytes rather than 4, and the short wins.
    if (bits & ent::frame16) e.frame = r.i16();
    e.skin = static_cast<int>(width_field(r, bits, ent::skin8, ent::skin16));
    e.effects = width_field(r, bits, ent::effects8, ent::effects16);
    e.renderfx = width_field(r, bits, ent::renderfx8, ent::renderfx16);
    if (bits & ent::origin1) e.origin[0] = r.i16();
    if (bits & ent::origin2) e.origin[1] = r.i16();
    if (bits & ent::origin3) e.origin[2] = r.i16();
    if (bits & ent::angle1) e.angles[0] = r.u8();
    if (bits & ent::angle2) e.angles[1] = r.u8();
    if (bits & ent::angle3) e.angles[2] = r.u8();
    if (bits & ent::old_origin) r.each(e.old_origin, [&] { return r.i16(); });
    if (bits & ent::sound) e.sound = r.u8();
    if (bits & ent::event) e.event = r.u8();
    if (bits & ent::solid) e.solid = r.i16();
}

// Copies the bytes from start up to the cursor, so it has to run after the fields are read. Bytes
// 01 05 10 00 are mask origin1, number 5 and x 16, and all four are kept.
void keep_bytes(const reader& r, size_t start, entity_delta& d) {
    d.bytes.assign(r.b.begin() + static_cast<std::ptrdiff_t>(start),
                   r.b.begin() + static_cast<std::ptrdiff_t>(r.at));
}

void read_player_info(reader& r, player_delta& p) {
    player_view& v = p.fields;
    p.mask = r.u16();
    const uint16_t m = p.mask;
    auto i16 = [&] { return r.i16(); };
    auto i8 = [&] { return r.i8(); };
    if (m & ps::move_type) v.move_type = r.u8();
    if (m & ps::origin) r.each(v.origin, i16);
    if (m & ps::velocity) r.each(v.velocity, i16);
    if (m & ps::move_time) v.move_time = r.u8();
    if (m & ps::move_flags) v.move_flags = r.u8();
    if (m & ps::gravity) v.gravity = r.i16();
    if (m & ps::delta_angles) r.each(v.delta_angles, i16);
    if (m & ps::view_offset) r.each(v.view_offset, i8);
    if (m & ps::view_angles) r.each(v.view_angles, i16);
    if (m & ps::kick_angles) r.each(v.kick_angles, i8);
    // The weapon comes before blend and fov on the wire although its bits are higher.
    if (m & ps::gun_index) v.gun_index = r.u8();
    if (m & ps::gun_frame) {
        v.gun_frame = r.u8();
        r.each(v.gun_offset, i8);
        r.each(v.gun_angles, i8);
    }
    if (m & ps::blend) r.each(v.blend, [&] { return r.u8(); });
    if (m & ps::fov) v.fov = r.u8();
    if (m & ps::render_flags) v.render_flags = r.u8();
    // No bit in the mask announces the stat mask, so it is read each time; even an empty
    // PlayerInfo takes 2 + 4 bytes.
    p.stat_mask = r.u32();
    // The shorts come packed in index order: a stat mask of 0x5 is followed by two, for stats[0]
    // and stats[2]. 1u keeps the shift to bit 31 unsigned.
    for (size_t i = 0; i < 32; ++i)
        if (p.stat_mask & (1u << i)) v.stats[i] = r.i16();
}

// The payload of each Temp Entity kind a stock game (and its mission packs) sends, in bytes.
enum class te : uint8_t {
    refused,
    pos,
    pos_dir,
    pos_pos,
    splash,
    ent_pos_pos,
    grapple,
    lightning,
    pos_ent,
    pos_pos_color,
    ent_pos,
    steam
};

// Groups the kinds by payload shape alone. A kind in the wrong group makes the reader lose its
// place in the messages that follow.
te temp_entity_layout(uint8_t kind) {
    switch (kind) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 9:
        case 12:
        case 13:
        case 14:
        case 26:
        case 30:
        case 42:
        case 43:
        case 44:
        case 46:
        case 55:
            return te::pos_dir;
        case 3:
        case 11:
        case 23:
        case 27:
        case 34:
        case 41:
            return te::pos_pos;
        case 5:
        case 6:
        case 7:
        case 8:
        case 17:
        case 18:
        case 20:
        case 21:
        case 22:
        case 28:
        case 35:
        case 45:
        case 47:
        case 48:
        case 49:
        case 51:
        case 52:
        case 53:
        case 54:
            return te::pos;
        case 10:
        case 15:
        case 25:
        case 29:
            return te::splash;
        case 16:
        case 19:
        case 38:
        case 39:
            return te::ent_pos_pos;
        case 24:
            return te::grapple;
        case 33:
            return te::lightning;
        case 36:
            return te::pos_ent;
        case 37:
            return te::pos_pos_color;
        case 40:
            return te::steam;
        case 50:
            return te::ent_pos;
        default:
            return te::refused;
    }
}

// Whether the kind is one a stock client knows; its payload is skipped.
bool read_temp_entity(reader& r) {
    constexpr size_t pos = 6;
    switch (temp_entity_layout(r.u8())) {
        case te::refused:
            return false;
        case te::pos:
            r.skip(pos);
            return true;
        case te::pos_dir:
            r.skip(pos + 1);
            return true;
        case te::pos_pos:
            r.skip(2 * pos);
            return true;
        case te::splash:
            r.skip(1 + pos + 1 + 1);
            return true;
        case te::ent_pos_pos:
            r.skip(2 + 2 * pos);
            return true;
        case te::grapple:
            r.skip(2 + 3 * pos);
            return true;
        case te::lightning:
            r.skip(2 + 2 + 2 * pos);
            return true;
        case te::pos_ent:
            r.skip(pos + 2);
            return true;
        case te::pos_pos_color:
            r.skip(2 * pos + 1);
            return true;
        case te::ent_pos:
            r.skip(2 + pos);
            return true;
        case te::steam: {
            // A STEAM with an entity (not 0xFFFF) carries a 4-byte duration at the end.
            const uint16_t entity = r.u16();
            r.skip(1 + pos + 1 + 1 + 2);
            if (entity != 0xFFFF) r.skip(4);
            return true;
        }
    }
    return false;
}

// The tests run in wire order, not bit order: 0x10 comes before 0x08. Flags 0x09 give 5 bytes in
// all: flags, sound number, volume and the 2 of entity and channel.
void read_sound(reader& r) {
    const uint8_t flags = r.u8();
    r.skip(1);                    // sound number
    if (flags & 0x01) r.skip(1);  // volume
    if (flags & 0x02) r.skip(1);  // attenuation
    if (flags & 0x10) r.skip(1);  // offset
    if (flags & 0x08) r.skip(2);  // entity and channel
    if (flags & 0x04) r.skip(6);  // position
}

// The body of one message of type `m.type`; false for a type a stock client refuses.
bool read_body(reader& r, server_message& m) {
    switch (m.type) {
        case svc::muzzleflash:
        case svc::muzzleflash2:
            r.skip(3);
            return true;
        case svc::temp_entity:
            return read_temp_entity(r);
        case svc::layout:
        case svc::centerprint:
        case svc::stufftext:
            m.text = r.text();
            return true;
        case svc::inventory:
            r.skip(inventory_bytes);
            return true;
        case svc::nop:
        case svc::disconnect:
        case svc::reconnect:
            return true;
        case svc::sound:
            read_sound(r);
            return true;
        case svc::print:
            m.level = r.u8();
            m.text = r.text();
            return true;
        case svc::serverdata: {
            auto& d = m.server_data;
            d.version = r.i32();
            d.level_key = r.i32();
            d.is_demo = r.u8();
            d.game_dir = r.text();
            d.entity = r.i16();
            d.map_name = r.text();
            return true;
        }
        case svc::configstring:
            m.index = r.i16();
            m.text = r.text();
            return true;
        case svc::spawnbaseline: {
            // A baseline reads its fields whatever the remove bit says.
            const size_t start = r.at;
            entity_delta d = read_entity_header(r);
            read_entity_fields(r, d);
            keep_bytes(r, start, d);
            m.entities.push_back(d);
            return true;
        }
        case svc::download: {
            const int16_t length = r.i16();
            r.skip(1);  // percent
            // A length of 0 or below brings no data. Without the test, -1 cast to size_t would be
            // a huge skip and mark the message as cut.
            if (length > 0) r.skip(static_cast<size_t>(length));
            return true;
        }
        case svc::playerinfo:
            read_player_info(r, m.player);
            return true;
        case svc::packetentities:
            for (;;) {
                const size_t start = r.at;
                entity_delta d = read_entity_header(r);
                // Number 0 is the end marker and is not stored. Reads past the end also give 0, so
                // a cut list ends the loop too; an entity cut within its fields is still stored
                // before that.
                if (d.number == 0 || r.cut) return true;
                // A removal carries no fields for a stock client.
                if (!(d.bits & ent::remove)) read_entity_fields(r, d);
                keep_bytes(r, start, d);
                m.entities.push_back(d);
            }
        case svc::frame: {
            m.frame = r.i32();
            m.delta_frame = r.i32();
            r.skip(1);  // suppress count
            r.skip(r.u8());
            return true;
        }
        default:
            return false;  // bad (0), 19 and everything above 20
    }
}

}  // namespace

// Lets read_body move the cursor over each message; the positions before and after then bound its
// bytes. An empty body gives an empty list. A refused or cut message that ends the loop is itself
// the last entry.
std::vector<server_message> read_server_messages(std::span<const uint8_t> body) {
    std::vector<server_message> messages;
    reader r{body};
    while (!r.at_end()) {
        server_message m;
        const size_t start = r.at;
        m.type = r.u8();
        m.known = read_body(r, m);
        // The length of a refused message is unknown, so its bytes take in everything left.
        if (!m.known) r.at = body.size();
        m.cut = r.cut;
        m.bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(start),
                       body.begin() + static_cast<std::ptrdiff_t>(r.at));
        messages.push_back(std::move(m));
        // Looks at the stored entry because m has been moved from.
        if (!messages.back().known || messages.back().cut) break;
    }
    return messages;
}

// Starts from the previous state, so most fields outside the mask carry over. The remove bit is
// not looked at: callers have to handle removals first, since read_body leaves the fields of a
// removal in Packet Entities unread and they would be applied as zeros.
entity_state apply_entity_delta(const entity_state& from, const entity_delta& d) {
    entity_state to = from;
    const uint32_t bits = d.bits;
    const entity_state& f = d.fields;
    to.number = d.number;
    // Set before the old_origin test below, which may replace it. If x goes from 80 to 96,
    // old_origin keeps 80.
    to.old_origin = from.origin;
    if (bits & ent::model) to.modelindex = f.modelindex;
    if (bits & ent::model2) to.modelindex2 = f.modelindex2;
    if (bits & ent::model3) to.modelindex3 = f.modelindex3;
    if (bits & ent::model4) to.modelindex4 = f.modelindex4;
    if (bits & (ent::frame8 | ent::frame16)) to.frame = f.frame;
    if (bits & (ent::skin8 | ent::skin16)) to.skin = f.skin;
    if (bits & (ent::effects8 | ent::effects16)) to.effects = f.effects;
    if (bits & (ent::renderfx8 | ent::renderfx16)) to.renderfx = f.renderfx;
    if (bits & ent::origin1) to.origin[0] = f.origin[0];
    if (bits & ent::origin2) to.origin[1] = f.origin[1];
    if (bits & ent::origin3) to.origin[2] = f.origin[2];
    if (bits & ent::angle1) to.angles[0] = f.angles[0];
    if (bits & ent::angle2) to.angles[1] = f.angles[1];
    if (bits & ent::angle3) to.angles[2] = f.angles[2];
    if (bits & ent::old_origin) to.old_origin = f.old_origin;
    if (bits & ent::sound) to.sound = f.sound;
    // Falls back to 0 and not to the previous value, or an event would repeat with later deltas.
    to.event = (bits & ent::event) ? f.event : 0;
    if (bits & ent::solid) to.solid = f.solid;
    return to;
}

// One mask bit replaces a whole array, but stats go one by one through their own mask: with stat
// mask 0x2, stats[1] changes and the other 31 carry over.
player_view apply_player_delta(const player_view& from, const player_delta& d) {
    player_view to = from;
    const player_view& f = d.fields;
    const uint16_t m = d.mask;
    if (m & ps::move_type) to.move_type = f.move_type;
    if (m & ps::origin) to.origin = f.origin;
    if (m & ps::velocity) to.velocity = f.velocity;
    if (m & ps::move_time) to.move_time = f.move_time;
    if (m & ps::move_flags) to.move_flags = f.move_flags;
    if (m & ps::gravity) to.gravity = f.gravity;
    if (m & ps::delta_angles) to.delta_angles = f.delta_angles;
    if (m & ps::view_offset) to.view_offset = f.view_offset;
    if (m & ps::view_angles) to.view_angles = f.view_angles;
    if (m & ps::kick_angles) to.kick_angles = f.kick_angles;
    if (m & ps::gun_index) to.gun_index = f.gun_index;
    if (m & ps::gun_frame) {
        to.gun_frame = f.gun_frame;
        to.gun_offset = f.gun_offset;
        to.gun_angles = f.gun_angles;
    }
    if (m & ps::blend) to.blend = f.blend;
    if (m & ps::fov) to.fov = f.fov;
    if (m & ps::render_flags) to.render_flags = f.render_flags;
    for (size_t i = 0; i < 32; ++i)
        if (d.stat_mask & (1u << i)) to.stats[i] = f.stats[i];
    return to;
}

// Reads the other known kinds only to get past them. A stop in the middle still returns the moves
// gathered before it.
std::vector<move_message> read_client_moves(std::span<const uint8_t> body) {
    std::vector<move_message> moves;
    reader r{body};
    while (!r.at_end()) {
        switch (r.u8()) {
            case clc::nop:
                break;
            case clc::move: {
                move_message m;
                m.check_byte = r.u8();
                m.last_frame = r.i32();
                for (int i = 0; i < 3; ++i) {
                    const uint8_t bits = r.u8();
                    // Six optional shorts, one for each bit from 0x01 to 0x20. Command bits 0x41
                    // are followed by one short, the buttons byte and the 2 closing bytes, 5 in
                    // all.
                    for (uint8_t bit = 0x01; bit <= 0x20; bit = static_cast<uint8_t>(bit << 1))
                        if (bits & bit) r.skip(2);  // angles, then forward, side, up
                    if (bits & 0x40) r.skip(1);     // buttons
                    if (bits & 0x80) r.skip(1);     // impulse
                    r.skip(2);                      // msec, light level
                }
                // A move cut short is dropped, while the whole ones before it are returned.
                if (r.cut) return moves;
                moves.push_back(m);
                break;
            }
            case clc::userinfo:
            case clc::stringcmd:
                r.text();
                break;
            default:
                return moves;
        }
    }
    return moves;
}

}  // namespace varrow::test
