// The framing table: for a row of bytes that starts at a message's type byte, where the message
// ends, or that it is cut short, or that its type is unknown.
#include "codec/message_framing.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/server_message_reader.hpp"

namespace varrow {
namespace {

using test::from_hex;

struct framing_row {
    std::string name;
    std::string bytes;  // from the type byte; what follows the message is part of the row
    size_t length;
    message_end end;
};

void PrintTo(const framing_row& row, std::ostream* os) {
    *os << row.name << ": " << row.bytes;
}

constexpr message_end whole = message_end::whole;
constexpr message_end cut = message_end::cut;
constexpr message_end unknown = message_end::unknown;

std::string zeros(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += " 00";
    return out;
}

// Most rows end in a byte (ee, or the next message's type) that the message must not take.
const std::vector<framing_row> rows = {
    {"bad", "00 06", 1, whole},
    {"nop", "06 06", 1, whole},
    {"disconnect", "07", 1, whole},
    {"reconnect", "08 ee", 1, whole},
    {"muzzleflash", "01 05 00 02 ee", 4, whole},
    {"muzzleflash2_cut", "02 05 00", 3, cut},
    {"temp_entity_gunshot", "03 00 01 00 02 00 03 00 07 ee", 9, whole},
    {"temp_entity_bare_kind", "03 1f ee", 2, whole},
    {"temp_entity_railtrail", "03 03" + zeros(12) + " ee", 14, whole},
    {"temp_entity_steam_without_entity", "03 28 ff ff 01" + zeros(6) + " 02 03 04 00 ee", 15,
     whole},
    {"temp_entity_steam_with_entity_has_a_duration",
     "03 28 05 00 01" + zeros(6) + " 02 03 04 00 10 27 00 00 ee", 19, whole},
    {"temp_entity_steam_cut_before_its_duration", "03 28 05 00 01" + zeros(6) + " 02 03 04 00", 15,
     cut},
    {"temp_entity_without_kind", "03", 1, cut},
    {"layout", "04 61 62 00 ee", 4, whole},
    {"layout_without_nul", "04 61 62", 3, cut},
    {"inventory", "05" + zeros(512) + " ee", 513, whole},
    {"inventory_cut", "05" + zeros(511), 512, cut},
    {"sound_bare", "09 00 11 ee", 3, whole},
    // Every flag: volume, attenuation, offset, entity and channel, position; 0x80 rides along.
    {"sound_every_field", "09 9f 11 01 02 03 0c 00 00 01 00 02 00 03 ee", 14, whole},
    {"sound_cut", "09 04 11 00 01", 5, cut},
    {"sound_without_flags", "09", 1, cut},
    {"print", "0a 02 68 69 0a 00 ee", 6, whole},
    {"print_without_level", "0a", 1, cut},
    {"stufftext", "0b 63 00 0b", 3, whole},
    {"stufftext_empty_text_at_the_end", "0b", 1, cut},
    {"server_data", "0c 22 00 00 00 04 03 02 01 00 63 00 00 00 71 32 00 ee", 17, whole},
    {"server_data_without_map_name", "0c 22 00 00 00 04 03 02 01 00 63 00 00 00", 14, cut},
    {"configstring", "0d 05 00 61 00 ee", 5, whole},
    {"configstring_cut_in_its_index", "0d 05", 2, cut},
    // Mask 0x80 0x09: two more mask bytes' worth of bits, a 2-byte number below 256, a model.
    {"spawn_baseline_two_byte_number", "0e 80 09 05 00 07 ee", 6, whole},
    // Both frame bits: one byte and then two.
    {"spawn_baseline_both_frame_bits", "0e 90 80 02 05 01 02 03 ee", 8, whole},
    {"spawn_baseline_cut", "0e 01 05 00", 4, cut},
    {"centerprint", "0f 78 00", 3, whole},
    {"download", "10 02 00 32 aa bb ee", 6, whole},
    {"download_without_data", "10 ff ff 64 ee", 4, whole},
    {"download_cut", "10 05 00 32 aa", 5, cut},
    // Mask: origin, fov; stats 0 and 2.
    {"playerinfo", "11 02 08 01 00 02 00 03 00 5a 05 00 00 00 01 00 02 00 ee", 18, whole},
    {"playerinfo_cut_in_its_stats", "11 00 00 01 00 00 00", 7, cut},
    {"playerinfo_without_mask", "11 00", 2, cut},
    // One entity with an origin, a removal with no fields, the end marker.
    {"packet_entities", "12 01 05 10 00 40 06 00 00 ee", 9, whole},
    // The end marker with a mask: its header alone, whatever bits it carries.
    {"packet_entities_end_marker_with_bits", "12 01 00 ee", 3, whole},
    {"packet_entities_without_end_marker", "12 01 05 10 00", 5, cut},
    {"deltapacketentities_is_unknown", "13 00 00 ee", 4, unknown},
    {"frame", "14 10 00 00 00 ff ff ff ff 00 02 aa bb ee", 13, whole},
    {"frame_cut_in_its_area_bytes", "14 10 00 00 00 ff ff ff ff 00 02 aa", 12, cut},
    {"type_21_is_unknown", "15 ee", 2, unknown},
    {"type_255_is_unknown", "ff", 1, unknown},
};

class MessageFraming : public testing::TestWithParam<framing_row> {};

TEST_P(MessageFraming, FindsWhereTheMessageEnds) {
    const framing_row& row = GetParam();
    const std::vector<uint8_t> bytes = from_hex(row.bytes);
    const message_extent e = server_message_extent(bytes);
    EXPECT_EQ(e.length, row.length);
    EXPECT_EQ(static_cast<int>(e.end), static_cast<int>(row.end));
    // A message cut short or of an unknown type runs to the end of the datagram.
    if (row.end != whole) {
        EXPECT_EQ(e.length, bytes.size());
    }
}

// The stock client's model reads the messages without the proxy's code: where it knows the type,
// it ends each message where the table does. It refuses Bad, unknown types and Temp Entity kinds
// 31 and 32 and above 55, which the proxy passes on.
TEST_P(MessageFraming, EndsWhereTheStockClientModelEndsIt) {
    const framing_row& row = GetParam();
    const std::vector<uint8_t> bytes = from_hex(row.bytes);
    const std::vector<test::server_message> read = test::read_server_messages(bytes);
    ASSERT_FALSE(read.empty());
    if (!read.front().known) {
        EXPECT_TRUE(row.end == unknown || bytes[0] == 0x00 || row.name == "temp_entity_bare_kind")
            << "the model refuses a message the table frames";
        return;
    }
    EXPECT_EQ(read.front().bytes.size(), row.length);
    EXPECT_EQ(read.front().cut, row.end == cut);
}

INSTANTIATE_TEST_SUITE_P(Rows, MessageFraming, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<framing_row>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace varrow
