// Entity deltas: reading their fields as a game client takes them, passing them on byte for byte,
// the list's end marker, and writing them with the mask that came or the one a game server
// chooses for a frame without delta.
#include "codec/entity_delta.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "codec/wire.hpp"
#include "support/hex.hpp"

namespace varrow {
namespace {

using test::from_hex;
using test::to_hex;

// Marks the end of a complete input: the reader must leave it unread.
constexpr uint8_t next_message = 0xEE;

std::string normalized(const char* hex) {
    return to_hex(from_hex(hex));
}

std::string written(const entity_type& e, bool use_first_mask) {
    memory_stream out;
    write_entity_delta(out, e, use_first_mask);
    return to_hex(out.bytes);
}

std::string describe(const std::array<int16_t, 3>& v) {
    std::ostringstream o;
    o << std::hex << static_cast<uint16_t>(v[0]) << ',' << static_cast<uint16_t>(v[1]) << ','
      << static_cast<uint16_t>(v[2]);
    return o.str();
}

// Every field, so a failed comparison shows which one differs.
std::string describe(const entity_type& e) {
    std::ostringstream o;
    o << std::hex << "in_use=" << e.in_use << " first_mask=" << e.first_mask << " mask=" << e.mask
      << " entity=" << e.entity << " models=" << e.modelindex << ',' << e.modelindex2 << ','
      << e.modelindex3 << ',' << e.modelindex4 << " frame=" << e.frame << " skin=" << e.skin
      << " effects=" << e.effects << " renderfx=" << e.renderfx << " solid=" << e.solid
      << " sound=" << e.sound << " event=" << e.event << " origin=" << describe(e.origin)
      << " angles=" << describe(e.angles) << " old_origin=" << describe(e.old_origin);
    return o.str();
}

template <class F>
entity_type state(F&& fill) {
    entity_type e;
    fill(e);
    return e;
}

// One delta read over an entity's earlier state, as a client reads it, and passed on.
struct delta_row {
    const char* name;
    const char* input;
    uint32_t mask;
    uint32_t number;
    entity_type before;
    entity_type expected;             // `before` with the delta's fields in it
    const char* passed = nullptr;     // what pass_entity_delta writes; nullptr: the input again
    bool cut = false;                 // the datagram ends inside the delta
    const char* rewritten = nullptr;  // written back from the state; nullptr: the input again
};

void PrintTo(const delta_row& row, std::ostream* os) {
    *os << row.name << " [" << row.input << "]";
}

class EntityDelta : public testing::TestWithParam<delta_row> {};

TEST_P(EntityDelta, ReadsWholeValuesAndPassesTheBytesOn) {
    const delta_row& row = GetParam();
    auto bytes = from_hex(row.input);
    const size_t delta_size = bytes.size();
    if (!row.cut) bytes.push_back(next_message);

    read_cursor in(bytes);
    const entity_header h = read_entity_header(in);
    entity_type got = row.before;
    read_entity_fields(in, h.mask, got);
    EXPECT_EQ(h.mask, row.mask);
    EXPECT_EQ(h.number, row.number);
    EXPECT_EQ(in.position, delta_size);
    EXPECT_EQ(describe(got), describe(row.expected));

    read_cursor again(bytes);
    memory_stream out;
    const entity_header passed = pass_entity_delta(again, out, false);
    EXPECT_EQ(passed.mask, row.mask);
    EXPECT_EQ(again.position, delta_size);
    EXPECT_EQ(to_hex(out.bytes), row.passed ? normalized(row.passed) : normalized(row.input));

    if (row.cut) return;
    // Written back with the mask it came with, the delta is the bytes that came.
    got.in_use = true;
    got.entity = h.number;
    got.mask = h.mask;
    EXPECT_EQ(written(got, false), normalized(row.rewritten ? row.rewritten : row.input));
}

const entity_type earlier = state([](entity_type& e) {
    e.modelindex = 9;
    e.frame = 0x1234;
    e.skin = 0x0305;
    e.effects = 0xAABBCCDD;
    e.renderfx = 6;
    e.solid = 7;
    e.sound = 8;
    e.event = 9;
    e.origin = {7, 7, 7};
    e.angles = {8, 8, 8};
    e.old_origin = {9, 9, 9};
});

template <class F>
entity_type earlier_with(F&& change) {
    entity_type e = earlier;
    change(e);
    return e;
}

const delta_row delta_rows[] = {
    {.name = "model_and_two_origin_fields",
     .input = "83 08 05 0a 34 12 78 56",
     .mask = 0x883,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) {
         e.modelindex = 10;
         e.origin = {0x1234, 0x5678, 7};
         e.event = 0;  // no event bit: no event
     })},
    {.name = "two_byte_number_below_256_and_no_fields",
     .input = "80 01 05 00",
     .mask = 0x180,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) { e.event = 0; })},
    // A one-byte frame after a two-byte one is the new frame, not its low byte.
    {.name = "short_frame_replaces_a_long_one",
     .input = "10 05 2a",
     .mask = 0x10,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) {
         e.frame = 0x2a;
         e.event = 0;
     })},
    {.name = "both_frame_forms_the_long_one_lands_on_top",
     .input = "90 80 02 05 aa 34 12",
     .mask = 0x28090,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) {
         e.frame = 0x1234;
         e.event = 0;
     }),
     .rewritten = "90 80 02 05 34 34 12"},
    {.name = "four_byte_skin_whole",
     .input = "80 80 81 02 05 05 12 00 00",
     .mask = 0x2818080,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) {
         e.skin = 0x1205;
         e.event = 0;
     })},
    // A two-byte value is a signed short to a client.
    {.name = "two_byte_effects_are_signed",
     .input = "80 80 08 05 00 90",
     .mask = 0x88080,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) {
         e.effects = 0xFFFF9000u;
         e.event = 0;
     })},
    {.name = "event_sound_solid_and_old_origin",
     .input = "a0 80 80 0d 05 01 00 02 00 03 00 21 07 44 00",
     .mask = 0xD8080A0,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) {
         e.old_origin = {1, 2, 3};
         e.sound = 0x21;
         e.event = 7;
         e.solid = 0x44;
     })},
    {.name = "spare_bit_stays_in_the_mask",
     .input = "80 20 05",
     .mask = 0x2080,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) { e.event = 0; })},
    // What the datagram lacks keeps the earlier value, and goes on as zero bytes.
    {.name = "cut_inside_a_field",
     .input = "03 05 34 12 78",
     .mask = 0x3,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) {
         e.origin[0] = 0x1234;
         e.event = 0;
     }),
     .passed = "03 05 34 12 78 00",
     .cut = true},
    {.name = "cut_in_two_byte_number",
     .input = "80 01 05",
     .mask = 0x180,
     .number = 5,
     .before = earlier,
     .expected = earlier_with([](entity_type& e) { e.event = 0; }),
     .passed = "80 01 05 00",
     .cut = true},
};

INSTANTIATE_TEST_SUITE_P(Table, EntityDelta, testing::ValuesIn(delta_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole "Packet Entities" body passed through as the walk does, until the end marker.
struct list_row {
    const char* name;
    const char* input;
    const char* output;
    size_t consumed;
    bool cut = false;
};

void PrintTo(const list_row& row, std::ostream* os) {
    *os << row.name << " [" << row.input << "]";
}

class EntityList : public testing::TestWithParam<list_row> {};

TEST_P(EntityList, EndsAtTheMarker) {
    const list_row& row = GetParam();
    auto bytes = from_hex(row.input);
    if (!row.cut) bytes.push_back(next_message);
    read_cursor in(bytes);
    memory_stream out;

    int deltas = 0;
    while (pass_entity_delta(in, out, false).number != 0) {
        ASSERT_LT(++deltas, 8) << "the list never ended";
    }

    EXPECT_EQ(in.position, row.consumed);
    EXPECT_EQ(to_hex(out.bytes), normalized(row.output));
}

const list_row list_rows[] = {
    {.name = "end_marker_only", .input = "00 00", .output = "00 00", .consumed = 2},
    {.name = "two_deltas_then_end_marker",
     .input = "03 05 34 12 78 56 80 01 05 01 00 00",
     .output = "03 05 34 12 78 56 80 01 05 01 00 00",
     .consumed = 12},
    // Number 0 ends the list whatever the mask names: nothing after it is read.
    {.name = "end_marker_with_field_bits", .input = "03 00", .output = "00 00", .consumed = 2},
    {.name = "end_marker_with_two_byte_number",
     .input = "80 01 00 00",
     .output = "00 00",
     .consumed = 4},
    {.name = "cut_before_the_end_marker",
     .input = "03 05 34 12 78 56",
     .output = "03 05 34 12 78 56 00 00",
     .consumed = 6,
     .cut = true},
    {.name = "number_beyond_the_tables_passes",
     .input = "83 09 00 04 0a 34 12 78 56 00 00",
     .output = "83 09 00 04 0a 34 12 78 56 00 00",
     .consumed = 11},
};

INSTANTIATE_TEST_SUITE_P(Table, EntityList, testing::ValuesIn(list_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityBaseline, NumberZeroIsAnEntityNotAnEndMarker) {
    const std::vector<uint8_t> bytes = from_hex("01 00 34 12");
    read_cursor in(bytes);
    memory_stream out;
    const entity_header h = pass_entity_delta(in, out, true);
    EXPECT_EQ(h.number, 0u);
    EXPECT_EQ(in.position, 4u);
    EXPECT_EQ(to_hex(out.bytes), "01 00 34 12");
}

// The mask of an entity in a frame without delta, against its baseline, as a game server
// chooses it: widths by value, the header even when nothing differs, old_origin forced.
struct mask_row {
    const char* name;
    entity_type from;
    entity_type to;
    bool new_entity;
    const char* written;
};

void PrintTo(const mask_row& row, std::ostream* os) {
    *os << row.name;
}

class EntityDeltaMask : public testing::TestWithParam<mask_row> {};

TEST_P(EntityDeltaMask, ChoosesTheFieldsAndWidthsByValue) {
    const mask_row& row = GetParam();
    entity_type e = row.to;
    e.in_use = true;
    e.mask = entity_delta_mask(row.from, row.to, row.new_entity);
    EXPECT_EQ(written(e, false), normalized(row.written));

    // A client reading it over the baseline gets the state back.
    const std::vector<uint8_t> written = from_hex(row.written);
    read_cursor in(written);
    const entity_header h = read_entity_header(in);
    entity_type back = row.from;
    if (!(h.mask & entity_old_origin)) back.old_origin = row.to.old_origin;
    read_entity_fields(in, h.mask, back);
    back.entity = h.number;
    EXPECT_EQ(describe(back), describe(row.to));
    EXPECT_TRUE(at_end(in));
}

entity_type numbered(uint32_t n, void (*fill)(entity_type&) = nullptr) {
    entity_type e;
    e.entity = n;
    if (fill) fill(e);
    return e;
}

const mask_row mask_rows[] = {
    {"nothing_differs_old_origin_forced", numbered(7), numbered(7), true,
     "80 80 80 01 07 00 00 00 00 00 00"},
    {"nothing_differs_in_a_delta_writes_the_bare_header", numbered(7), numbered(7), false, "00 07"},
    {"number_above_255", numbered(300), numbered(300, [](entity_type& e) { e.origin[0] = 5; }),
     false, "81 01 2c 01 05 00"},
    {"widths_by_value", numbered(3),
     numbered(3,
              [](entity_type& e) {
                  e.frame = 300;
                  e.skin = 0x12345;
                  e.effects = 0x9000;
                  e.renderfx = 0x20;
              }),
     false, "80 d0 8b 02 03 2c 01 45 23 01 00 00 90 00 00 20"},
    {"small_values_one_byte", numbered(3),
     numbered(3,
              [](entity_type& e) {
                  e.frame = 7;
                  e.skin = 2;
                  e.effects = 0x10;
                  e.modelindex = 4;
              }),
     false, "90 c8 01 03 04 07 02 10"},
    {"event_and_beam", numbered(3),
     numbered(3,
              [](entity_type& e) {
                  e.event = 2;
                  e.renderfx = 0x80;
                  e.old_origin = {1, 2, 3};
              }),
     false, "a0 90 80 01 03 80 01 00 02 00 03 00 02"},
};

INSTANTIATE_TEST_SUITE_P(Table, EntityDeltaMask, testing::ValuesIn(mask_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityWrite, RecordNotInUseWritesTheEndMarker) {
    memory_stream out;
    entity_type unused = numbered(5, [](entity_type& e) { e.origin = {1, 2, 0}; });
    unused.mask = 0x3;

    EXPECT_FALSE(write_entity_delta(out, unused, false));
    EXPECT_FALSE(write_entity_delta(out, unused, true));
    EXPECT_EQ(to_hex(out.bytes), "00 00 00 00");
    entity_type zero;
    zero.in_use = true;
    zero.mask = 0x180;
    memory_stream more;
    EXPECT_TRUE(write_entity_delta(more, zero, false));
    EXPECT_EQ(to_hex(more.bytes), "80 01 00 00") << "an entity in use is written, even number 0";
}

// Every field at its widest, a two-byte number and all four mask bytes: the most a delta takes,
// which the writer's buffer must hold, and it reads back whole.
TEST(EntityWrite, TheWidestDeltaReadsBackWhole) {
    const uint32_t every_field = with_continuation_bits(0x0FFFFFFFu & ~entity_remove & ~0x2000u);
    entity_type e = numbered(300, [](entity_type& r) {
        r.modelindex = 1;
        r.modelindex2 = 2;
        r.modelindex3 = 3;
        r.modelindex4 = 4;
        r.frame = 0x0506;
        r.skin = 0x0708090A;
        r.effects = 0x0B0C0D0E;
        r.renderfx = 0x0F101112;
        r.origin = {0x1314, 0x1516, 0x1718};
        r.angles = {0x19, 0x1A, 0x1B};
        r.old_origin = {0x1C1D, 0x1E1F, 0x2021};
        r.sound = 0x22;
        r.event = 0x23;
        r.solid = 0x2425;
    });
    memory_stream out;
    write_entity_delta_with_mask(out, e, every_field);
    EXPECT_EQ(out.size(), max_entity_delta_bytes);
    read_cursor in(out.bytes);
    const entity_header h = read_entity_header(in);
    EXPECT_EQ(h.mask, every_field);
    EXPECT_EQ(h.number, 300u);
    entity_type back;
    read_entity_fields(in, h.mask, back);
    EXPECT_TRUE(at_end(in));
    back.in_use = e.in_use;
    back.entity = e.entity;
    back.mask = e.mask;
    back.first_mask = e.first_mask;
    EXPECT_EQ(back, e);
}

TEST(EntityWrite, ClearEntityZeroesEveryField) {
    entity_type e = earlier;
    e.in_use = true;
    clear_entity(e);
    EXPECT_EQ(describe(e), describe(entity_type{}));
    EXPECT_TRUE(e == entity_type{});
}

}  // namespace
}  // namespace varrow
