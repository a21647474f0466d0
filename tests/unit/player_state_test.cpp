// PlayerInfo and Server Data bodies: reading, writing back byte for byte, a spectator's own field
// of view and the full stats once after it joins.
#include "codec/player_state.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "codec/wire.hpp"
#include "support/hex.hpp"

namespace varrow {
namespace {

using test::from_hex;
using test::to_hex;
using namespace std::string_literals;

// Marks the end of a complete input: the reader must leave it unread.
constexpr uint8_t next_message = 0xEE;

// Passing a table's spaced hex through from_hex and back gives it the form to_hex produces, so a
// comparison depends on the bytes and not on how the row was typed.
std::string normalized(const char* hex) {
    return to_hex(from_hex(hex));
}

// The two-argument write_player_state takes the masks stored in the record. The body written after
// a read therefore also shows which masks the read left behind.
std::string player_info_of(const player_type& p) {
    memory_stream out;
    write_player_state(p, out);
    return to_hex(out.bytes);
}

// The cast to uint16_t keeps a negative value at four hex digits: -1 prints as ffff, not ffffffff.
// Going through integers also stops byte-sized elements from being printed as characters.
template <class Values>
std::string list(const Values& values) {
    std::ostringstream o;
    o << std::hex;
    for (size_t i = 0; i < values.size(); ++i)
        o << (i ? "," : "") << static_cast<uint32_t>(static_cast<uint16_t>(values[i]));
    return o.str();
}

// Every field, so a failed comparison shows which one differs.
std::string describe(const player_type& p) {
    // std::hex stays in force for the whole stream, so a fov of 90 shows up as 5a in a failure.
    // The unary plus promotes byte-sized fields to int, which would otherwise print as characters.
    std::ostringstream o;
    o << std::hex << "mask=" << p.mask << " origin=" << list(p.origin)
      << " velocity=" << list(p.velocity) << " move_type=" << +p.move_type
      << " move_flags=" << +p.move_flags << " move_time=" << +p.move_time
      << " gravity=" << static_cast<uint16_t>(p.gravity) << " delta_angles=" << list(p.delta_angles)
      << " view_angles=" << list(p.view_angles) << " view_offset=" << list(p.view_offset)
      << " kick_angles=" << list(p.kick_angles) << " gun_angles=" << list(p.gun_angles)
      << " gun_offset=" << list(p.gun_offset) << " gun_index=" << p.gun_index
      << " gun_frame=" << p.gun_frame << " blend=" << list(p.blend) << " fov=" << p.fov
      << " render_flags=" << p.render_flags << " stat_mask=" << p.stat_mask
      << " stats=" << list(p.stats);
    return o.str();
}

// Starts from a default record and lets the lambda set the fields a row cares about, so that a
// whole record can be built inside a designated initializer.
template <class F>
player_type player(F&& fill) {
    player_type p;
    fill(p);
    return p;
}

// One PlayerInfo body applied to the player's record.
struct player_row {
    // Becomes part of the googletest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* input;
    player_type expected;          // the record after the read
    const char* output = nullptr;  // written back; nullptr: the input again
    player_type before{};          // the record before the read
    bool cut = false;              // the datagram ends inside the body
};

// googletest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing test.
void PrintTo(const player_row& row, std::ostream* os) {
    *os << row.name << " [" << row.input << "]";
}

class PlayerInfo : public testing::TestWithParam<player_row> {};

TEST_P(PlayerInfo, ReadsIntoTheRecordAndWritesBack) {
    const player_row& row = GetParam();
    player_type p = row.before;
    auto bytes = from_hex(row.input);
    const size_t body_size = bytes.size();
    // With a byte behind the body, reading too far shows up as a position beyond body_size. A cut
    // row must not get it, because the reader would take 0xEE as the missing part of the body.
    if (!row.cut) bytes.push_back(next_message);
    read_cursor in(bytes);

    read_player_state(p, in);

    EXPECT_EQ(in.position, body_size);
    EXPECT_EQ(describe(p), describe(row.expected));
    EXPECT_TRUE(p == row.expected);
    // Written from the record after the read, so in a cut row the output also contains the old
    // values that the read left in place.
    EXPECT_EQ(player_info_of(p), row.output ? normalized(row.output) : normalized(row.input));
}

// A body is a 16-bit item mask, the items, a 32-bit stat mask and one 16-bit value per set stat
// bit, all little-endian. With both masks zero, six bytes remain.
const player_row player_rows[] = {
    {.name = "empty_update", .input = "00 00 00 00 00 00", .expected = {}},
    // Every item with a distinct payload, in wire order: move_time before move_flags, the weapon
    // items before blend and fov, 8-bit values above 0x7F stored unsigned.
    {.name = "every_item_in_wire_order",
     .input = "ff 7f 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17"
              " 18 19 fa 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31"
              " 00 00 00 00",
     .expected = player([](player_type& p) {
         // All fifteen item bits are set. Their payload is the 49 bytes 01 to 31 (hex), with fa
         // standing where 1a would be, and the four zero bytes after it are the stat mask.
         p.mask = 0x7FFF;
         p.move_type = 0x01;
         p.origin = {0x0302, 0x0504, 0x0706};
         p.velocity = {0x0908, 0x0B0A, 0x0D0C};
         p.move_time = 0x0E;
         p.move_flags = 0x0F;
         p.gravity = 0x1110;
         p.delta_angles = {0x1312, 0x1514, 0x1716};
         p.view_offset = {0x18, 0x19, 0xFA};
         p.view_angles = {0x1C1B, 0x1E1D, 0x201F};
         p.kick_angles = {0x21, 0x22, 0x23};
         p.gun_index = 0x24;
         p.gun_frame = 0x25;
         p.gun_offset = {0x26, 0x27, 0x28};
         p.gun_angles = {0x29, 0x2A, 0x2B};
         p.blend = {0x2C, 0x2D, 0x2E, 0x2F};
         p.fov = 0x30;
         p.render_flags = 0x31;
     })},
    {.name = "gun_index_blend_fov_order",
     .input = "00 1c 07 01 02 03 04 5a 00 00 00 00",
     .expected = player([](player_type& p) {
         // Wire order is not bit order: fov has bit 0x0800, below 0x1000, yet its byte 5a (90)
         // comes last, after the gun index and the four blend bytes.
         p.mask = 0x1C00;
         p.gun_index = 7;
         p.blend = {1, 2, 3, 4};
         p.fov = 90;
     })},
    {.name = "gun_frame_carries_seven_bytes",
     .input = "00 20 05 01 02 03 04 05 06 00 00 00 00",
     .expected = player([](player_type& p) {
         // The single bit 0x2000 brings the frame byte, three offset bytes and three angle bytes.
         // The offset and angles have no bits of their own.
         p.mask = 0x2000;
         p.gun_frame = 5;
         p.gun_offset = {1, 2, 3};
         p.gun_angles = {4, 5, 6};
     })},
    {.name = "spare_bit_8000_rides_along",
     .input = "01 80 03 00 00 00 00",
     .expected = player([](player_type& p) {
         // Bit 0x8000 has no payload: after the move type 03 the stat mask follows at once. It has
         // to stay in the stored mask, or the body written back would begin with 01 00.
         p.mask = 0x8001;
         p.move_type = 3;
     })},
    {.name = "stat_mask_5_carries_stats_0_and_2",
     .input = "00 00 05 00 00 00 34 12 78 56",
     .expected = player([](player_type& p) {
         // Mask 5 has bits 0 and 2 set, so the two values lie next to each other and go to
         // stats[0] and stats[2]. Stat 1 takes up no bytes.
         p.stat_mask = 5;
         p.stats[0] = 0x1234;
         p.stats[2] = 0x5678;
     })},
    {.name = "stats_0_and_31",
     .input = "00 00 01 00 00 80 01 00 ff ff",
     .expected = player([](player_type& p) {
         p.stat_mask = 0x80000001;
         p.stats[0] = 1;
         p.stats[31] = -1;
     })},
    {.name = "absent_items_and_stats_keep_values",
     .input = "01 00 04 01 00 00 00 09 00",
     .expected = player([](player_type& p) {
         // The masks are replaced, not merged: 0x0802 becomes 0x0001 and stat mask 7 becomes 1.
         // The values behind the cleared bits, such as fov 100 and stats 8 and 7, stay in the
         // record but are not written back.
         p.mask = 0x0001;
         p.move_type = 4;
         p.origin = {1, 2, 3};
         p.fov = 100;
         p.stat_mask = 1;
         p.stats = {9, 8, 7};
     }),
     .before = player([](player_type& p) {
         p.mask = 0x0802;
         p.move_type = 9;
         p.origin = {1, 2, 3};
         p.fov = 100;
         p.stat_mask = 7;
         p.stats = {6, 8, 7};
     })},
    {.name = "byte_item_keeps_the_high_byte",
     .input = "80 00 05 06 07 00 00 00 00",
     .expected = player([](player_type& p) {
         // Each byte replaces only the low half of a 16-bit field, so 0x1200 read with 05 becomes
         // 0x1205. Writing sends the low byte alone, which is why the output equals the input.
         p.mask = 0x0080;
         p.view_offset = {0x1205, 0x3406, 7};
     }),
     .before = player([](player_type& p) {
         p.view_offset = {0x1200, 0x3400, 0};
     })},
    {.name = "cut_in_origin_keeps_old_bytes",
     .input = "02 00 34",
     .expected = player([](player_type& p) {
         // The one byte present, 34, lands in the low half of origin[0] and turns 0x7777 into
         // 0x7734; the rest of the origin keeps its old value. Writing then produces all six
         // origin bytes, since the mask bit is set.
         p.mask = 0x0002;
         p.origin = {0x7734, 0x6666, 0x5555};
     }),
     .output = "02 00 34 77 66 66 55 55 00 00 00 00",
     .before = player([](player_type& p) {
         p.origin = {0x7777, 0x6666, 0x5555};
     }),
     .cut = true},
    {.name = "cut_in_stat_mask_keeps_old_bytes",
     .input = "00 00 05",
     .expected = player([](player_type& p) {
         // The item mask arrives whole and clears the old 0x0001. The lone byte 05 replaces only
         // the low byte of stat mask 0x00010000, giving 0x00010005, so the written body carries
         // the old stats 0, 2 and 16.
         p.stat_mask = 0x00010005;
         p.stats[0] = 1;
         p.stats[2] = 2;
         p.stats[16] = 3;
     }),
     .output = "00 00 05 00 01 00 01 00 02 00 03 00",
     .before = player([](player_type& p) {
         p.mask = 0x0001;
         p.stat_mask = 0x00010000;
         p.stats[0] = 1;
         p.stats[2] = 2;
         p.stats[16] = 3;
     }),
     .cut = true},
};

INSTANTIATE_TEST_SUITE_P(Table, PlayerInfo, testing::ValuesIn(player_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A spectator gets the field of view of its own userinfo.
struct fov_row {
    const char* name;
    // A std::string rather than a C string, so that a row can carry a NUL inside the value.
    std::string userinfo;
    int32_t fov;
};

void PrintTo(const fov_row& row, std::ostream* os) {
    *os << row.name;
}

class OwnFov : public testing::TestWithParam<fov_row> {};

TEST_P(OwnFov, IsTheLowByteOfTheUserinfoValue) {
    EXPECT_EQ(fov_of_userinfo(GetParam().userinfo), GetParam().fov);
}

// A missing or unreadable number gives 1, while a number whose low byte is 0 gives 90, so "wide"
// and "0" end differently. For 300 the low byte is 300 - 256 = 44. The s suffix keeps the final
// NUL in the string.
const fov_row fov_rows[] = {
    {"fov_110", "\\fov\\110\\name\\x", 110},
    {"no_fov_key_gives_1", "\\name\\x", 1},
    {"empty_userinfo_gives_1", "", 1},
    {"not_a_number_gives_1", "\\fov\\wide", 1},
    {"leading_blanks_skipped", "\\fov\\  95", 95},
    {"last_value_with_its_nul", "\\name\\x\\fov\\100\0"s, 100},
    {"low_byte_0_of_256_gives_90", "\\fov\\256", 90},
    {"zero_gives_90", "\\fov\\0", 90},
    {"only_the_low_byte_of_300", "\\fov\\300", 44},
};

INSTANTIATE_TEST_SUITE_P(Table, OwnFov, testing::ValuesIn(fov_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A complete frame's PlayerInfo: every item and every stat, whatever the stored masks say.
TEST(PlayerInfoWithMasks, WritesTheItemsAndStatsItIsGiven) {
    player_type p;
    // The stored masks differ from the arguments passed below, so a writer that used the record's
    // own masks would fail the comparison.
    p.mask = 0x0001;
    p.stat_mask = 5;
    p.move_type = 2;
    p.fov = 110;
    for (int i = 0; i < 32; ++i) p.stats[i] = static_cast<int16_t>(0x0100 + i);

    memory_stream out;
    write_player_state(p, player_fov | player_move_type, 0x80000001u, out);
    // Item mask 0x0801, move type 2, fov 6e (110), stat mask 0x80000001, then stat 0 as 0x0100 and
    // stat 31 as 0x011f.
    EXPECT_EQ(to_hex(out.bytes), normalized("01 08 02 6e 01 00 00 80 00 01 1f 01"));

    memory_stream all;
    write_player_state(p, player_all_items, all_stats, all);
    read_cursor in(all.bytes);
    player_type back;
    read_player_state(back, in);
    EXPECT_TRUE(at_end(in));
    EXPECT_EQ(back.mask, player_all_items);
    EXPECT_EQ(back.stat_mask, all_stats);
    EXPECT_EQ(back.stats, p.stats);
    EXPECT_EQ(back.fov, 110);
    // Item mask 2, all item payloads 49, stat mask 4, and 32 stats of two bytes each: 119 bytes.
    EXPECT_EQ(all.size(), 2u + 49u + 4u + 64u);
}

// The texts are shown as hex because they hold their terminating NUL, which would be hard to see
// in plain output.
std::string describe(const level_header& d) {
    std::ostringstream o;
    o << "version=" << d.version << " level_key=" << d.level_key << " entity=" << d.entity
      << " is_demo=" << +d.is_demo << " game_dir=" << to_hex(test::bytes_of(d.game_dir))
      << " map_name=" << to_hex(test::bytes_of(d.map_name));
    return o.str();
}

// One Server Data body read into the slot and written back from it.
struct server_data_row {
    const char* name;
    const char* input;
    level_header expected;
    const char* output = nullptr;  // nullptr: the input again
    level_header before{};
    bool cut = false;
};

void PrintTo(const server_data_row& row, std::ostream* os) {
    *os << row.name << " [" << row.input << "]";
}

class ServerData : public testing::TestWithParam<server_data_row> {};

// The strings keep their NUL as part of the value and are written as they stand. A text cut before
// its NUL is therefore written back without one.
TEST_P(ServerData, ReadsIntoTheSlotAndWritesBackWithItsNuls) {
    const server_data_row& row = GetParam();
    level_header data = row.before;
    auto bytes = from_hex(row.input);
    const size_t body_size = bytes.size();
    if (!row.cut) bytes.push_back(next_message);
    read_cursor in(bytes);

    read_server_data(data, in);

    EXPECT_EQ(in.position, body_size);
    EXPECT_EQ(describe(data), describe(row.expected));
    EXPECT_TRUE(data == row.expected);
    memory_stream out;
    write_server_data(data, out);
    EXPECT_EQ(to_hex(out.bytes), row.output ? normalized(row.output) : normalized(row.input));
}

// Wire order is version, level_key, is_demo, game_dir, entity, map_name, which differs from the
// order of the initializers. When the input ends early, numbers and texts behave differently: in
// the last row entity keeps its old 7, but map_name becomes a lone NUL instead of keeping "old",
// so 07 00 00 is added on writing. In "cut_in_map_name" the text is "q2" without a NUL, and the
// output equals the input.
const server_data_row server_data_rows[] = {
    {.name = "baseq2_q2dm1",
     .input = "22 00 00 00 78 56 34 12 00 62 61 73 65 71 32 00 05 00 71 32 64 6d 31 00",
     .expected = {.version = 34,
                  .level_key = 0x12345678,
                  .entity = 5,
                  .is_demo = 0,
                  .game_dir = "baseq2\0"s,
                  .map_name = "q2dm1\0"s}},
    {.name = "empty_texts_demo_negative_numbers",
     .input = "ff ff ff ff 00 00 00 80 01 00 ff ff 00",
     .expected = {.version = -1,
                  .level_key = INT32_MIN,
                  .entity = -1,
                  .is_demo = 1,
                  .game_dir = "\0"s,
                  .map_name = "\0"s},
     .before = {.version = 3,
                .level_key = 4,
                .entity = 5,
                .is_demo = 0,
                .game_dir = "old\0"s,
                .map_name = "old\0"s}},
    {.name = "cut_in_map_name",
     .input = "22 00 00 00 01 00 00 00 00 63 74 66 00 01 00 71 32",
     .expected = {.version = 34,
                  .level_key = 1,
                  .entity = 1,
                  .is_demo = 0,
                  .game_dir = "ctf\0"s,
                  .map_name = "q2"},
     .cut = true},
    {.name = "cut_after_game_dir",
     .input = "22 00 00 00 01 00 00 00 00 63 74 66 00",
     .expected = {.version = 34,
                  .level_key = 1,
                  .entity = 7,
                  .is_demo = 0,
                  .game_dir = "ctf\0"s,
                  .map_name = "\0"s},
     .output = "22 00 00 00 01 00 00 00 00 63 74 66 00 07 00 00",
     .before = {.version = 3,
                .level_key = 4,
                .entity = 7,
                .is_demo = 1,
                .game_dir = "old\0"s,
                .map_name = "old\0"s},
     .cut = true},
};

INSTANTIATE_TEST_SUITE_P(Table, ServerData, testing::ValuesIn(server_data_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
