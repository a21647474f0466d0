// Rendering datagrams, server messages and entity updates as trace text. Every reader here reads
// into fresh locals, so the trace never changes a slot; where a message ends is the framing
// table's business, so the bodies the trace does not show (Temp Entity, Inventory, Sound,
// PlayerInfo) are stepped over unread.
#include "trace/format.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "codec/entity_delta.hpp"
#include "codec/message_framing.hpp"
#include "codec/message_types.hpp"
#include "codec/wire.hpp"
#include "trace/secrets.hpp"

namespace varrow {

namespace {

constexpr std::string_view line_end = "\r\n";

// Upper-case hexadecimal, zero-padded to `digits`.
std::string hex(uint32_t value, int digits) {
    // A uint32_t needs at most eight hexadecimal digits, so 16 bytes hold it with its terminator
    // for the widths asked for here, 2 and 8. The width is a minimum: hex(0x1234, 2) gives "1234",
    // not a cut value.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

void label(std::string& out, std::string_view text) {
    out += text;
    out += line_end;
}

// The value goes in as it is, so a text with line feeds of its own spreads one detail over several
// lines of the trace, and those behind the first have no tab.
void detail(std::string& out, std::string_view name, std::string_view value) {
    out += '\t';
    out += name;
    out += value;
    out += line_end;
}

// The word without its top bit, and "R" when the top bit is set.
void sequence_line(std::string& out, std::string_view name, uint32_t word) {
    out += name;
    // The flag is taken off before the number is printed: 0x80000005 shows as "5R", 0x00000005 as
    // "5".
    out += std::to_string(word & ~reliable_bit);
    if (word & reliable_bit) out += 'R';
    out += line_end;
}

// Reads `width` bytes into `value` when `bit` is in the mask.
template <class T>
bool read_if(read_cursor& s, uint32_t mask, uint32_t bit, T& value, int width) {
    // An absent field leaves both the cursor and `value` alone, so the caller's initial value
    // stands. Since a present field moves the cursor, callers must ask for fields in the order
    // they have on the wire.
    if (!(mask & bit)) return false;
    read_le(s, value, width);
    return true;
}

// The mask is one to four bytes, lowest first, and a flag among the bits read so far announces the
// next byte. The tests must run in this order, as a flag in a later byte is seen once that byte is
// in.
uint32_t read_entity_mask(read_cursor& s) {
    uint32_t mask = read_byte(s);
    if (mask & entity_more_mask1) mask |= uint32_t{read_byte(s)} << 8;
    if (mask & entity_more_mask2) mask |= uint32_t{read_byte(s)} << 16;
    // Widened before the shift: a plain byte would be promoted to int, and one of 0x80 or more
    // shifted by 24 would run into the sign bit.
    if (mask & entity_more_mask3) mask |= uint32_t{read_byte(s)} << 24;
    return mask;
}

// Skin, effects and renderfx by their width rule; 0 when absent.
uint32_t read_paired(read_cursor& s, uint32_t mask, uint32_t low_bit, uint32_t high_bit) {
    uint32_t value = 0;
    const int width = entity_field_width(mask, low_bit, high_bit);
    if (width > 0) read_le(s, value, width);
    return value;
}

void format_models(std::string& out, read_cursor& s, uint32_t mask) {
    const std::array<std::pair<uint32_t, std::string_view>, 4> models{{
        {entity_modelindex, "  modelindex : "},
        {entity_modelindex2, "  modelindex2: "},
        {entity_modelindex3, "  modelindex3: "},
        {entity_modelindex4, "  modelindex4: "},
    }};
    // The table's order is the reading order. Each index is one byte and an absent one takes no
    // room, so moving a row would print one model's value under another's name.
    for (const auto& [bit, name] : models) {
        uint8_t value = 0;
        if (read_if(s, mask, bit, value, 1)) detail(out, name, std::to_string(value));
    }
}

// Frame, skin, effects and renderfx are shown whether present or not.
void format_appearance(std::string& out, read_cursor& s, uint32_t mask) {
    uint32_t frame = 0;
    // The two forms of the frame have separate bits, tested one after the other; a mask with both
    // set takes three bytes from the cursor.
    read_if(s, mask, entity_frame_short, frame, 1);
    read_if(s, mask, entity_frame_long, frame, 2);
    detail(out, "  frame: ", std::to_string(frame));

    const uint32_t skin = read_paired(s, mask, entity_skin_low, entity_skin_high);
    detail(out, "  skin: ", std::to_string(skin & 0xFF));
    // Skin and vwep travel as one number: the low byte is the skin and everything above it the
    // vwep. 0x0203 shows skin 3 and vwep 2; a skin sent in one byte shows vwep 0.
    detail(out, "  vwep: ", std::to_string(skin >> 8));

    const uint32_t effects = read_paired(s, mask, entity_effects_low, entity_effects_high);
    const uint32_t renderfx = read_paired(s, mask, entity_renderfx_low, entity_renderfx_high);
    detail(out, "  effects: ", hex(effects, 8));
    detail(out, "  renderfx: ", hex(renderfx, 8));
}

// Coordinates and angles are shown as their raw wire bits, not as signed or scaled values. They
// are read as unsigned, so an origin of -8, sent as FFF8, shows as 0000FFF8 without sign
// extension.
void format_placement(std::string& out, read_cursor& s, uint32_t mask) {
    const std::array<uint32_t, 3> origin_bits{entity_origin0, entity_origin1, entity_origin2};
    for (size_t i = 0; i < origin_bits.size(); ++i) {
        uint16_t value = 0;
        if (read_if(s, mask, origin_bits[i], value, 2))
            detail(out, "  origin[" + std::to_string(i) + "]: ", hex(value, 8));
    }
    const std::array<uint32_t, 3> angle_bits{entity_angles0, entity_angles1, entity_angles2};
    for (size_t i = 0; i < angle_bits.size(); ++i) {
        uint8_t value = 0;
        if (read_if(s, mask, angle_bits[i], value, 1))
            detail(out, "  angles[" + std::to_string(i) + "]: ", hex(value, 2));
    }
    // One bit stands for all three coordinates here, unlike the origin, so six bytes are read
    // together or none.
    if (mask & entity_old_origin) {
        std::array<uint16_t, 3> old_origin{};
        for (auto& c : old_origin) read_short(s, c);
        detail(out, "  old_origin: ",
               hex(old_origin[0], 8) + ' ' + hex(old_origin[1], 8) + ' ' + hex(old_origin[2], 8));
    }
}

// The event byte is read past but not shown.
void format_sound_and_solid(std::string& out, read_cursor& s, uint32_t mask) {
    uint8_t sound = 0;
    if (read_if(s, mask, entity_sound, sound, 1)) detail(out, "  sound: ", std::to_string(sound));
    uint8_t event = 0;
    // The read cannot be dropped although its value is unused: the event byte lies before solid,
    // which would otherwise start one byte early.
    read_if(s, mask, entity_event, event, 1);
    uint16_t solid = 0;
    if (read_if(s, mask, entity_solid, solid, 2)) detail(out, "  solid: ", std::to_string(solid));
}

void format_muzzle_flash(std::string& out, read_cursor& s, std::string_view name) {
    label(out, name);
    // Both values are read in statements of their own, which fixes their order; as arguments of
    // one call they could be evaluated in either order.
    const uint16_t entity = read_short(s);
    const uint8_t value = read_byte(s);
    detail(out, "Entity: ", std::to_string(entity));
    detail(out, "Value : ", std::to_string(value));
}

// A message that is one string.
void format_text(std::string& out, read_cursor& s, std::string_view name) {
    label(out, name);
    detail(out, "", read_string(s));
}

void format_print(std::string& out, read_cursor& s) {
    label(out, "  Print");
    const uint8_t mode = read_byte(s);
    const std::string text = read_string(s);
    detail(out, "Mode: ", std::to_string(mode));
    detail(out, "", text);
}

void format_server_data(std::string& out, read_cursor& s) {
    label(out, "  Server Data");
    uint32_t version = 0;
    uint32_t level_key = 0;
    // These fields have no mask to say which are present, so each is found by what was read before
    // it. A changed width or order here shifts the values behind it.
    read_long(s, version);
    read_long(s, level_key);
    const uint8_t is_demo = read_byte(s);
    const std::string game_dir = read_string(s);
    const uint16_t entity = read_short(s);
    const std::string map_name = read_string(s);
    detail(out, "Version : ", std::to_string(version));
    detail(out, "LevelKey: ", std::to_string(level_key));
    detail(out, "IsDemo  : ", std::to_string(is_demo));
    detail(out, "GameDir : ", game_dir);
    detail(out, "Entity  : ", std::to_string(entity));
    detail(out, "MapName : ", map_name);
}

void format_config_string(std::string& out, read_cursor& s) {
    label(out, "  Config String");
    const uint16_t index = read_short(s);
    const std::string text = read_string(s);
    detail(out, "CFG: ", std::to_string(index));
    detail(out, "", text);
}

void format_packet_entities(std::string& out, read_cursor& s) {
    label(out, "  Packet Entities");
    for (;;) {
        const std::string entity = format_entity(s, true);
        // Empty text is a reliable end sign: for a real entity format_entity writes the mask,
        // entity and remove lines whatever its mask holds.
        if (entity.empty()) return;
        out += entity;
    }
}

// Frame numbers show as unsigned, so a frame without delta (-1) is 4294967295.
void format_frame(std::string& out, read_cursor& s) {
    label(out, "  Frame");
    uint32_t frame = 0;
    uint32_t delta = 0;
    read_long(s, frame);
    read_long(s, delta);
    const uint8_t unknown = read_byte(s);
    const uint8_t count = read_byte(s);
    detail(out, "Current Frame:", std::to_string(frame));
    detail(out, "Delta Frame  :", std::to_string(delta));
    detail(out, "Unknown Byte :", std::to_string(unknown));
    detail(out, "Count        :", std::to_string(count));
    // The count is a number of bytes that follow it; they are stepped over and not shown.
    read_bytes(s, count);
}

// The caller has already read the type byte, so the cursor stands on the body. A case may leave
// any part of the body unread, because format_server_messages sets the cursor to the message's end
// afterwards.
void format_message(std::string& out, read_cursor& s, uint8_t type) {
    switch (type) {
        case svc_bad:
            label(out, "  Bad Server Message");
            return;
        case svc_muzzleflash:
            format_muzzle_flash(out, s, "  MuzzleFlash");
            return;
        case svc_muzzleflash2:
            format_muzzle_flash(out, s, "  MuzzleFlash2");
            return;
        case svc_temp_entity:
            label(out, "  Temp Entity");
            return;
        case svc_layout:
            format_text(out, s, "  Layout");
            return;
        case svc_inventory:
            label(out, "  Inventory");
            return;
        case svc_nop:
            label(out, "  No Op");
            return;
        case svc_disconnect:
            label(out, "  SVC Disconnect");
            return;
        case svc_reconnect:
            label(out, "  SVC Reconnect");
            return;
        case svc_sound:
            label(out, "  Sound");
            return;
        case svc_print:
            format_print(out, s);
            return;
        case svc_stufftext:
            format_text(out, s, "  StuffText");
            return;
        case svc_serverdata:
            format_server_data(out, s);
            return;
        case svc_configstring:
            format_config_string(out, s);
            return;
        case svc_spawnbaseline:
            label(out, "  Spawn Baseline");
            // Outside list mode, since a baseline is a single entity and not a list: number 0 is
            // printed here instead of being taken as an end marker.
            out += format_entity(s, false);
            return;
        case svc_centerprint:
            format_text(out, s, "  CenterPrint");
            return;
        case svc_playerinfo:
            label(out, "  PlayerInfo");
            return;
        case svc_packetentities:
            format_packet_entities(out, s);
            return;
        case svc_frame:
            format_frame(out, s);
            return;
        default:
            return;  // 16, 19 and 21 on: the next byte is taken as the next type
    }
}

}  // namespace

std::string format_entity(read_cursor& s, bool list_mode) {
    const uint32_t mask = read_entity_mask(s);
    uint32_t number = 0;
    read_le(s, number, (mask & entity_number_long) ? 2 : 1);
    // A list ends in two zero bytes: the first gives mask 0, which makes the number one byte wide,
    // and the second gives number 0. The test comes before the field readers, so the cursor stops
    // right behind the marker.
    if (list_mode && number == 0) return {};

    std::string out;
    detail(out, "  mask: ", hex(mask, 8));
    detail(out, "  entity: ", std::to_string(number));
    detail(out, "  remove: ", (mask & entity_remove) ? "1" : "0");
    // The four calls follow the wire order of the fields and share one cursor, so they cannot be
    // swapped. They run for a removed entity too, which therefore still shows frame, skin, vwep,
    // effects and renderfx, as 0 where the mask names none.
    format_models(out, s, mask);
    format_appearance(out, s, mask);
    format_placement(out, s, mask);
    format_sound_and_solid(out, s, mask);
    return out;
}

namespace {

// Where the trace takes a message to end: as the framing table has it, except that the trace
// does not know Download and takes the byte behind an unknown type as the next type.
size_t traced_length(const read_cursor& s) {
    // The span starts at the type byte without moving the cursor, so the lengths returned count
    // that byte. It must not be empty, as its first byte is read at once; the loop in
    // format_server_messages sees to that.
    const std::span<const uint8_t> from_type(s.data() + s.position, s.size() - s.position);
    if (from_type[0] == svc_download) return 1;
    const message_extent e = server_message_extent(from_type);
    return e.end == message_end::unknown ? 1 : e.length;
}

}  // namespace

std::string format_server_messages(read_cursor& s) {
    std::string out;
    while (!at_end(s)) {
        // The end is worked out before the type byte is read, as traced_length needs the cursor on
        // it. If a Temp Entity at position 20 has length 10, its label is written with the cursor
        // at 21, which then jumps to 30. A body reader that stops short or reads too far thus does
        // not displace the next message.
        const size_t end = s.position + traced_length(s);
        format_message(out, s, read_byte(s));
        s.position = end;
    }
    return out;
}

std::string format_block(std::span<const uint8_t> datagram, std::string_view tag, bool has_qport) {
    read_cursor d(datagram);
    std::string out = "Packet " + std::to_string(d.size()) + " (";
    out += tag;
    out += ")";
    out += line_end;
    label(out, "{");

    uint32_t word = 0;
    read_long(d, word);
    // The first word decides the layout: the marker means that text follows, anything else is a
    // sequence number with its flag.
    if (word == static_cast<uint32_t>(connectionless_marker)) {
        label(out, "  Connectionless Message");
        // Such a text can carry an rcon or userinfo password, so it is masked before it is added
        // to the block that goes to the trace file.
        label(out, masked_secrets(read_string(d)));
    } else {
        sequence_line(out, "  Sent Seq Num: ", word);
        uint32_t ack = 0;
        read_long(d, ack);
        sequence_line(out, "  Last Seq Num: ", ack);
        if (has_qport) {
            const uint16_t qport = read_short(d);
            label(out, "  QPort Num   : " + std::to_string(qport));
        }
        // The two words read above are the whole header in this layout, so the cursor is on the
        // first message; a datagram of just those 8 bytes has none. Client messages are left out
        // because format_server_messages would read their types as server types.
        if (d.size() > packet_header_size && !has_qport) out += format_server_messages(d);
    }
    label(out, "}");
    return out;
}

}  // namespace varrow
