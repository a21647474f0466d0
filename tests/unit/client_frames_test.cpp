// The stock client's frame model in byte tables: how a frame is rebuilt from the baselines or from
// the frame its delta names, when it is invalid, and how each field and message is read.
#include "support/client_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/hex.hpp"

namespace varrow::test {
namespace {

// Two baselines: entity 1 (model 5 at 16, 32) and entity 2 (frame 7).
const char* const baselines = "0e 8308 01 05 1000 2000   0e 10 02 07";
// Frame 10 without delta: origin 1, 2, 3 in the PlayerInfo, entity 1 listed without fields.
const char* const frame10 =
    "14 0a000000 ffffffff 00 00  11 0200 0100 0200 0300 00000000  12 0001 0000";

// Each string is one whole datagram in hex and goes through its own take call, in the order given.
// The order matters: baselines must come before the frames built on them, and a frame before those
// whose delta names it.
client_frames fed(std::initializer_list<const char*> datagrams) {
    client_frames f;
    for (const char* d : datagrams) f.take(from_hex(d));
    return f;
}

// Builds the expected state for the comparisons below. Fields not passed, such as event and sound,
// keep their defaults, so comparing whole entities also catches a field the model set by mistake.
entity_state entity(int number, int model, std::array<int16_t, 3> origin,
                    std::array<int16_t, 3> old_origin, int frame = 0) {
    entity_state e;
    e.number = number;
    e.modelindex = model;
    e.origin = origin;
    e.old_origin = old_origin;
    e.frame = frame;
    return e;
}

// The PacketEntities list of frame 10 is 00 01 and then the end mark 00 00: entity 1 with no field
// bits. Model 5 and the origin can therefore only come from its baseline, where 1000 2000 are
// little-endian shorts, 16 and 32.
TEST(client_frames, a_frame_without_delta_holds_its_list_alone_over_the_baselines) {
    const auto f = fed({baselines, frame10});
    ASSERT_FALSE(f.malformed()) << f.malformed_why();
    const client_frame* ten = f.stored(10);
    ASSERT_NE(ten, nullptr);
    EXPECT_TRUE(ten->valid);
    // The wire's ffffffff read as a signed number, which means the frame names no delta.
    EXPECT_EQ(ten->delta, -1);
    // Entity 2 has a baseline but is not listed: it does not exist in this frame.
    ASSERT_EQ(ten->entities.size(), 1u);
    // old_origin is not on the wire here. It takes the origin of the state the update starts from,
    // here the baseline's 16, 32, 0.
    EXPECT_EQ(ten->entities.at(1), entity(1, 5, {16, 32, 0}, {16, 32, 0}));
    player_view p;
    p.origin = {1, 2, 3};
    EXPECT_EQ(ten->player, p);
    EXPECT_EQ(f.move_last_frame(), 10);
    EXPECT_EQ(f.latest(), ten);
}

// Frame 12 repeats frame 11 with an empty list, which separates what lasts (model, origin, frame,
// player state) from what belongs to one frame only (the event).
TEST(client_frames, a_delta_carries_the_unlisted_entities_and_the_player_state_over) {
    // Frame 11 from 10: an empty PlayerInfo, entity 2 from its baseline with origin z 64, and an
    // event on entity 1 that lasts one frame.
    const auto f =
        fed({baselines, frame10,
             "14 0b000000 0a000000 00 00  11 0000 00000000  12 8002 02 4000  20 01 09 0000",
             "14 0c000000 0b000000 00 00  11 0000 00000000  12 0000"});
    ASSERT_FALSE(f.malformed()) << f.malformed_why();
    const client_frame* eleven = f.stored(11);
    ASSERT_NE(eleven, nullptr);
    EXPECT_TRUE(eleven->valid);
    // The PlayerInfo of frame 11 has a zero flag word and a zero stats mask, so this origin can
    // only have come from frame 10.
    EXPECT_EQ(eleven->player.origin, (std::array<int16_t, 3>{1, 2, 3}));
    ASSERT_EQ(eleven->entities.size(), 2u);
    entity_state one = entity(1, 5, {16, 32, 0}, {16, 32, 0});
    one.event = 9;
    EXPECT_EQ(eleven->entities.at(1), one);
    // Frame 10 did not hold entity 2, so its update starts from the baseline: frame 7 stays, 4000
    // sets z to 64, and old_origin is the baseline's origin, all zero.
    EXPECT_EQ(eleven->entities.at(2), entity(2, 0, {0, 0, 64}, {0, 0, 0}, 7));
    // Carried over without an update: the event has ended, old_origin is the origin.
    const client_frame* twelve = f.stored(12);
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(twelve->entities.at(1), entity(1, 5, {16, 32, 0}, {16, 32, 0}));
    EXPECT_EQ(twelve->entities.at(2), entity(2, 0, {0, 0, 64}, {0, 0, 64}, 7));
}

// The record 40 01 is the remove bit and the entity number, followed directly by the end mark 00
// 00.
TEST(client_frames, the_remove_bit_drops_the_entity_and_reads_no_fields) {
    const auto f =
        fed({baselines, frame10, "14 0b000000 0a000000 00 00  11 0000 00000000  12 4001 0000  06"});
    ASSERT_FALSE(f.malformed()) << f.malformed_why();
    EXPECT_TRUE(f.stored(11)->entities.empty());
    // The No Op after the list is recognised only if the removed entity took no bytes beyond its
    // bits and number. Any field read would have swallowed the end mark.
    EXPECT_EQ(f.last_messages().back().type, svc::nop);
}

// One row feeds its datagrams in order and then looks at one stored frame. Frame numbers are hex
// in the datagrams and decimal in the fields, so 1b000000 is inspected as 27.
struct invalid_case {
    const char* name;
    std::vector<const char*> datagrams;
    int32_t inspected;
    bool valid;
    // What the next move would name as its last frame: the newest frame's number if that frame is
    // valid, otherwise -1.
    int32_t move_names;
};

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay beside the type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const invalid_case& c, std::ostream* os) {
    *os << c.name;
}

class frame_validity : public testing::TestWithParam<invalid_case> {};

TEST_P(frame_validity, follows_the_frame_its_delta_names) {
    client_frames f;
    // The rows hold vectors, which fed cannot take because its parameter is an initializer_list,
    // so the same loop is repeated here.
    for (const char* d : GetParam().datagrams) f.take(from_hex(d));
    // An invalid frame is not a malformed one: its bytes are still read to the end, and only its
    // content cannot be relied on.
    ASSERT_FALSE(f.malformed()) << f.malformed_why();
    const client_frame* got = f.stored(GetParam().inspected);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->valid, GetParam().valid);
    EXPECT_EQ(f.move_last_frame(), GetParam().move_names);
    // The counter is compared with the history itself rather than with a number in the row, so the
    // two must agree in each case, including rows with more than one invalid frame.
    EXPECT_EQ(f.invalid_frames(),
              static_cast<int>(std::count_if(f.history().begin(), f.history().end(),
                                             [](const auto& h) { return !h.second.valid; })));
}

// Stored frames share sixteen places by number: frame 26 (1a) takes the place of frame 10, since
// 26 - 16 = 10, so frame 27 can no longer build on 10. Invalidity is passed on: 12 names the
// missing 5, and 13 names 12. A frame without delta ends the chain because it needs no earlier
// frame.
const invalid_case validity_cases[] = {
    {"delta_from_a_frame_never_received",
     {baselines, frame10, "14 0c000000 05000000 00 00  11 0000 00000000  12 0000"},
     12,
     false,
     -1},
    {"delta_from_a_frame_overwritten_sixteen_later",
     {baselines, frame10, "14 1a000000 ffffffff 00 00  11 0000 00000000  12 0000",
      "14 1b000000 0a000000 00 00  11 0000 00000000  12 0000"},
     27,
     false,
     -1},
    {"delta_from_an_invalid_frame",
     {baselines, frame10, "14 0c000000 05000000 00 00  11 0000 00000000  12 0000",
      "14 0d000000 0c000000 00 00  11 0000 00000000  12 0000"},
     13,
     false,
     -1},
    {"a_frame_without_delta_makes_it_whole_again",
     {baselines, frame10, "14 0c000000 05000000 00 00  11 0000 00000000  12 0000",
      "14 0d000000 ffffffff 00 00  11 0000 00000000  12 0000"},
     13,
     true,
     13},
    {"delta_zero_counts_as_none",
     {baselines, "14 0a000000 00000000 00 00  11 0000 00000000  12 0000"},
     10,
     true,
     10},
    {"a_delta_older_than_the_level_is_gone_after_server_data",
     {baselines, frame10, "0c 22000000 01000000 00 00 0000 6d00",
      "14 0b000000 0a000000 00 00  11 0000 00000000  12 0000"},
     11,
     false,
     -1},
};

// The row's name becomes part of the test's name, so it must be unique within its table and made
// of letters, digits and underscores. The other tables below follow the same rule.
INSTANTIATE_TEST_SUITE_P(client_frames, frame_validity, testing::ValuesIn(validity_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(client_frames, server_data_starts_a_new_level) {
    // A config string, the baselines and a frame are loaded first, so the empty containers below
    // show that ServerData cleared them and not that they were never filled.
    const auto f = fed({"0d 0500 6d656e7500", baselines, frame10,
                        "0c 22000000 07000000 00 626173657132 00 0100 726f6f6d00"});
    EXPECT_TRUE(f.configstrings().empty());
    EXPECT_TRUE(f.baselines().empty());
    EXPECT_TRUE(f.history().empty());
    EXPECT_EQ(f.latest(), nullptr);
    EXPECT_EQ(f.move_last_frame(), -1);
    EXPECT_EQ(f.server().protocol, 34);
    EXPECT_EQ(f.server().level_key, 7);
    EXPECT_EQ(f.server().game_dir, "baseq2");
    EXPECT_EQ(f.server().playernum, 1);
    EXPECT_EQ(f.server().map_name, "room");
}

// One entity field table: a baseline delta (behind the message byte) and the state it gives.
struct entity_row {
    const char* name;
    const char* delta;
    // Its number serves twice: as part of the expected state and as the key under which the
    // baseline is looked up.
    entity_state want;
};

void PrintTo(const entity_row& r, std::ostream* os) {
    *os << r.name << ": " << r.delta;
}

class entity_fields : public testing::TestWithParam<entity_row> {};

TEST_P(entity_fields, each_width_is_read_as_a_stock_client_reads_it) {
    client_frames f;
    // The 06 behind the delta is a No Op that acts as a length check: a delta read too short or
    // too long leaves the reader at the wrong byte, and the message count or the malformed flag
    // shows it.
    f.take(from_hex(std::string("0e ") + GetParam().delta + " 06"));
    ASSERT_FALSE(f.malformed()) << f.malformed_why();
    ASSERT_EQ(f.last_messages().size(), 2u) << "the delta took the wrong number of bytes";
    // Checked before at(), which would throw if the entity number had been misread.
    ASSERT_EQ(f.baselines().count(GetParam().want.number), 1u);
    EXPECT_EQ(f.baselines().at(GetParam().want.number), GetParam().want);
}

// The parameter is a plain function pointer, so only lambdas without captures can be passed.
// Whatever the lambda leaves alone is expected to be at its default.
entity_state with(int number, void (*set)(entity_state&)) {
    entity_state e;
    e.number = number;
    set(e);
    return e;
}

// A bit byte with 80 set announces another, up to four. For skin, effects and renderfx, the byte
// bit and the short bit set together mean one long: effects 40 alone is a byte, 08 in the third
// byte a short, both a long. Frame differs, since both its bits carry both values: 09 is read
// first, then 0401, and 0x104 stays.
const entity_row entity_rows[] = {
    {"number_in_two_bytes_below_256", "8001 0500", with(5, [](entity_state&) {})},
    {"number_in_two_bytes", "8001 0501", with(261, [](entity_state&) {})},
    {"models_one_to_four", "8088 70 03 05 06 07 08",
     with(3,
          [](entity_state& e) {
              e.modelindex = 5, e.modelindex2 = 6, e.modelindex3 = 7, e.modelindex4 = 8;
          })},
    {"frame_short_form", "10 03 fe", with(3, [](entity_state& e) { e.frame = 254; })},
    {"frame_long_form_is_signed", "8080 02 03 feff",
     with(3, [](entity_state& e) { e.frame = -2; })},
    {"both_frame_bits_carry_both_and_the_long_wins", "9080 02 03 09 0401",
     with(3, [](entity_state& e) { e.frame = 0x104; })},
    {"skin_byte", "8080 01 03 fe", with(3, [](entity_state& e) { e.skin = 254; })},
    {"skin_signed_short", "8080 8002 03 feff", with(3, [](entity_state& e) { e.skin = -2; })},
    {"skin_long", "8080 8102 03 05120000", with(3, [](entity_state& e) { e.skin = 0x1205; })},
    {"effects_byte", "8040 03 81", with(3, [](entity_state& e) { e.effects = 0x81; })},
    {"effects_short_sign_extends", "8080 08 03 0080",
     with(3, [](entity_state& e) { e.effects = 0xFFFF8000u; })},
    {"effects_long", "80c0 08 03 78563412",
     with(3, [](entity_state& e) { e.effects = 0x12345678u; })},
    {"renderfx_byte", "8010 03 22", with(3, [](entity_state& e) { e.renderfx = 0x22; })},
    {"renderfx_short", "8080 04 03 3412", with(3, [](entity_state& e) { e.renderfx = 0x1234; })},
    {"renderfx_long", "8090 04 03 01000080",
     with(3, [](entity_state& e) { e.renderfx = 0x80000001u; })},
    {"origin_signed_shorts", "8302 03 fcff 0800 1000",
     with(3,
          [](entity_state& e) {
              // Shorts are little-endian and signed: fcff is 0xFFFC, so -4. The bits for x and y
              // sit in the first byte (83), the one for z in the second (02).
              e.origin = {-4, 8, 16};
          })},
    {"angles_bytes", "8c04 03 01 02 03",
     with(3,
          [](entity_state& e) {
              e.angles = {1, 2, 3};
          })},
    {"old_origin_carried", "80808001 03 0100 0200 0300",
     with(3,
          [](entity_state& e) {
              // Only this bit, in the fourth byte, puts old_origin on the wire. In the origin row
              // above, a baseline without it leaves old_origin at zero.
              e.old_origin = {1, 2, 3};
          })},
    {"sound_event_solid", "a08080 0c 03 11 09 ffff",
     with(3, [](entity_state& e) { e.sound = 0x11, e.event = 9, e.solid = -1; })},
    {"spare_bits_carry_nothing", "8020 03", with(3, [](entity_state&) {})},
};

INSTANTIATE_TEST_SUITE_P(client_frames, entity_fields, testing::ValuesIn(entity_rows),
                         [](const auto& info) { return std::string(info.param.name); });

struct player_row {
    const char* name;
    const char* body;  // behind the message byte
    player_view want;
};

void PrintTo(const player_row& r, std::ostream* os) {
    *os << r.name << ": " << r.body;
}

class player_fields : public testing::TestWithParam<player_row> {};

TEST_P(player_fields, each_field_is_read_in_wire_order) {
    client_frames f;
    // The frame names no delta, so the player state starts from defaults and shows the body's
    // fields alone. The body must end exactly where the 12 of the empty entity list begins, or the
    // frame is malformed.
    f.take(from_hex(std::string("14 01000000 ffffffff 00 00  11 ") + GetParam().body + " 12 0000"));
    ASSERT_FALSE(f.malformed()) << f.malformed_why();
    ASSERT_NE(f.latest(), nullptr);
    EXPECT_EQ(f.latest()->player, GetParam().want);
}

player_view view(void (*set)(player_view&)) {
    player_view v;
    set(v);
    return v;
}

// Each body is a 16-bit flag word, the flagged fields, a 32-bit stats mask and one short for each
// bit set in it. The mask 05000080 is 0x80000005, bits 0, 2 and 31, so the three shorts land in
// stats 0, 2 and 31.
const player_row player_rows[] = {
    {"nothing", "0000 00000000", view([](player_view&) {})},
    {"movement", "3f00 04 0100 0200 0300 fcff 0500 0600 07 08 2003 00000000",
     view([](player_view& v) {
         // The flag word 3f00 is 0x003F, six bits for the six fields set here. Gravity 2003 is
         // 0x0320, so 800.
         v.move_type = 4, v.origin = {1, 2, 3}, v.velocity = {-4, 5, 6}, v.move_time = 7,
         v.move_flags = 8, v.gravity = 800;
     })},
    {"angles_and_offsets", "c003 0100 0200 0300 fe 02 16 0010 0020 0030 ff 00 01 00000000",
     view([](player_view& v) {
         // View offsets and kick angles are signed bytes, fe being -2 and ff -1. View angles are
         // kept as the raw shorts, not turned into degrees.
         v.delta_angles = {1, 2, 3}, v.view_offset = {-2, 2, 22},
         v.view_angles = {0x1000, 0x2000, 0x3000}, v.kick_angles = {-1, 0, 1};
     })},
    {"the_weapon_comes_before_blend_and_fov",
     "007c 04 05 01 02 03 fd fe ff 10 20 30 40 6e 02 00000000", view([](player_view& v) {
         // The flag word is 0x7C00. The gun's bits stand above those of blend and fov, yet its
         // bytes come first, so reading in bit order would go wrong. The gun frame's single bit
         // covers seven bytes: the frame, three offsets and three angles.
         v.gun_index = 4, v.gun_frame = 5, v.gun_offset = {1, 2, 3}, v.gun_angles = {-3, -2, -1},
         v.blend = {0x10, 0x20, 0x30, 0x40}, v.fov = 110, v.render_flags = 2;
     })},
    {"stats_by_mask", "0000 05000080 0100 0200 ffff",
     view([](player_view& v) { v.stats[0] = 1, v.stats[2] = 2, v.stats[31] = -1; })},
    {"the_spare_bit_carries_nothing", "0080 00000000", view([](player_view&) {})},
};

INSTANTIATE_TEST_SUITE_P(client_frames, player_fields, testing::ValuesIn(player_rows),
                         [](const auto& info) { return std::string(info.param.name); });

struct message_row {
    const char* name;
    // A std::string, unlike in the tables above, because the inventory row is put together at run
    // time: 1024 hex zeros for 512 bytes.
    std::string datagram;
    // A message that is refused or cut short still counts, but nothing behind it is read: 00 06
    // gives 1. In the frame without its entity list, the 06 found in place of the 12 is the third.
    size_t messages;  // how many were read
    bool malformed;
};

void PrintTo(const message_row& r, std::ostream* os) {
    *os << r.name << ": " << r.datagram;
}

class message_layouts : public testing::TestWithParam<message_row> {};

// Only lengths and refusals are checked here, not the values read. The steam rows show a length
// that depends on content: with ffff as the first short the message ends after 0900, while with
// 0500 four more bytes follow.
TEST_P(message_layouts, take_exactly_their_bytes) {
    client_frames f;
    f.take(from_hex(GetParam().datagram));
    EXPECT_EQ(f.last_messages().size(), GetParam().messages);
    EXPECT_EQ(f.malformed(), GetParam().malformed) << f.malformed_why();
}

// Each row ends in a No Op (06) when the message before it took the right number of bytes.
const message_row message_rows[] = {
    {"muzzleflash", "01 0100 02  02 0100 02  06", 3, false},
    {"temp_entity_position_and_direction", "03 00 010002000300 04  06", 2, false},
    {"temp_entity_two_positions", "03 03 010002000300 010002000300  06", 2, false},
    {"temp_entity_position", "03 05 010002000300  06", 2, false},
    {"temp_entity_splash", "03 0a 08 010002000300 04 05  06", 2, false},
    {"temp_entity_cable", "03 10 0100 010002000300 010002000300  06", 2, false},
    {"temp_entity_grapple", "03 18 0100 010002000300 010002000300 010002000300  06", 2, false},
    {"temp_entity_lightning", "03 21 0100 0200 010002000300 010002000300  06", 2, false},
    {"temp_entity_flashlight", "03 24 010002000300 0100  06", 2, false},
    {"temp_entity_forcewall", "03 25 010002000300 010002000300 07  06", 2, false},
    {"temp_entity_steam_without_entity", "03 28 ffff 08 010002000300 04 05 0900  06", 2, false},
    {"temp_entity_steam_with_a_duration", "03 28 0500 08 010002000300 04 05 0900 e8030000  06", 2,
     false},
    {"temp_entity_widowbeamout", "03 32 0100 010002000300  06", 2, false},
    {"temp_entity_of_an_unknown_kind", "03 1f  06", 1, true},
    {"layout_and_centerprint", "04 6100  0f 6200  06", 3, false},
    {"inventory_is_512_bytes", "05" + std::string(1024, '0') + "06", 2, false},
    {"sound_with_every_field", "09 1f 01 02 03 04 0900 010002000300  06", 2, false},
    {"sound_without_fields", "09 00 01  06", 2, false},
    {"print_and_stufftext", "0a 02 6869 00  0b 6e65770a00  06", 3, false},
    {"download_with_data", "10 0300 32 616263  06", 2, false},
    {"download_refused", "10 ffff 00  06", 2, false},
    {"disconnect_and_reconnect", "07 08 06", 3, false},
    {"message_zero_is_refused", "00 06", 1, true},
    {"message_19_is_refused", "13 06", 1, true},
    {"a_type_above_20_is_refused", "15 06", 1, true},
    {"a_text_cut_short", "0b 6e6577", 1, true},
    {"a_config_string_beyond_the_table", "0d 2008 6100", 1, true},
    {"playerinfo_out_of_place", "11 0000 00000000", 1, true},
    {"a_frame_without_its_packet_entities", "14 01000000 ffffffff 00 00  11 0000 00000000  06", 3,
     true},
};

INSTANTIATE_TEST_SUITE_P(client_frames, message_layouts, testing::ValuesIn(message_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow::test
