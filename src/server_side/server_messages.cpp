// The server message walk: each message is read field by field, recorded in the slot where it
// carries game state, and written back with the same widths, so that an unchanged message leaves
// byte for byte as it came. The changes it makes: the StuffText redirect, the map-change detach of
// a spectator, and a Frame sent without delta when it refers to a frame older than a fresh
// spectator's first one.
#include "server_side/server_messages.hpp"

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/pending.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"

namespace varrow {

namespace {

void copy_bytes(memory_stream& in, memory_stream& out, size_t n) { write_bytes(out, read_bytes(in, n)); }

// A string passed on as it came; at the end of the packet it reads as one NUL, as read_string has
// it, and that NUL is written.
void copy_string(memory_stream& in, memory_stream& out) {
    const std::span<const uint8_t> text = read_string_bytes(in);
    if (text.empty()) {
        write_byte(out, 0);
        return;
    }
    write_bytes(out, text);
}

void copy_stufftext(Proxy& px, int s, memory_stream& in, memory_stream& out) {
    Tclient& c = px.slot(s);
    std::string text = read_string(in);
    if (!c.server_ip.empty() && text.find(c.server_ip) != std::string::npos)
        text = redirect_stufftext(text, c.server_ip, px.settings.public_host, px.settings.public_port);
    // A map change on the watched server sends a spectator back to the lobby.
    if (c.watch_slot >= 1 && text.find("changing") != std::string::npos) {
        log_back_to_lobby(px, s, "map change");
        c.watch_slot = 0;
        c.reconnect_pending = true;
        queue_stufftext(c, std::string("reconnect") + '\0');
    }
    write_byte(out, svc_stufftext);
    write_string(out, text);
}

void copy_configstring(Tclient& c, memory_stream& in, memory_stream& out) {
    const uint16_t index = read_short(in);
    std::string text = read_string(in);
    write_byte(out, svc_configstring);
    write_short(out, index);
    write_string(out, text);
    // Indices beyond the table are passed on but not stored.
    if (index < configstring_count) c.configstrings[index] = std::move(text);
}

void copy_packet_entities(Tclient& c, memory_stream& in, memory_stream& out) {
    write_byte(out, svc_packetentities);
    while (pass_entity_delta(c, in, out, false)) {
    }
}

// A download block: a signed length, a percentage byte, then the data. A length of 0 or less
// carries no data; the next message follows directly.
void copy_download(memory_stream& in, memory_stream& out) {
    int16_t length = 0;
    read_short(in, length);
    const uint8_t percent = read_byte(in);
    write_byte(out, svc_download);
    write_short(out, static_cast<uint16_t>(length));
    write_byte(out, percent);
    if (length > 0) copy_bytes(in, out, static_cast<size_t>(length));
}

void copy_frame(Tclient& c, memory_stream& in, memory_stream& out) {
    const int32_t frame = read_long(in);
    int32_t delta = read_long(in);
    const uint8_t suppressed = read_byte(in);
    const uint8_t area_bytes = read_byte(in);
    if (c.join_frame != 0) {
        // The first frame a fresh spectator sees is its starting point; a frame that is a delta
        // of anything older would refer to a frame it never received.
        if (c.join_frame < 0) c.join_frame = frame;
        if (c.join_frame > delta) {
            delta = -1;
            c.own_fov = true;
        }
    }
    write_byte(out, svc_frame);
    write_long(out, static_cast<uint32_t>(frame));
    write_long(out, static_cast<uint32_t>(delta));
    write_byte(out, suppressed);
    write_byte(out, area_bytes);
    copy_bytes(in, out, area_bytes);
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

void track_server_messages(Proxy& px, int s, memory_stream& in, memory_stream& out) {
    Tclient& c = px.slot(s);
    out.position = out.size();
    while (!at_end(in)) {
        const uint8_t type = read_byte(in);
        switch (type) {
            case svc_bad:
            case svc_nop:
            case svc_disconnect:
            case svc_reconnect:
                write_byte(out, type);
                break;
            case svc_muzzleflash:
            case svc_muzzleflash2:
                write_byte(out, type);
                copy_bytes(in, out, 3);  // entity number, value
                break;
            case svc_temp_entity: {
                temp_entity_type record;
                read_temp_entity(in, record);
                write_byte(out, type);
                write_temp_entity(out, record);
                break;
            }
            case svc_layout:
            case svc_centerprint:
                write_byte(out, type);
                copy_string(in, out);
                break;
            case svc_inventory:
                write_byte(out, type);
                copy_bytes(in, out, inventory_bytes);
                break;
            case svc_sound: {
                sound_type record;
                read_sound(in, record);
                write_byte(out, type);
                write_sound(out, record);
                break;
            }
            case svc_print:
                write_byte(out, type);
                copy_bytes(in, out, 1);  // level
                copy_string(in, out);
                break;
            case svc_stufftext:
                copy_stufftext(px, s, in, out);
                break;
            case svc_serverdata:
                read_server_data(c, in);
                write_byte(out, type);
                write_server_data(c, out);
                break;
            case svc_configstring:
                copy_configstring(c, in, out);
                break;
            case svc_spawnbaseline:
                write_byte(out, type);
                // With the mask it came with: when the entity is already in use (a spectator
                // that sees the player's game sent again) the first mask is an older update's.
                pass_entity_delta(c, in, out, true);
                break;
            case svc_download:
                copy_download(in, out);
                break;
            case svc_playerinfo:
                read_player_state(c.player_state, in);
                write_byte(out, type);
                write_player_state(c, out);
                break;
            case svc_packetentities:
                copy_packet_entities(c, in, out);
                break;
            case svc_frame:
                copy_frame(c, in, out);
                break;
            default:
                break;  // 19 and above 20: the byte is dropped and the next one read as a type
        }
    }
}

}  // namespace varrow
