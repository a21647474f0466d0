// The wire primitives, the pending-message queue and the info lookup.
#include "codec/wire.hpp"

#include <gtest/gtest.h>

#include "codec/info.hpp"
#include "codec/pending.hpp"
#include "support/hex.hpp"

namespace varrow {
namespace {

using test::from_hex;
using test::to_hex;
using namespace std::string_literals;

// Goes by the string's length, so embedded and trailing NULs show up in the hex instead of ending
// the text early.
std::string hex_of(const std::string& text) {
    return to_hex(std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ReadString, StopsAfterTheNulAndKeepsIt) {
    const std::vector<uint8_t> s_bytes = from_hex("41 42 00 43");
    read_cursor s(s_bytes);
    const std::string text = read_string(s);
    EXPECT_EQ(hex_of(text), "41 42 00");
    // Three bytes are consumed: the two letters and the NUL. The 43 stays unread for the next
    // call.
    EXPECT_EQ(s.position, 3u);
    memory_stream out;
    write_string(out, text);
    EXPECT_EQ(to_hex(out.bytes), "41 42 00");
}

TEST(ReadString, RunsToTheEndWithoutANul) {
    const std::vector<uint8_t> s_bytes = from_hex("41 42");
    read_cursor s(s_bytes);
    const std::string text = read_string(s);
    EXPECT_EQ(hex_of(text), "41 42");
    EXPECT_TRUE(at_end(s));
    memory_stream out;
    // The writer adds no terminator of its own, so text read without a NUL goes back out as the
    // same two bytes.
    write_string(out, text);
    EXPECT_EQ(to_hex(out.bytes), "41 42");
}

TEST(ReadString, AtTheEndGivesOneNul) {
    const std::vector<uint8_t> s_bytes = from_hex("41");
    read_cursor s(s_bytes);
    read_byte(s);
    // The s suffix matters: a plain "\0" literal would compare as an empty string, not as a string
    // holding one NUL.
    EXPECT_EQ(read_string(s), "\0"s);
    EXPECT_EQ(s.position, 1u);
}

TEST(ShortReads, KeepTheOldBytesOfTheField) {
    // A long with only two bytes left changes the two low bytes of the field.
    const std::vector<uint8_t> s_bytes = from_hex("34 12");
    read_cursor s(s_bytes);
    int32_t field = static_cast<int32_t>(0xAABBCCDD);
    read_long(s, field);
    EXPECT_EQ(static_cast<uint32_t>(field), 0xAABB1234u);
    // Nothing left: nothing changes.
    int16_t pos = 77;
    // Relies on the long read above having used up both bytes of the cursor.
    read_short(s, pos);
    EXPECT_EQ(pos, 77);
    // A byte into a wider field keeps the high bytes.
    const std::vector<uint8_t> b_bytes = from_hex("05");
    read_cursor b(b_bytes);
    int32_t wide = 0x1200;
    read_byte(b, wide);
    EXPECT_EQ(wide, 0x1205);
}

TEST(ReadBytes, CopiesWhatIsLeft) {
    const std::vector<uint8_t> s_bytes = from_hex("01 02 03");
    read_cursor s(s_bytes);
    read_byte(s);
    // One byte is already consumed, so asking for five yields a block of the two that remain, with
    // no padding.
    auto block = read_bytes(s, 5);
    EXPECT_EQ(to_hex(block), "02 03");
    EXPECT_TRUE(at_end(s));
}

TEST(Writers, LittleEndianAndInPlace) {
    memory_stream s;
    write_short(s, 0x1234);
    write_long(s, static_cast<uint32_t>(-1));
    // Each coordinate takes two bytes, low byte first, so -2 becomes fe ff. The stream now holds 2
    // + 4 + 6 = 12 bytes.
    write_position(s, {1, -2, 0x0304});
    EXPECT_EQ(to_hex(s.bytes), "34 12 ff ff ff ff 01 00 fe ff 04 03");
    // A write inside the stream overwrites and grows only past the end.
    s.position = 10;
    // Starting at 10 of 12 bytes, the four-byte write replaces 04 03 and appends two more, which
    // leaves both size and position at 14.
    write_long(s, 0x0A0B0C0D);
    EXPECT_EQ(to_hex(s.bytes), "34 12 ff ff ff ff 01 00 fe ff 0d 0c 0b 0a");
    EXPECT_EQ(s.position, 14u);
}

TEST(Queue, StuffTextThenPrintInCallOrder) {
    client_slot slot;
    queue_stufftext(slot, "a\0"s);
    queue_print(slot, 2, "b\0"s);
    // The line feed goes in before the NUL, giving 61 0a 00. The second 0a is the byte that opens
    // the print message, followed by its level 02 and the text unchanged.
    EXPECT_EQ(to_hex(slot.reliable_buf.bytes), "0b 61 0a 00 0a 02 62 00");
}

// Two stuffed commands in one packet must not run together into one unknown command.
TEST(Queue, EveryStuffTextEndsInALineFeed) {
    client_slot slot;
    queue_stufftext(slot, "a\n\0"s);
    queue_stufftext(slot, "b\0"s);
    queue_stufftext(slot, "c"s);
    // Text that already has its line feed gets no second one, and text without a NUL gets the line
    // feed at its end but still no NUL.
    EXPECT_EQ(to_hex(slot.reliable_buf.bytes), "0b 61 0a 00 0b 62 0a 00 0b 63 0a");
}

struct info_case {
    const char* name;
    // A std::string rather than a char pointer, so that a case can carry a NUL inside its data.
    std::string info;
    std::string key;
    std::string expected;  // starting from "unchanged"
};

class InfoValue : public testing::TestWithParam<info_case> {};

TEST_P(InfoValue, FindsTheFirstMatchOrLeavesTheResult) {
    // The preset text tells a key that is absent, which leaves it alone, from a key with an empty
    // value, which clears it.
    std::string result = "unchanged";
    info_value(GetParam().info, GetParam().key, result);
    EXPECT_EQ(result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InfoValue,
    testing::Values(info_case{"key_case_ignored", "\\name\\Bob\\fov\\110", "FOV", "110"},
                    info_case{"first_key", "\\name\\Bob\\fov\\110", "name", "Bob"},
                    info_case{"absent_key", "\\name\\Bob\\fov\\110", "skin", "unchanged"},
                    info_case{"value_case_kept", "\\Name\\BoB", "name", "BoB"},
                    info_case{"first_match_wins", "\\a\\1\\A\\2", "a", "1"},
                    info_case{"no_leading_backslash", "name\\Bob", "name", "unchanged"},
                    info_case{"trailing_nul_kept", "\\name\\Bob\0"s, "name", "Bob\0"s},
                    info_case{"empty_value", "\\name\\\\fov\\90", "name", ""},
                    info_case{"key_without_value", "\\name", "name", ""},
                    info_case{"empty_info", "", "name", "unchanged"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
