// Entity deltas: reading into a slot's tables, the list end marker, baselines, entity numbers
// beyond the tables, and writing back with either mask.
#include "codec/entity_delta.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "support/hex.hpp"

namespace varrow {
namespace {

using test::from_hex;
using test::to_hex;

// Marks the end of a complete input: the reader must leave it unread.
constexpr uint8_t next_message = 0xEE;

std::unique_ptr<Tclient> fresh_slot() {
    return std::make_unique<Tclient>();
}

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
      << " entity=" << e.entity << " remove=" << e.remove << " models=" << e.modelindex << ','
      << e.modelindex2 << ',' << e.modelindex3 << ',' << e.modelindex4 << " frame=" << e.frame
      << " skin=" << e.skin << " vwep=" << e.vwep << " effects=" << e.effects
      << " renderfx=" << e.renderfx << " solid=" << e.solid << " sound=" << e.sound
      << " event=" << e.event << " origin=" << describe(e.origin)
      << " angles=" << describe(e.angles) << " old_origin=" << describe(e.old_origin);
    return o.str();
}

// A record of an entity that has been seen before and is neither cleared nor in a known state.
entity_type stale_record() {
    return entity_type{.in_use = false,
                       .first_mask = 0xFFFF,
                       .mask = 0x1234,
                       .entity = 5,
                       .remove = 1,
                       .modelindex = 9,
                       .modelindex2 = 9,
                       .modelindex3 = 9,
                       .modelindex4 = 9,
                       .frame = 0x77,
                       .skin = 3,
                       .vwep = 4,
                       .effects = 5,
                       .renderfx = 6,
                       .solid = 7,
                       .sound = 8,
                       .event = 9,
                       .origin = {7, 7, 7},
                       .angles = {8, 8, 8},
                       .old_origin = {9, 9, 9}};
}

// One delta of a "Packet Entities" list applied to the entity's record.
struct delta_row {
    const char* name;
    const char* input;
    entity_type expected;                // the record after the read
    const char* output = nullptr;        // written with `mask`; nullptr: the input again
    const char* output_first = nullptr;  // written with `first_mask`; nullptr: as `output`
    entity_type before{};                // the entity's record before the read
    bool cut = false;                    // the datagram ends inside the delta
};

void PrintTo(const delta_row& row, std::ostream* os) {
    *os << row.name << " [" << row.input << "]";
}

class EntityDelta : public testing::TestWithParam<delta_row> {};

TEST_P(EntityDelta, ReadsIntoTheRecordAndWritesBack) {
    const delta_row& row = GetParam();
    auto slot = fresh_slot();
    const uint32_t number = row.expected.entity;
    slot->entities[number] = row.before;
    auto bytes = from_hex(row.input);
    const size_t delta_size = bytes.size();
    if (!row.cut) bytes.push_back(next_message);
    memory_stream in(bytes);

    const entity_type got = read_entity_delta(*slot, in, false);

    EXPECT_EQ(in.position, delta_size);
    EXPECT_EQ(describe(got), describe(row.expected));
    EXPECT_EQ(describe(slot->entities[number]), describe(row.expected));
    EXPECT_EQ(describe(slot->baselines[number]), describe(entity_type{}))
        << "a list entry is no baseline";
    const std::string output = row.output ? normalized(row.output) : normalized(row.input);
    EXPECT_EQ(written(got, false), output);
    EXPECT_EQ(written(got, true), row.output_first ? normalized(row.output_first) : output);
}

// Fields are named by position in the record; a template keeps the rows short.
entity_type seen(uint32_t mask, uint32_t number) {
    return entity_type{.in_use = true, .first_mask = mask, .mask = mask, .entity = number};
}
template <class F>
entity_type seen(uint32_t mask, uint32_t number, F&& fill) {
    entity_type e = seen(mask, number);
    fill(e);
    return e;
}

const delta_row delta_rows[] = {
    {.name = "origin0_origin1",
     .input = "03 05 34 12 78 56",
     .expected = seen(0x3, 5,
                      [](auto& e) {
                          e.origin = {0x1234, 0x5678, 0};
                      })},
    {.name = "number_261_without_fields", .input = "80 01 05 01", .expected = seen(0x180, 261)},
    {.name = "two_byte_number_below_256",
     .input = "81 01 07 00 34 12",
     .expected = seen(0x181, 7, [](auto& e) { e.origin[0] = 0x1234; })},
    {.name = "all_four_mask_bytes_with_zeros",
     .input = "80 80 80 00 09",
     .expected = seen(0x808080, 9)},
    {.name = "spare_bits_2000_and_28_to_31",
     .input = "81 a0 80 f0 09 34 12",
     .expected = seen(0xF080A081, 9, [](auto& e) { e.origin[0] = 0x1234; })},
    {.name = "four_model_indices",
     .input = "80 88 70 0c 01 02 03 04",
     .expected = seen(0x708880, 12,
                      [](auto& e) {
                          e.modelindex = 1;
                          e.modelindex2 = 2;
                          e.modelindex3 = 3;
                          e.modelindex4 = 4;
                      })},
    {.name = "frame_short",
     .input = "10 05 07",
     .expected = seen(0x10, 5, [](auto& e) { e.frame = 7; })},
    {.name = "frame_long",
     .input = "80 80 02 05 34 12",
     .expected = seen(0x28080, 5, [](auto& e) { e.frame = 0x1234; })},
    // The long form lands on the short one; the short payload goes out as the low byte.
    {.name = "both_frame_bits",
     .input = "90 80 02 05 11 34 12",
     .expected = seen(0x28090, 5, [](auto& e) { e.frame = 0x1234; }),
     .output = "90 80 02 05 34 34 12"},
    {.name = "skin_1_byte",
     .input = "80 80 01 05 07",
     .expected = seen(0x18080, 5, [](auto& e) { e.skin = 7; })},
    {.name = "skin_2_bytes_carry_vwep",
     .input = "80 80 80 02 05 07 12",
     .expected = seen(0x2808080, 5,
                      [](auto& e) {
                          e.skin = 7;
                          e.vwep = 0x12;
                      })},
    {.name = "skin_4_bytes_05_12_00_00",
     .input = "80 80 81 02 05 05 12 00 00",
     .expected = seen(0x2818080, 5,
                      [](auto& e) {
                          e.skin = 5;
                          e.vwep = 18;
                      })},
    {.name = "effects_1_byte",
     .input = "80 40 05 ab",
     .expected = seen(0x4080, 5, [](auto& e) { e.effects = 0xAB; })},
    {.name = "effects_2_bytes",
     .input = "80 80 08 05 cd ab",
     .expected = seen(0x88080, 5, [](auto& e) { e.effects = 0xABCD; })},
    {.name = "effects_4_bytes_small_value",
     .input = "80 c0 08 05 01 00 00 00",
     .expected = seen(0x8C080, 5, [](auto& e) { e.effects = 1; })},
    {.name = "renderfx_1_byte",
     .input = "80 10 05 ab",
     .expected = seen(0x1080, 5, [](auto& e) { e.renderfx = 0xAB; })},
    {.name = "renderfx_2_bytes",
     .input = "80 80 04 05 cd ab",
     .expected = seen(0x48080, 5, [](auto& e) { e.renderfx = 0xABCD; })},
    {.name = "remove_with_fields_stays_in_use",
     .input = "41 05 34 12",
     .expected = seen(0x41, 5,
                      [](auto& e) {
                          e.remove = 1;
                          e.origin[0] = 0x1234;
                      })},
    // Every field with a distinct payload, in wire order; 4-byte skin, effects and renderfx with
    // all their bytes in use, angles above 0x7F stored unsigned, a negative origin.
    {.name = "every_field_in_wire_order",
     .input = "bf df ff 0f 23 01"
              " 01 02 03 04 06 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13"
              " 14 95 16 17 18 19 fa fb fc 1d 1e 1f 20 21 22 23 24 25 26",
     .expected = seen(0x0FFFDFBF, 0x123,
                      [](auto& e) {
                          e.modelindex = 1;
                          e.modelindex2 = 2;
                          e.modelindex3 = 3;
                          e.modelindex4 = 4;
                          e.frame = 0x0706;
                          e.skin = 8;
                          e.vwep = 0x0B0A09;
                          e.effects = 0x0F0E0D0C;
                          e.renderfx = 0x13121110;
                          e.origin = {static_cast<int16_t>(0x9514), 0x1716, 0x1918};
                          e.angles = {0xFA, 0xFB, 0xFC};
                          e.old_origin = {0x1E1D, 0x201F, 0x2221};
                          e.sound = 0x23;
                          e.event = 0x24;
                          e.solid = 0x2625;
                      })},
    // The first update after a reset starts from a cleared record and fixes first_mask.
    {.name = "first_update_clears_the_record",
     .input = "83 08 05 0a 34 12 78 56",
     .expected = seen(0x883, 5,
                      [](auto& e) {
                          e.modelindex = 10;
                          e.origin = {0x1234, 0x5678, 0};
                      }),
     .before = stale_record()},
    // A later update keeps first_mask, so the baseline form still names its own fields, now
    // with their current values.
    {.name = "later_update_keeps_first_mask",
     .input = "01 05 cd ab",
     .expected = seen(0x1, 5,
                      [](auto& e) {
                          e.first_mask = 0x883;
                          e.modelindex = 10;
                          e.origin = {static_cast<int16_t>(0xABCD), 0x5678, 0};
                      }),
     .output_first = "83 08 05 0a cd ab 78 56",
     .before = seen(0x883, 5,
                    [](auto& e) {
                        e.modelindex = 10;
                        e.origin = {0x1234, 0x5678, 0};
                    })},
    {.name = "short_frame_keeps_the_high_byte",
     .input = "10 05 56",
     .expected = seen(0x10, 5,
                      [](auto& e) {
                          e.first_mask = 0x28080;
                          e.frame = 0x1256;
                      }),
     .output_first = "80 80 02 05 56 12",
     .before = seen(0x28080, 5, [](auto& e) { e.frame = 0x1234; })},
    // Event, vwep and remove describe one update only; every other absent field keeps its value.
    {.name = "plain_update_resets_event_vwep_remove",
     .input = "01 05 34 12",
     .expected = seen(0x1, 5,
                      [](auto& e) {
                          e.first_mask = 0x28188A0;
                          e.modelindex = 3;
                          e.skin = 5;
                          e.origin[0] = 0x1234;
                      }),
     .output_first = "a0 88 81 02 05 03 05 00 00 00 00",
     .before = seen(0x41, 5,
                    [](auto& e) {
                        e.first_mask = 0x28188A0;
                        e.remove = 1;
                        e.modelindex = 3;
                        e.skin = 5;
                        e.vwep = 18;
                        e.event = 7;
                    })},
    {.name = "cut_in_origin_keeps_old_bytes",
     .input = "03 05 34",
     .expected = seen(0x3, 5,
                      [](auto& e) {
                          e.origin = {0x7734, 0x6666, 0};
                      }),
     .output = "03 05 34 77 66 66",
     .before = seen(0x3, 5,
                    [](auto& e) {
                        e.origin = {0x7777, 0x6666, 0};
                    }),
     .cut = true},
    {.name = "cut_in_4_byte_effects_keeps_old_bytes",
     .input = "80 c0 08 05 11 22",
     .expected = seen(0x8C080, 5, [](auto& e) { e.effects = 0xAABB2211; }),
     .output = "80 c0 08 05 11 22 bb aa",
     .before = seen(0x8C080, 5, [](auto& e) { e.effects = 0xAABBCCDD; }),
     .cut = true},
    {.name = "cut_in_two_byte_number",
     .input = "80 01 05",
     .expected = seen(0x180, 5),
     .output = "80 01 05 00",
     .cut = true},
};

INSTANTIATE_TEST_SUITE_P(Table, EntityDelta, testing::ValuesIn(delta_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole "Packet Entities" body passed through as the relay does: read and write until the
// writer reports the end.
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

TEST_P(EntityList, EndsAtTheMarkerWithoutTouchingEntityZero) {
    const list_row& row = GetParam();
    auto slot = fresh_slot();
    const entity_type zero = seen(0x3, 0, [](auto& e) { e.origin = {1, 2, 3}; });
    slot->entities[0] = zero;
    auto bytes = from_hex(row.input);
    if (!row.cut) bytes.push_back(next_message);
    memory_stream in(bytes);
    memory_stream out;

    int deltas = 0;
    while (write_entity_delta(out, read_entity_delta(*slot, in, false), false)) {
        ASSERT_LT(++deltas, 8) << "the list never ended";
    }

    EXPECT_EQ(in.position, row.consumed);
    EXPECT_EQ(to_hex(out.bytes), normalized(row.output));
    EXPECT_EQ(describe(slot->entities[0]), describe(zero));
    EXPECT_EQ(describe(slot->baselines[0]), describe(entity_type{}));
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
};

INSTANTIATE_TEST_SUITE_P(Table, EntityList, testing::ValuesIn(list_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityBaseline, IsCopiedToBaselinesAndOnlyListUpdatesFollow) {
    auto slot = fresh_slot();
    const char* baseline = "83 08 05 0a 34 12 78 56";
    memory_stream in(from_hex(baseline));

    const entity_type got = read_entity_delta(*slot, in, true);

    const entity_type expected = seen(0x883, 5, [](auto& e) {
        e.modelindex = 10;
        e.origin = {0x1234, 0x5678, 0};
    });
    EXPECT_EQ(in.position, 8u);
    EXPECT_EQ(describe(got), describe(expected));
    EXPECT_EQ(describe(slot->entities[5]), describe(expected));
    EXPECT_EQ(describe(slot->baselines[5]), describe(expected));
    EXPECT_EQ(written(got, true), normalized(baseline));

    memory_stream update(from_hex("01 05 cd ab"));
    read_entity_delta(*slot, update, false);

    EXPECT_EQ(slot->entities[5].origin[0], static_cast<int16_t>(0xABCD));
    EXPECT_EQ(describe(slot->baselines[5]), describe(expected));
    EXPECT_EQ(written(slot->baselines[5], true), normalized(baseline));
    EXPECT_EQ(written(slot->entities[5], true), "83 08 05 0a cd ab 78 56");
}

TEST(EntityBaseline, NumberZeroIsAnEntityNotAnEndMarker) {
    auto slot = fresh_slot();
    memory_stream in(from_hex("01 00 34 12"));

    const entity_type got = read_entity_delta(*slot, in, true);

    EXPECT_EQ(in.position, 4u);
    EXPECT_TRUE(slot->baselines[0].in_use);
    EXPECT_EQ(slot->baselines[0].origin[0], 0x1234);
    EXPECT_EQ(written(got, true), "01 00 34 12");
}

// Numbers the tables cannot hold pass through from a scratch record; the tables stay as they were.
struct beyond_row {
    const char* name;
    const char* input;
    bool as_baseline;
    entity_type expected;
};

void PrintTo(const beyond_row& row, std::ostream* os) {
    *os << row.name << " [" << row.input << "]";
}

class EntityBeyondTable : public testing::TestWithParam<beyond_row> {};

TEST_P(EntityBeyondTable, PassesThroughAndLeavesTheTablesAlone) {
    const beyond_row& row = GetParam();
    auto slot = fresh_slot();
    for (uint32_t i = 0; i < entity_count; ++i) {
        slot->entities[i] = seen(0x800, i, [&](auto& e) { e.modelindex = i & 0xFF; });
        slot->baselines[i] = slot->entities[i];
    }
    const auto entities_before = std::make_unique<decltype(slot->entities)>(slot->entities);
    const auto baselines_before = std::make_unique<decltype(slot->baselines)>(slot->baselines);
    auto bytes = from_hex(row.input);
    bytes.push_back(next_message);
    memory_stream in(bytes);

    const entity_type got = read_entity_delta(*slot, in, row.as_baseline);

    EXPECT_EQ(in.position, bytes.size() - 1);
    EXPECT_EQ(describe(got), describe(row.expected));
    EXPECT_TRUE(slot->entities == *entities_before);
    EXPECT_TRUE(slot->baselines == *baselines_before);
    EXPECT_EQ(written(got, false), normalized(row.input));
    EXPECT_EQ(written(got, true), normalized(row.input));
}

const beyond_row beyond_rows[] = {
    {.name = "list_number_1024",
     .input = "83 09 00 04 0a 34 12 78 56",
     .as_baseline = false,
     .expected = seen(0x983, 1024,
                      [](auto& e) {
                          e.modelindex = 10;
                          e.origin = {0x1234, 0x5678, 0};
                      })},
    {.name = "baseline_number_65535",
     .input = "a0 81 81 02 ff ff 05 12 00 00 07",
     .as_baseline = true,
     .expected = seen(0x28181A0, 0xFFFF,
                      [](auto& e) {
                          e.skin = 5;
                          e.vwep = 0x12;
                          e.event = 7;
                      })},
};

INSTANTIATE_TEST_SUITE_P(Table, EntityBeyondTable, testing::ValuesIn(beyond_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityBeyondTable, EachDeltaStartsFromAClearedScratchRecord) {
    auto slot = fresh_slot();
    memory_stream in(from_hex("a0 81 81 02 ff ff 05 12 00 00 07  81 01 00 04 34 12"));

    read_entity_delta(*slot, in, false);
    const entity_type second = read_entity_delta(*slot, in, false);

    EXPECT_EQ(describe(second), describe(seen(0x181, 1024, [](auto& e) { e.origin[0] = 0x1234; })));
}

TEST(EntityWrite, RecordNotInUseWritesTheEndMarker) {
    memory_stream out;
    entity_type unused = seen(0x3, 5, [](auto& e) { e.origin = {1, 2, 0}; });
    unused.in_use = false;

    EXPECT_FALSE(write_entity_delta(out, unused, false));
    EXPECT_FALSE(write_entity_delta(out, unused, true));
    EXPECT_EQ(to_hex(out.bytes), "00 00 00 00");
    memory_stream more;
    EXPECT_TRUE(write_entity_delta(more, seen(0x180, 0), false));
    EXPECT_EQ(to_hex(more.bytes), "80 01 00 00") << "an entity in use is written, even number 0";
}

TEST(EntityWrite, ClearEntityZeroesEveryField) {
    entity_type e = stale_record();
    e.in_use = true;
    clear_entity(e);
    EXPECT_EQ(describe(e), describe(entity_type{}));
    EXPECT_TRUE(e == entity_type{});
}

}  // namespace
}  // namespace varrow
