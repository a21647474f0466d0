// Busy server frames, as a game with many visible players and effects sends them.
#include "sample_packets.hpp"

#include <string>
#include <string_view>

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "core/slot.hpp"

namespace varrow::bench {

namespace {

// A `delta` of -1, meaning no delta, goes out as 0xFFFFFFFF.
void write_frame(memory_stream& s, uint32_t number, int32_t delta) {
    write_byte(s, svc_frame);
    write_long(s, number);
    write_long(s, static_cast<uint32_t>(delta));
    write_byte(s, 0);
    write_byte(s, 2);
    write_short(s, 0xFFFF);
}

// The origin, yaw and gun frame follow the frame number, so consecutive frames differ as they
// would for a moving player. The yaw wraps in 16 bits: frame 4681 gives 32767 and frame 4682 gives
// -32762.
void write_player(memory_stream& s, uint32_t number) {
    player_type p;
    p.mask = player_origin | player_velocity | player_view_angles | player_gun_index |
             player_gun_frame | player_blend;
    p.origin = {static_cast<int16_t>(number), 200, 300};
    p.velocity = {10, 20, 0};
    p.view_angles = {1000, static_cast<int16_t>(number * 7), 0};
    p.gun_index = 3;
    p.gun_frame = static_cast<int32_t>(number % 20);
    // Four bits are set though only the first two stats get a value; the other two stay zero.
    p.stat_mask = 0x0000000F;
    p.stats = {};
    p.stats[0] = 2;
    p.stats[1] = 100;
    write_byte(s, svc_playerinfo);
    write_player_state(p, s);
}

// Writes entities 1 to `count` in ascending order. Each moves one unit along x per frame, and its
// old_origin is where it stood a frame earlier: in frame 10 the entity with i = 2 is at x = 138,
// with 137 as its old x.
void write_entities(memory_stream& s, uint32_t number, int count) {
    write_byte(s, svc_packetentities);
    for (int i = 0; i < count; ++i) {
        entity_type e;
        e.in_use = true;
        // Players and projectiles: a moving origin with old_origin, angles, a frame and effects.
        e.mask = entity_origin0 | entity_origin1 | entity_origin2 | entity_angles1 |
                 entity_frame_short | entity_more_mask1 | entity_number_long | entity_modelindex |
                 entity_effects_low | entity_more_mask2 | entity_more_mask3 | entity_old_origin |
                 entity_skin_low;
        // Numbers start at 1 because entity number 0 marks the end of the list.
        e.entity = static_cast<uint32_t>(i + 1);
        e.modelindex = 255;
        e.frame = number % 40;
        e.skin = static_cast<uint32_t>(i % 8);
        e.effects = 0x20;
        e.origin = {static_cast<int16_t>(i * 64 + number), static_cast<int16_t>(i * 32), 24};
        e.angles = {0, static_cast<int16_t>(number % 256), 0};
        e.old_origin = {static_cast<int16_t>(i * 64 + number - 1), static_cast<int16_t>(i * 32),
                        24};
        write_entity_delta(s, e, false);
    }
    // The end of the list: an entity header with no bits set and number 0. Without it a reader
    // would take the sounds that follow for more entities.
    write_short(s, 0);
}

void write_effects(memory_stream& s, uint32_t number) {
    for (int i = 0; i < 3; ++i) {
        sound_type sound;
        sound.flags = sound_has_volume | sound_has_entity | sound_has_position;
        sound.sound = static_cast<uint8_t>(10 + i);
        sound.volume = 255;
        // The entity number sits above the three channel bits: 9, 17 and 25 are entities 1, 2 and
        // 3, each on channel 1.
        sound.entity_channel = static_cast<uint16_t>((i + 1) * 8 + 1);
        sound.position = {static_cast<int16_t>(number), 0, 0};
        write_byte(s, svc_sound);
        write_sound(s, sound);
    }
    // The braces with uint8_t make the list one of bytes, matching `kind`. Every position field is
    // filled whatever the kind.
    for (uint8_t kind : {uint8_t{3}, uint8_t{0}, uint8_t{24}}) {
        temp_entity_type te;
        te.kind = kind;
        te.entity = 5;
        te.origin = {1, 2, 3};
        te.end = {4, 5, 6};
        te.offset = {7, 8, 9};
        write_byte(s, svc_temp_entity);
        write_temp_entity(s, te);
    }
}

// A client reads the player state and then the entities as parts of the frame, so these three must
// stay together in this order; the effects come after them.
void write_busy_messages(memory_stream& s, uint32_t sequence, int32_t delta, int entities) {
    write_frame(s, sequence, delta);
    write_player(s, sequence);
    write_entities(s, sequence, entities);
    write_effects(s, sequence);
}

// A print that fills the packet to its target size: its level byte, `lead`, padding and NUL.
void write_filling_print(memory_stream& s, std::string_view lead, size_t target_size) {
    // The 3 counts the type byte, the level byte and the closing NUL. With 1000 bytes written, no
    // lead and a target of 1200, `used` is 1003 and the padding 197.
    const size_t used = s.size() + 3 + lead.size();
    // The comparison comes first because the unsigned subtraction would wrap to a huge padding. A
    // packet already past its target just gets none and stays larger.
    const size_t padding = target_size > used ? target_size - used : 0;
    write_byte(s, svc_print);
    write_byte(s, 2);
    write_string(s, lead);
    write_string(s, std::string(padding, 'x'));
    // One NUL closes lead and padding together as a single string; the size sum above relies on
    // write_string adding none.
    write_byte(s, 0);
}

}  // namespace

// The sequence serves as the frame number too, so frame 64 is a delta from 63 and carries 63 as
// its second header word.
std::vector<uint8_t> busy_frame(uint32_t sequence, int entities, size_t target_size) {
    memory_stream s;
    write_long(s, sequence);
    write_long(s, sequence - 1);
    write_busy_messages(s, sequence, static_cast<int32_t>(sequence - 1), entities);
    write_filling_print(s, {}, target_size);
    return s.bytes;
}

stamped_packet stamped_frame(uint32_t sequence, uint32_t ack, int32_t delta, int entities,
                             size_t target_size, std::string_view stamp) {
    memory_stream s;
    write_long(s, sequence);
    write_long(s, ack);
    write_busy_messages(s, sequence, delta, entities);
    // The print's text begins behind its type and level bytes.
    const size_t stamp_offset = s.size() + 2;
    write_filling_print(s, stamp, target_size);
    // The offset is an index taken before the print was written, so it holds after the buffer
    // grows and is moved out.
    return {std::move(s.bytes), stamp_offset};
}

}  // namespace varrow::bench
