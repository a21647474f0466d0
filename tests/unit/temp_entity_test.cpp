// Tables for the Temp Entity, Sound and client move bodies: what each reader takes, the fields it
// leaves, and the bytes the writer gives back.
#include "codec/temp_entity.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.hpp"

namespace varrow {
namespace {

using test::from_hex;
using test::to_hex;

// A byte after every complete body that no reader may take.
constexpr const char* sentinel = " ee";

// Sends the text through bytes and back, so two spellings of the same bytes compare equal however
// they are spaced. Rows can then be glued together from pieces without care for gaps.
std::string normalised(const std::string& hex) {
    return to_hex(from_hex(hex));
}
// Each byte is followed by a space, so the result can be joined to more hex: `repeated("77", 2)`
// gives "77 77 ".
std::string repeated(const std::string& hex_byte, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += hex_byte + " ";
    return out;
}

// Takes ints and casts, so that wire values above 0x7fff can be written as they look: 0xabcd is
// stored as -21555. Braces alone would reject such a constant as narrowing.
constexpr std::array<int16_t, 3> xyz(int x, int y, int z) {
    return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(z)};
}

// The overloads of `describe` turn records into text for failure messages; this one is shared by
// the records that hold positions.
std::string describe(const std::array<int16_t, 3>& p) {
    std::ostringstream o;
    o << "(" << p[0] << "," << p[1] << "," << p[2] << ")";
    return o.str();
}

// Byte-sized fields pass through `int{}` because a stream would print them as characters. A new
// field belongs here too, or a mismatch in it would fail with two texts that look alike.
std::string describe(const temp_entity_type& r) {
    std::ostringstream o;
    o << "kind=" << int{r.kind} << " entity=" << r.entity << " count=" << int{r.count}
      << " offset=" << describe(r.offset) << " origin=" << describe(r.origin)
      << " end=" << describe(r.end) << " direction=" << int{r.direction}
      << " color=" << int{r.color} << " entity2=" << r.entity2 << " magnitude=" << r.magnitude
      << " duration=" << r.duration;
    return o.str();
}

std::string describe(const sound_type& r) {
    std::ostringstream o;
    o << "flags=" << int{r.flags} << " sound=" << int{r.sound} << " volume=" << int{r.volume}
      << " attenuation=" << int{r.attenuation} << " offset=" << int{r.offset}
      << " channel=" << r.channel << " entity=" << r.entity << " position=" << describe(r.position)
      << " entity_channel=" << r.entity_channel;
    return o.str();
}

std::string describe(const move_command_type& c) {
    std::ostringstream o;
    o << "{bits=" << int{c.bits} << " angles=" << describe(c.angles)
      << " forward=" << c.forward_move << " side=" << c.side_move << " up=" << c.up_move
      << " impulse=" << int{c.impulse} << " buttons=" << int{c.buttons} << " msec=" << int{c.msec}
      << " light=" << int{c.light_level} << "}";
    return o.str();
}

// Prints all the commands in wire order, so a failure shows which of them differs.
std::string describe(const client_move_type& r) {
    std::ostringstream o;
    o << "check=" << int{r.check_byte} << " last_frame=" << r.last_frame;
    for (const auto& c : r.commands) o << " " << describe(c);
    return o.str();
}

// One table row: the record the reader starts from (the caller clears temp entity and sound
// records; a move record keeps its earlier values), the input, how many bytes the reader takes,
// the fields it leaves and what the writer makes of them.
template <class Record>
struct codec_row {
    std::string name;
    std::string input;
    // Where the cursor must stand after the read, counted from the kind, flags or check byte. The
    // sentinel is not included.
    size_t consumed = 0;
    // Empty for complete temp entity and sound rows, a marker record where the test has to show
    // which fields stayed untouched.
    Record before{};
    Record fields{};
    // Equal to the body for complete rows. For input that was cut short it is longer, since the
    // writer still sends the full layout.
    std::string output;
};

// Gives GoogleTest a readable form of the row, with input and output normalised so that they can
// be compared by eye.
template <class Record>
void PrintTo(const codec_row<Record>& row, std::ostream* os) {
    *os << row.name << "\n  input:    " << normalised(row.input) << "\n  consumed: " << row.consumed
        << "\n  before:   " << describe(row.before) << "\n  fields:   " << describe(row.fields)
        << "\n  output:   " << normalised(row.output);
}

// Name generator for the three instantiations. The record type cannot be deduced where it is
// passed, so each names it explicitly.
template <class Record>
std::string row_name(const testing::TestParamInfo<codec_row<Record>>& info) {
    return info.param.name;
}

// The check shared by all three codecs: read the input over a copy of `before`, compare position
// and fields, then write the record and compare the bytes.
template <class Record, class Reader, class Writer>
void check_row(const codec_row<Record>& row, Reader read, Writer write) {
    const std::vector<uint8_t> bytes = from_hex(row.input);
    read_cursor in(bytes);
    // A copy, because the reader changes the record in place and what it leaves alone is part of
    // the result.
    Record record = row.before;
    read(in, record);
    // Catches a reader that takes the sentinel or stops early, even when the fields happen to come
    // out right.
    EXPECT_EQ(in.position, row.consumed);
    EXPECT_TRUE(record == row.fields)
        << "read:     " << describe(record) << "\nexpected: " << describe(row.fields);
    memory_stream out;
    // Writes the record that was just read, not `row.fields`, so this checks the round trip. After
    // a reader error this comparison may fail as well; look at the first failure.
    write(out, record);
    EXPECT_EQ(to_hex(out.bytes), normalised(row.output));
}

// Positions on the wire as the rows use them.
constexpr const char* p1 = " 01 02 03 04 05 06";
// Coordinates are 2 bytes each, low byte first, so 01 02 becomes 0x0201. All bytes of the three
// positions differ, which makes a swapped byte, axis or position visible.
constexpr auto p1_value = xyz(0x0201, 0x0403, 0x0605);
constexpr const char* p2 = " 11 12 13 14 15 16";
constexpr auto p2_value = xyz(0x1211, 0x1413, 0x1615);
constexpr const char* p3 = " 21 22 23 24 25 26";
constexpr auto p3_value = xyz(0x2221, 0x2423, 0x2625);

// Puts a space after each part. The position strings begin with one as well, and the doubled gaps
// vanish when the hex is parsed.
std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + " ";
    return out;
}

// ---- Temp Entity

using te_row = codec_row<temp_entity_type>;

// Every byte of every field is 0x77. A field the reader did not reach is then recognisable in the
// record and shows as 77 in the written bytes.
constexpr temp_entity_type te_marker{.kind = 0x77,
                                     .entity = 0x7777,
                                     .count = 0x77,
                                     .offset = xyz(0x7777, 0x7777, 0x7777),
                                     .origin = xyz(0x7777, 0x7777, 0x7777),
                                     .end = xyz(0x7777, 0x7777, 0x7777),
                                     .direction = 0x77,
                                     .color = 0x77,
                                     .entity2 = 0x7777,
                                     .magnitude = 0x7777,
                                     .duration = 0x77777777};

std::vector<te_row> temp_entity_rows() {
    std::vector<te_row> rows;
    // Builds a row for a complete body: the sentinel is added to the input only, the record starts
    // cleared, and the writer must return the body exactly.
    auto complete = [&rows](std::string name, std::string body, size_t consumed,
                            temp_entity_type fields) {
        rows.push_back({name, body + sentinel, consumed, {}, fields, body});
    };
    // 1 kind byte + 6 for the origin + 1 for the direction = 8.
    complete("kind0_origin_direction", cat({"00", p1, "07"}), 8,
             {.kind = 0, .origin = p1_value, .direction = 7});
    complete("kind3_origin_end", cat({"03", p1, p2}), 13,
             {.kind = 3, .origin = p1_value, .end = p2_value});
    // Coordinates are signed: ff ff is -1, 00 80 is -32768 and ff 7f is 32767.
    complete("kind5_origin_signed_extremes", "05 ff ff 00 80 ff 7f", 7,
             {.kind = 5, .origin = xyz(-1, -32768, 32767)});
    // The count comes before the origin, while direction and color follow it.
    complete("kind10_count_origin_direction_color", cat({"0a 09", p1, "07 08"}), 10,
             {.kind = 10, .count = 9, .origin = p1_value, .direction = 7, .color = 8});
    // Entity 5 still takes two bytes.
    complete("kind16_small_entity_origin_end", cat({"10 05 00", p1, p2}), 15,
             {.kind = 16, .entity = 5, .origin = p1_value, .end = p2_value});
    // The third position on the wire is the offset, after origin and end. The length is 1 + 2 + 3
    // * 6 = 21.
    complete(
        "kind24_twenty_bytes", cat({"18 34 12", p1, p2, p3}), 21,
        {.kind = 24, .entity = 0x1234, .offset = p3_value, .origin = p1_value, .end = p2_value});
    complete("kind27_origin_end", cat({"1b", p1, p2}), 13,
             {.kind = 27, .origin = p1_value, .end = p2_value});
    complete("kind30_origin_direction", cat({"1e", p1, "07"}), 8,
             {.kind = 30, .origin = p1_value, .direction = 7});
    complete("kind31_bare", "1f", 1, {.kind = 31});
    complete("kind255_bare", "ff", 1, {.kind = 255});
    // Both entities come before the positions: 1 + 2 + 2 + 12 = 17.
    complete(
        "kind33_two_entities_origin_end", cat({"21 34 12 78 56", p1, p2}), 17,
        {.kind = 33, .entity = 0x1234, .origin = p1_value, .end = p2_value, .entity2 = 0x5678});
    // Here the entity follows the origin. Kind 50 below has the same length with the two the other
    // way round, so the length table alone could not tell them apart.
    complete("kind36_origin_then_entity", cat({"24", p1, "34 12"}), 9,
             {.kind = 36, .entity = 0x1234, .origin = p1_value});
    complete("kind37_origin_end_color", cat({"25", p1, p2, "08"}), 14,
             {.kind = 37, .origin = p1_value, .end = p2_value, .color = 8});
    complete("kind38_entity_origin_end", cat({"26 34 12", p1, p2}), 15,
             {.kind = 38, .entity = 0x1234, .origin = p1_value, .end = p2_value});
    // An entity other than 0xffff means that a 4-byte duration ends the body: 1 + 2 + 1 + 6 + 1 +
    // 1 + 2 + 4 = 18.
    complete("kind40_steam_with_duration", cat({"28 34 12 09", p1, "07 08 cd ab 78 56 34 12"}), 18,
             {.kind = 40,
              .entity = 0x1234,
              .count = 9,
              .origin = p1_value,
              .direction = 7,
              .color = 8,
              .magnitude = 0xabcd,
              .duration = 0x12345678});
    // With entity 0xffff the duration is absent and the body ends 4 bytes sooner, at 14. A reader
    // that ignored this would run into the sentinel.
    complete("kind40_steam_no_entity_no_duration", cat({"28 ff ff 09", p1, "07 08 cd ab"}), 14,
             {.kind = 40,
              .entity = 0xffff,
              .count = 9,
              .origin = p1_value,
              .direction = 7,
              .color = 8,
              .magnitude = 0xabcd});
    complete("kind50_entity_origin", cat({"32 34 12", p1}), 9,
             {.kind = 50, .entity = 0x1234, .origin = p1_value});

    // Cut short: what the reader did not reach keeps its old value, and the writer still sends
    // the full layout of the kind.
    {
        temp_entity_type fields = te_marker;
        fields.kind = 24;
        fields.entity = 0x1234;
        fields.origin = p1_value;
        // The cut falls inside y: its low byte 13 arrived and its high byte keeps the marker,
        // giving 0x7713. z was not reached at all.
        fields.end = xyz(0x1211, 0x7713, 0x7777);
        // The 12 bytes read are followed by 9 marker bytes: 1 for the rest of y, 2 for z and 6 for
        // the offset.
        rows.push_back({"kind24_cut_inside_end", cat({"18 34 12", p1, "11 12 13"}), 12, te_marker,
                        fields, cat({"18 34 12", p1, "11 12 13", repeated("77", 9)})});
    }
    {
        temp_entity_type fields = te_marker;
        fields.kind = 40;
        fields.entity = 0x1234;
        fields.count = 9;
        fields.origin = p1_value;
        fields.direction = 7;
        fields.color = 8;
        fields.magnitude = 0xabcd;
        // Only the low half of the duration, 78 56, arrived, so the upper half keeps 0x7777. The
        // entity is not 0xffff, so the writer sends all 4 bytes.
        fields.duration = 0x77775678;
        rows.push_back({"kind40_cut_inside_duration", cat({"28 34 12 09", p1, "07 08 cd ab 78 56"}),
                        16, te_marker, fields,
                        cat({"28 34 12 09", p1, "07 08 cd ab 78 56 77 77"})});
    }
    {
        temp_entity_type fields = te_marker;
        fields.kind = 24;
        // With the kind alone, the writer still adds the 20 payload bytes of that kind, all from
        // the marker.
        rows.push_back(
            {"kind24_kind_byte_only", "18", 1, te_marker, fields, cat({"18", repeated("77", 20)})});
    }
    return rows;
}

class TempEntityBody : public testing::TestWithParam<te_row> {};

// Runs each row through the shared check. For rows cut short, "the same bytes" means the received
// ones followed by what the record held before.
TEST_P(TempEntityBody, ReadsInPlaceAndWritesTheSameBytes) {
    check_row(
        GetParam(), [](read_cursor& in, temp_entity_type& r) { read_temp_entity(in, r); },
        write_temp_entity);
}

INSTANTIATE_TEST_SUITE_P(Table, TempEntityBody, testing::ValuesIn(temp_entity_rows()),
                         row_name<temp_entity_type>);

// Every kind's payload length, taken from the list of kinds and their payloads: a kind in the
// wrong group would misplace the start of every following message.
struct te_length_row {
    std::string name;
    std::vector<int> kinds;
    // Counts the bytes behind the kind byte, so the whole body is one byte longer.
    size_t payload_bytes;
};

void PrintTo(const te_length_row& row, std::ostream* os) {
    *os << row.name << ": " << row.kinds.size() << " kinds, " << row.payload_bytes
        << " payload bytes";
}

// Both ends are included: 56 to 255 gives 200 kinds.
std::vector<int> kind_range(int first, int last) {
    std::vector<int> kinds;
    for (int k = first; k <= last; ++k) kinds.push_back(k);
    return kinds;
}

// Groups all 256 kinds by payload. The sizes are sums of the fields: lightning is 2 + 2 + 12 = 16,
// and steam with an entity is 2 + 1 + 6 + 1 + 1 + 2 + 4 = 17. A kind moved to another layout must
// move here as well.
std::vector<te_length_row> te_length_rows() {
    return {
        {"origin_direction", {0, 1, 2, 4, 9, 12, 13, 14, 26}, 7},
        {"origin_end", {3, 11, 23}, 12},
        {"origin", {5, 6, 7, 8, 17, 18, 20, 21, 22, 28}, 6},
        {"count_origin_direction_color", {10, 15, 25, 29}, 9},
        {"entity_origin_end", {16, 19}, 14},
        {"entity_origin_end_offset", {24}, 20},
        {"mission_origin_end", {27, 34, 41}, 12},
        {"mission_origin_direction", {30, 42, 43, 44, 46, 55}, 7},
        {"mission_origin", {35, 45, 47, 48, 49, 51, 52, 53, 54}, 6},
        {"mission_entity_origin_end", {38, 39}, 14},
        {"lightning", {33}, 16},
        {"flashlight_and_widowbeamout", {36, 50}, 8},
        {"forcewall", {37}, 13},
        {"steam_with_entity", {40}, 17},
        {"bare_31_32", {31, 32}, 0},
        {"bare_56_to_255", kind_range(56, 255), 0},
    };
}

class TempEntityLength : public testing::TestWithParam<te_length_row> {};

TEST_P(TempEntityLength, EveryKindTakesItsPayloadAndWritesItBack) {
    const auto& row = GetParam();
    for (int kind : row.kinds) {
        // Filler that never makes STEAM's entity 0xFFFF.
        std::vector<uint8_t> input{static_cast<uint8_t>(kind)};
        // 32 bytes are more than the longest payload of 20, so a reader that takes too much is
        // caught by its position. The values all differ, so the comparison below also notices
        // swapped bytes. An entity read from the start is 0x4140.
        for (uint8_t b = 0x40; b < 0x60; ++b) input.push_back(b);
        read_cursor in(input);
        temp_entity_type record;
        read_temp_entity(in, record);
        // The 1 is the kind byte itself.
        EXPECT_EQ(in.position, 1 + row.payload_bytes) << "kind " << kind;
        memory_stream out;
        write_temp_entity(out, record);
        // Drops the filler the reader should have left, so that the input becomes exactly what the
        // writer must produce.
        input.resize(1 + row.payload_bytes);
        EXPECT_EQ(to_hex(out.bytes), to_hex(input)) << "kind " << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TempEntityLength, testing::ValuesIn(te_length_rows()),
                         [](const auto& info) { return info.param.name; });

// Guards the table above: a kind left out would go untested, and one listed twice would be claimed
// by two groups.
TEST(TempEntityLengthTable, NamesEveryKindOnce) {
    // A multiset, because a plain set would hide duplicates.
    std::multiset<int> seen;
    for (const auto& row : te_length_rows()) seen.insert(row.kinds.begin(), row.kinds.end());
    for (int kind = 0; kind < 256; ++kind) EXPECT_EQ(seen.count(kind), 1u) << "kind " << kind;
    // The loop looks at 0 to 255 only; the total also rules out entries beyond that range.
    EXPECT_EQ(seen.size(), 256u);
}

TEST(WriteTempEntity, SendsOnlyTheKindsFields) {
    // Fields the kind does not carry are not sent, whatever they hold.
    temp_entity_type bare{.kind = 31, .entity = 0x1234, .origin = p1_value, .color = 8};
    memory_stream out;
    write_temp_entity(out, bare);
    EXPECT_EQ(to_hex(out.bytes), "1f");

    // Entity 0xffff suppresses the duration although the record holds one. Direction and color
    // were not set, but the kind carries them, so they go out as 00 00.
    temp_entity_type steam{.kind = 40,
                           .entity = 0xffff,
                           .count = 9,
                           .origin = p1_value,
                           .magnitude = 0xabcd,
                           .duration = 0x12345678};
    memory_stream steam_out;
    write_temp_entity(steam_out, steam);
    EXPECT_EQ(to_hex(steam_out.bytes), normalised(cat({"28 ff ff 09", p1, "00 00 cd ab"})));
}

// ---- Sound

using sound_row = codec_row<sound_type>;

// The same 0x77 filling as for temp entities, in the sound record's fields.
constexpr sound_type sound_marker{.flags = 0x77,
                                  .sound = 0x77,
                                  .volume = 0x77,
                                  .attenuation = 0x77,
                                  .offset = 0x77,
                                  .channel = 0x77,
                                  .entity = 0x77,
                                  .position = xyz(0x7777, 0x7777, 0x7777),
                                  .entity_channel = 0x7777};

// Flag bits decide which fields are on the wire. For those that are absent the reader sets
// defaults: volume 1, attenuation 1 and offset 0.
std::vector<sound_row> sound_rows() {
    std::vector<sound_row> rows;
    // Like its namesake for temp entities: sentinel on the input, cleared record, body expected
    // back.
    auto complete = [&rows](std::string name, std::string body, size_t consumed,
                            sound_type fields) {
        rows.push_back({name, body + sentinel, consumed, {}, fields, body});
    };
    // The 2-byte value holds the channel in its low 3 bits and the entity above them: 0x0123 is
    // 291, so the entity is 291 / 8 = 36 and the channel is the remainder 3. All three forms are
    // kept in the record.
    complete("flags_0c_entity_channel_position", cat({"0c 05 23 01", p1}), 10,
             {.flags = 0x0c,
              .sound = 5,
              .volume = 1,
              .attenuation = 1,
              .offset = 0,
              .channel = 3,
              .entity = 36,
              .position = p1_value,
              .entity_channel = 0x0123});
    // No optional field is present, so two bytes suffice and the defaults fill the rest.
    complete("flags_00_two_bytes_and_defaults", "00 07", 2,
             {.flags = 0, .sound = 7, .volume = 1, .attenuation = 1, .offset = 0});
    // The upper three bits announce no field, so nothing more is read, but they must survive the
    // round trip.
    complete("spare_bits_kept", "e0 07", 2,
             {.flags = 0xe0, .sound = 7, .volume = 1, .attenuation = 1, .offset = 0});
    // The wire order is volume, attenuation, offset, entity and channel, position, which is not
    // the order of the bits: 0x08 comes before 0x04. The length is 1 + 1 + 3 + 2 + 6 = 13.
    complete("all_bits_in_wire_order", cat({"ff 05 0a 0b 0c 23 01", p1}), 13,
             {.flags = 0xff,
              .sound = 5,
              .volume = 0x0a,
              .attenuation = 0x0b,
              .offset = 0x0c,
              .channel = 3,
              .entity = 36,
              .position = p1_value,
              .entity_channel = 0x0123});
    // A volume of 1 that came on the wire goes back on the wire.
    complete("volume_1_present", "01 05 01", 3,
             {.flags = 0x01, .sound = 5, .volume = 1, .attenuation = 1, .offset = 0});
    // Without the entity bit, channel and entity stay 0, as the expected record leaves them.
    complete("attenuation_and_offset_without_entity", "12 05 0b 0c", 4,
             {.flags = 0x12, .sound = 5, .volume = 1, .attenuation = 0x0b, .offset = 0x0c});
    // 0x0008 splits into entity 1 and channel 0. A small entity does not shorten the field.
    complete("entity_1_still_two_bytes", "08 05 08 00", 4,
             {.flags = 0x08,
              .sound = 5,
              .volume = 1,
              .attenuation = 1,
              .offset = 0,
              .channel = 0,
              .entity = 1,
              .entity_channel = 0x0008});
    // The value is unsigned: 65535 / 8 = 8191 with remainder 7. Sign extension would make the
    // entity negative.
    complete("entity_channel_ffff_unsigned", "08 05 ff ff", 4,
             {.flags = 0x08,
              .sound = 5,
              .volume = 1,
              .attenuation = 1,
              .offset = 0,
              .channel = 7,
              .entity = 8191,
              .entity_channel = 0xffff});

    // Cut short: a field whose bit is set but whose bytes are missing keeps its old value.
    {
        sound_type fields = sound_marker;
        fields.flags = 0x0c;
        fields.sound = 5;
        // Volume, attenuation and offset have clear bits, so they take their defaults and do not
        // keep the marker.
        fields.volume = 1;
        fields.attenuation = 1;
        fields.offset = 0;
        fields.channel = 3;
        fields.entity = 36;
        fields.entity_channel = 0x0123;
        // x arrived whole as 10 00, y only with its low byte 20, and z not at all. The writer
        // therefore fills the last 3 bytes from the marker.
        fields.position = xyz(0x0010, 0x7720, 0x7777);
        rows.push_back({"cut_inside_position", "0c 05 23 01 10 00 20", 7, sound_marker, fields,
                        "0c 05 23 01 10 00 20 77 77 77"});
    }
    {
        // The volume bit is set but its byte is missing, so the volume keeps 0x77 and is written
        // back as 77. Attenuation and offset take their defaults.
        sound_type fields = sound_marker;
        fields.flags = 0x01;
        fields.sound = 5;
        fields.attenuation = 1;
        fields.offset = 0;
        // Channel and entity are cleared when their bit is clear, while the position and the raw
        // 2-byte value keep what they held.
        fields.channel = 0;
        fields.entity = 0;
        rows.push_back({"cut_before_volume", "01 05", 2, sound_marker, fields, "01 05 77"});
    }
    return rows;
}

class SoundBody : public testing::TestWithParam<sound_row> {};

TEST_P(SoundBody, ReadsInPlaceAndWritesTheSameBytes) {
    check_row(
        GetParam(), [](read_cursor& in, sound_type& r) { read_sound(in, r); }, write_sound);
}

INSTANTIATE_TEST_SUITE_P(Table, SoundBody, testing::ValuesIn(sound_rows()), row_name<sound_type>);

// The entity 1 and channel 2 here deliberately disagree with 0x0123, which would split into 36 and
// 3. A writer that rebuilt the value would send 0a 00 in place of 23 01.
TEST(WriteSound, FollowsTheFlagsAndTheReceivedEntityChannel) {
    // The 2-byte value goes out as received, not rebuilt from entity and channel; fields whose
    // bits are clear are not sent.
    sound_type record{.flags = 0x08,
                      .sound = 5,
                      .volume = 9,
                      .offset = 4,
                      .channel = 2,
                      .entity = 1,
                      .position = p1_value,
                      .entity_channel = 0x0123};
    memory_stream out;
    write_sound(out, record);
    EXPECT_EQ(to_hex(out.bytes), "08 05 23 01");
}

// ---- Client move

using move_row = codec_row<client_move_type>;

// Its bits are 0x77 as well, so bits 0x08 and 0x80 are clear. Written out, such a command has no
// forward move and no impulse, and takes 14 bytes.
constexpr move_command_type command_marker{.bits = 0x77,
                                           .angles = xyz(0x7777, 0x7777, 0x7777),
                                           .forward_move = 0x7777,
                                           .side_move = 0x7777,
                                           .up_move = 0x7777,
                                           .impulse = 0x77,
                                           .buttons = 0x77,
                                           .msec = 0x77,
                                           .light_level = 0x77};
// A body always holds three commands; the marker fills them all, so each can be checked for
// leftovers.
constexpr client_move_type move_marker{
    .check_byte = 0x77,
    .last_frame = 0x77777777,
    .commands = {command_marker, command_marker, command_marker}};

// A command with every bit set; `hi` tells the commands apart.
std::string all_bits_command(const std::string& hi) {
    // The order is three angles, forward, side, up, buttons, impulse, msec and light level. `hi`
    // is the high byte of each 2-byte field. The command takes 1 + 6 * 2 + 4 = 17 bytes.
    return cat({"ff 01", hi, "02", hi, "03", hi, "04", hi, "05", hi, "06", hi, "07 08 09 0a"});
}
// The record that matches `all_bits_command`: with `hi` 0x10 the first angle is 0x1001, sent as 01
// 10. Keep the two in step. Buttons are 7 and impulse is 8 because the buttons come first on the
// wire.
move_command_type all_bits_value(int hi) {
    return {.bits = 0xff,
            .angles = xyz(hi << 8 | 1, hi << 8 | 2, hi << 8 | 3),
            .forward_move = static_cast<int16_t>(hi << 8 | 4),
            .side_move = static_cast<int16_t>(hi << 8 | 5),
            .up_move = static_cast<int16_t>(hi << 8 | 6),
            .impulse = 8,
            .buttons = 7,
            .msec = 9,
            .light_level = 0x0a};
}

std::vector<move_row> move_rows() {
    std::vector<move_row> rows;
    // Unlike the other two, this one takes `before`, because a move keeps the earlier values of
    // fields that are absent, even when the body is complete.
    auto complete = [&rows](std::string name, std::string body, size_t consumed,
                            client_move_type before, client_move_type fields) {
        rows.push_back({name, body + sentinel, consumed, before, fields, body});
    };
    // The shortest complete body: 1 + 4 + 3 * 3 = 14, since bits, msec and light level are sent
    // for every command.
    complete("all_bits_zero_14_bytes", "9a 78 56 34 12 00 01 02 00 03 04 00 05 06", 14, {},
             {.check_byte = 0x9a,
              .last_frame = 0x12345678,
              .commands = {move_command_type{.msec = 1, .light_level = 2},
                           move_command_type{.msec = 3, .light_level = 4},
                           move_command_type{.msec = 5, .light_level = 6}}});
    // The frame number is signed, so four ff bytes are -1. Buttons 0b come before impulse 0c.
    complete(
        "bits_c0_buttons_before_impulse", "01 ff ff ff ff c0 0b 0c 0d 0e 00 00 00 00 00 00", 16, {},
        {.check_byte = 1,
         .last_frame = -1,
         .commands = {
             move_command_type{
                 .bits = 0xc0, .impulse = 0x0c, .buttons = 0x0b, .msec = 0x0d, .light_level = 0x0e},
             move_command_type{}, move_command_type{}}});
    // 5 bytes of header and 3 * 17 for the commands make 56.
    complete("all_bits",
             cat({"01 10 00 00 00", all_bits_command("10"), all_bits_command("20"),
                  all_bits_command("30")}),
             56, {},
             {.check_byte = 1,
              .last_frame = 0x10,
              .commands = {all_bits_value(0x10), all_bits_value(0x20), all_bits_value(0x30)}});
    // Each 2-byte bit alone in its place: y and forward, x and side, z and up.
    complete("each_two_byte_bit",
             "05 00 00 00 00 0a 34 12 11 22 01 02 11 78 56 33 44 03 04 24 cd ab 21 43 05 06", 26,
             {},
             {.check_byte = 5,
              .commands = {move_command_type{.bits = 0x0a,
                                             .angles = xyz(0, 0x1234, 0),
                                             .forward_move = 0x2211,
                                             .msec = 1,
                                             .light_level = 2},
                           move_command_type{.bits = 0x11,
                                             .angles = xyz(0x5678, 0, 0),
                                             .side_move = 0x4433,
                                             .msec = 3,
                                             .light_level = 4},
                           move_command_type{.bits = 0x24,
                                             .angles = xyz(0, 0, 0xabcd),
                                             .up_move = 0x4321,
                                             .msec = 5,
                                             .light_level = 6}}});
    {
        // Only angle x of the first command comes: everything else but bits, msec and light
        // level keeps the earlier move's values.
        client_move_type fields = move_marker;
        fields.check_byte = 2;
        fields.last_frame = 0x64;
        // These three are on the wire in each command, so they are the fields that change
        // everywhere.
        for (auto& c : fields.commands) {
            c.bits = 0;
            c.msec = 0x21;
            c.light_level = 0x22;
        }
        fields.commands[0].bits = 0x01;
        fields.commands[0].angles[0] = 0x1234;
        // The expected output is the short body again: kept marker values stay in the record, but
        // their bits are clear, so the writer does not send them.
        complete("absent_fields_keep_previous", "02 64 00 00 00 01 34 12 21 22 00 21 22 00 21 22",
                 16, move_marker, fields);
    }
    {
        // Zero values present on the wire replace the earlier ones and go back on the wire; the
        // other two commands carry only msec and light level.
        client_move_type fields = move_marker;
        fields.check_byte = 0;
        fields.last_frame = 0;
        // Naming only `bits` zeroes the remaining fields, which is what the zeros on the wire must
        // do to the marker.
        fields.commands[0] = move_command_type{.bits = 0xff};
        for (size_t i : {1u, 2u}) {
            fields.commands[i].bits = 0;
            fields.commands[i].msec = 0;
            fields.commands[i].light_level = 0;
        }
        // After ff come 16 zero bytes for the first command, then 6 for the other two at 3 bytes
        // each: 5 + 1 + 16 + 6 = 28.
        complete("zero_values_present", cat({"00 00 00 00 00 ff", repeated("00", 16 + 6)}), 28,
                 move_marker, fields);
    }

    // Cut short inside the second command's first angle.
    {
        client_move_type fields = move_marker;
        fields.check_byte = 1;
        fields.last_frame = 2;
        fields.commands[0] = all_bits_value(0x10);
        // Bits 03 announce the angles x and y, but the input ends after the first byte of x.
        fields.commands[1].bits = 0x03;
        // The low byte 34 arrived; the high byte is still the marker's.
        fields.commands[1].angles[0] = 0x7734;
        rows.push_back(
            {"cut_in_second_command", cat({"01 02 00 00 00", all_bits_command("10"), "03 34"}), 24,
             move_marker, fields,
             // Command 1 with bits 03: the rest of angle x, angle y, msec, light
             // level; command 2 keeps bits 77: three angles, side, up, buttons,
             // msec, light level.
             cat({"01 02 00 00 00", all_bits_command("10"), "03 34", repeated("77", 5 + 14)})});
    }
    // Without a single byte to read, the record stays as it was. It still writes as a full move: 1
    // + 4 + 3 * 14 = 47 bytes.
    rows.push_back({"empty_body_changes_nothing", "", 0, move_marker, move_marker,
                    repeated("77", 1 + 4 + 3 * 14)});
    return rows;
}

class ClientMoveBody : public testing::TestWithParam<move_row> {};

// Uses the same check as the other codecs; here `before` plays the earlier move that a new one is
// read over.
TEST_P(ClientMoveBody, ReadsInPlaceAndWritesTheSameBytes) {
    check_row(
        GetParam(), [](read_cursor& in, client_move_type& r) { read_client_move(in, r); },
        write_client_move);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientMoveBody, testing::ValuesIn(move_rows()),
                         row_name<client_move_type>);

}  // namespace
}  // namespace varrow
