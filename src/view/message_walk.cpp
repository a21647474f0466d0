// The server message walk: each message is read field by field and written back with the same
// widths, so that an unchanged message leaves byte for byte as it came (a whole PlayerInfo, and
// without a view a whole Packet Entities list, is copied in one piece instead); the one change it
// makes is the StuffText redirect of the player's own packets. With a delayed view it also records
// the level and rebuilds each frame there.
#include "view/message_walk.hpp"

#include "codec/entity_delta.hpp"
#include "codec/message_framing.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "core/endpoint.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

void copy_bytes(read_cursor& in, memory_stream& out, size_t n) {
    write_bytes(out, read_bytes(in, n));
}

// A string passed on as it came; at the end of the packet it reads as one NUL, as read_string has
// it, and that NUL is written.
void copy_string(read_cursor& in, memory_stream& out) {
    const std::span<const uint8_t> text = read_string_bytes(in);
    if (text.empty()) {
        write_byte(out, 0);
        return;
    }
    write_bytes(out, text);
}

// A download block: a signed length, a percentage byte, then the data. A length of 0 or less
// carries no data; the next message follows directly.
void copy_download(read_cursor& in, memory_stream& out) {
    int16_t length = 0;
    read_short(in, length);
    const uint8_t percent = read_byte(in);
    write_download_header(out, length, percent);
    if (length > 0) copy_bytes(in, out, static_cast<size_t>(length));
}

// A message that the end of the packet cuts short, completed field by field: a text reads as far
// as it goes (one NUL when nothing is left), a missing field of a Temp Entity or a Sound is 0, and
// the type byte is passed on as it came.
void complete_cut_message(read_cursor& in, memory_stream& out, uint8_t type) {
    if (type == svc_download) return copy_download(in, out);
    write_byte(out, type);
    switch (type) {
        case svc_muzzleflash:
        case svc_muzzleflash2:
            copy_bytes(in, out, 3);  // entity number, value
            return;
        case svc_temp_entity: {
            temp_entity_type record;
            read_temp_entity(in, record);
            write_temp_entity(out, record);
            return;
        }
        case svc_sound: {
            sound_type record;
            read_sound(in, record);
            write_sound(out, record);
            return;
        }
        case svc_inventory:
            copy_bytes(in, out, inventory_bytes);
            return;
        case svc_print:
            copy_bytes(in, out, 1);  // level
            copy_string(in, out);
            return;
        default:  // Layout, CenterPrint
            copy_string(in, out);
            return;
    }
}

// A message the walk does not take apart goes on as the framing table cuts it, byte for byte; its
// type byte has been read.
void pass_message(read_cursor& in, memory_stream& out, uint8_t type) {
    const size_t start = in.position - 1;
    const message_extent e = server_message_extent({in.data() + start, in.size() - start});
    if (e.end != message_end::whole) return complete_cut_message(in, out, type);
    write_bytes(out, in.data() + start, e.length);
    in.position = start + e.length;
}

// What a game server stuffs into its clients when its level ends, NUL included.
constexpr std::string_view level_change_text{"changing\n", 10};

void copy_stufftext(game_view* view, read_cursor& in, memory_stream& out,
                    const walk_redirect& redirect, walk_marks& marks) {
    std::string text = read_string(in);
    // A StuffText names the server as text: the address is put in that form only here, where
    // one is read.
    if (redirect.server_ip) {
        const std::string server_ip = dotted_ipv4(*redirect.server_ip);
        if (text.find(server_ip) != std::string::npos)
            text = redirect_stufftext(text, server_ip, redirect.public_host, redirect.public_port);
    }
    // A game server ends its level with exactly this text; a command or a chat line that only
    // holds the word (`echo teams changing sides`) is the game's own business.
    if (text == level_change_text) {
        marks.map_change = true;
        if (view) view_end_level(*view);
    }
    write_stufftext(out, text);
}

void copy_configstring(game_view* view, read_cursor& in, memory_stream& out) {
    const uint16_t index = read_short(in);
    std::string text = read_string(in);
    write_configstring(out, index, text);
    if (view) view_take_configstring(*view, index, text);
}

// Reads the fields of the delta that starts at `start` for the view, and comes back to where the
// walk stands.
template <class Take>
void reread_delta(read_cursor& in, size_t start, Take&& take) {
    const size_t end = in.position;
    in.position = start;
    const entity_header h = read_entity_header(in);
    take(h, in);
    in.position = end;
}

void copy_baseline(game_view* view, read_cursor& in, memory_stream& out) {
    begin_spawn_baseline(out);
    const size_t start = in.position;
    pass_entity_delta(in, out, true);
    if (view)
        reread_delta(in, start, [&](const entity_header& h, read_cursor& f) {
            view_take_baseline(*view, h, f);
        });
}

// The length of the Packet Entities list that starts at `at` (behind its type byte) when the walk
// would write it back unchanged: every delta whole and the list closed by the plain end marker
// 00 00. 0 when it would not: a delta cut short is completed with zeros, and an end marker of
// another form is written as 00 00.
size_t unchanged_entities_length(std::span<const uint8_t> b, size_t at) {
    size_t p = at;
    for (;;) {
        if (p + 2 > b.size()) return 0;
        if (b[p] == 0 && b[p + 1] == 0) return p + 2 - at;
        read_cursor s(b, p);
        const entity_header h = read_entity_header(s);
        const size_t fields = p + entity_header_size(h.mask);
        if (fields > b.size() || h.number == 0) return 0;
        p = fields + entity_payload_size(h.mask);
        if (p > b.size()) return 0;
    }
}

void copy_packet_entities(game_view* view, read_cursor& in, memory_stream& out) {
    begin_packet_entities(out);
    // Without a view the list that would be written back unchanged goes on in one piece; a walk
    // into the view reads each delta anyway and copies it as it goes.
    const size_t unchanged = view ? 0 : unchanged_entities_length(in.bytes, in.position);
    if (unchanged > 0) {
        write_bytes(out, in.data() + in.position, unchanged);
        in.position += unchanged;
    } else {
        for (;;) {
            const size_t start = in.position;
            if (pass_entity_delta(in, out, false).number == 0) break;
            if (view)
                reread_delta(in, start, [&](const entity_header& h, read_cursor& f) {
                    view_take_entity(*view, h, f);
                });
        }
    }
    if (view) view_end_frame(*view);
}

void copy_playerinfo(game_view* view, read_cursor& in, memory_stream& out) {
    const size_t type_at = in.position - 1;
    const message_extent e = server_message_extent({in.data() + type_at, in.size() - type_at});
    if (e.end == message_end::whole) {
        // Whole, it is written back as it came: the view reads it where it lies.
        if (view) read_player_state(view_frame_player(*view), in);
        write_bytes(out, in.data() + type_at, e.length);
        in.position = type_at + e.length;
        return;
    }
    player_type scratch;
    player_type& player = view ? view_frame_player(*view) : scratch;
    read_player_state(player, in);
    begin_playerinfo(out);
    write_player_state(player, out);
}

void copy_server_data(game_view* view, read_cursor& in, memory_stream& out, walk_marks& marks) {
    level_header data;
    read_server_data(data, in);
    write_server_data_message(out, data);
    marks.new_level = true;
    marks.map_name = data.map_name;
    if (view) view_take_server_data(*view, data);
}

void copy_frame(game_view* view, read_cursor& in, memory_stream& out, walk_marks& marks) {
    const int32_t frame = read_long(in);
    const int32_t delta = read_long(in);
    const uint8_t suppressed = read_byte(in);
    const uint8_t area_bytes = read_byte(in);
    write_frame_header(out, frame, delta, suppressed, area_bytes);
    copy_bytes(in, out, area_bytes);
    marks.frame = frame;
    marks.delta = delta;
    if (view) view_begin_frame(*view, frame, delta);
}

}  // namespace

std::string redirect_stufftext(std::string_view text, std::string_view server_ip,
                               std::string_view public_host, std::string_view public_port) {
    const size_t at = text.find(server_ip);
    if (at == std::string_view::npos) return std::string(text);
    size_t end = at + server_ip.size();
    if (end < text.size() && text[end] == ':') {
        ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    }
    std::string out(text.substr(0, at));
    out += public_host;
    out += ':';
    out += public_port;
    out += text.substr(end);
    return out;
}

void track_server_messages(read_cursor& in, memory_stream& out, const walk_redirect& redirect,
                           game_view* view, walk_marks& marks) {
    out.position = out.size();
    while (!at_end(in)) {
        const size_t begin = out.size();
        if (marks.message_starts) marks.message_starts->push_back(begin);
        const uint8_t type = read_byte(in);
        switch (type) {
            case svc_bad:
            case svc_nop:
            case svc_muzzleflash:
            case svc_muzzleflash2:
            case svc_temp_entity:
            case svc_sound:
            case svc_download:
                pass_message(in, out, type);
                break;
            case svc_disconnect:
                pass_message(in, out, type);
                marks.disconnect = true;
                break;
            case svc_reconnect:
                pass_message(in, out, type);
                marks.restart = true;
                if (view) view_end_level(*view);
                break;
            case svc_layout:
            case svc_centerprint:
            case svc_inventory:
            case svc_print:
                pass_message(in, out, type);
                marks.notices.emplace_back(begin, out.size());
                break;
            case svc_stufftext:
                copy_stufftext(view, in, out, redirect, marks);
                marks.stufftexts.emplace_back(begin, out.size());
                break;
            case svc_serverdata:
                copy_server_data(view, in, out, marks);
                break;
            case svc_configstring:
                copy_configstring(view, in, out);
                marks.configstrings.emplace_back(begin, out.size());
                break;
            case svc_spawnbaseline:
                copy_baseline(view, in, out);
                break;
            case svc_playerinfo:
                marks.playerinfo_begin = begin;
                copy_playerinfo(view, in, out);
                marks.playerinfo_end = out.size();
                break;
            case svc_packetentities:
                copy_packet_entities(view, in, out);
                marks.frame_end = out.size();
                break;
            case svc_frame:
                marks.frame_begin = begin;
                copy_frame(view, in, out, marks);
                break;
            default:
                break;  // 19 and above 20: the byte is dropped and the next one read as a type
        }
    }
    // A frame whose Packet Entities never came is stored as far as it got.
    if (view) view_end_frame(*view);
}

}  // namespace varrow
