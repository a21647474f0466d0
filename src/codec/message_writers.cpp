// The type bytes and bodies of the server messages the proxy builds itself.
#include "codec/message_writers.hpp"

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/player_state.hpp"
#include "codec/wire.hpp"

namespace varrow {

// Takes 2 + text.size() bytes, the figure queue_print checks for room before it calls this; a
// field added here must be added to that sum too.
void write_print(memory_stream& s, uint8_t level, std::string_view text) {
    write_byte(s, svc_print);
    write_byte(s, level);
    write_string(s, text);
}

void write_stufftext(memory_stream& s, std::string_view text) {
    write_byte(s, svc_stufftext);
    write_string(s, text);
}

void write_centerprint(memory_stream& s, std::string_view text) {
    write_byte(s, svc_centerprint);
    write_string(s, text);
}

void write_layout(memory_stream& s, std::string_view text) {
    write_byte(s, svc_layout);
    write_string(s, text);
}

// The type byte and the 2-byte index are the 3 that queue_configstring adds to the text's size
// when it checks for room, so the two must change together.
void write_configstring(memory_stream& s, uint16_t index, std::string_view text) {
    write_byte(s, svc_configstring);
    write_short(s, index);
    write_string(s, text);
}

// The field order lives in write_server_data, beside the reader of the same body; only the type
// byte is added here.
void write_server_data_message(memory_stream& s, const level_header& data) {
    write_byte(s, svc_serverdata);
    write_server_data(data, s);
}

void write_spawn_baseline(memory_stream& s, const entity_type& record) {
    begin_spawn_baseline(s);
    write_entity_delta(s, record, true);
}

void write_disconnect(memory_stream& s) {
    write_byte(s, svc_disconnect);
}

void write_reconnect(memory_stream& s) {
    write_byte(s, svc_reconnect);
}

// The cast keeps the bit pattern, so a length of -1 goes out as FF FF and a reader taking the
// field as signed gets -1 back.
void write_download_header(memory_stream& s, int16_t length, uint8_t percent) {
    write_byte(s, svc_download);
    write_short(s, static_cast<uint16_t>(length));
    write_byte(s, percent);
}

// Always 11 bytes. A negative frame number keeps its bits through the cast: -1 is sent as
// FFFFFFFF. A reader steps over the area bytes by `area_count`, so a count that differs from what
// the caller then writes shifts everything behind it.
void write_frame_header(memory_stream& s, int32_t frame, int32_t delta_frame, uint8_t suppressed,
                        uint8_t area_count) {
    write_byte(s, svc_frame);
    write_long(s, static_cast<uint32_t>(frame));
    write_long(s, static_cast<uint32_t>(delta_frame));
    write_byte(s, suppressed);
    write_byte(s, area_count);
}

void begin_spawn_baseline(memory_stream& s) {
    write_byte(s, svc_spawnbaseline);
}

void begin_playerinfo(memory_stream& s) {
    write_byte(s, svc_playerinfo);
}

void begin_packet_entities(memory_stream& s) {
    write_byte(s, svc_packetentities);
}

}  // namespace varrow
