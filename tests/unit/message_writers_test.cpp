// A table of the server messages the proxy builds itself: each writer's exact bytes, type byte
// first.
#include "codec/message_writers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "codec/entity_delta.hpp"
#include "support/hex.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using test::from_hex;
using test::to_hex;

// One case of the table: `write` puts a single message into the stream it is handed, and `bytes`
// is what the stream must then hold.
struct writer_row {
    std::string name;
    std::function<void(memory_stream&)> write;
    // Hex text, type byte first; both tests pass it through from_hex, and the second puts "06 " in
    // front of it.
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `writer_row`; a failing case then prints its name and expected bytes.
void PrintTo(const writer_row& row, std::ostream* os) {
    *os << row.name << ": " << row.bytes;
}

level_header level() {
    level_header d;
    d.version = 34;
    // Four different bytes, so that a wrong byte order shows: the row expects 04 03 02 01.
    d.level_key = 0x01020304;
    d.is_demo = 1;
    // The `s` suffix keeps the written NUL as a fourth character, which the row expects as 63 74
    // 66 00.
    d.game_dir = "ctf\0"s;
    // Expected as the two bytes ff ff.
    d.entity = -1;
    d.map_name = "q2dm1\0"s;
    return d;
}

// The mask goes out as 80 09, low byte first, with the second byte there because of
// entity_more_mask1. The number follows as 05 00 and the model index as 07.
entity_type baseline() {
    entity_type e;
    e.in_use = true;
    e.entity = 5;
    // A two-byte number below 256: the writer follows the mask, not the value.
    e.first_mask = entity_number_long | entity_modelindex | entity_more_mask1;
    e.modelindex = 7;
    return e;
}

// Text goes out exactly as given: "ab" without a NUL ends at 62, so a literal that needs a
// terminator must carry its own \0.
const std::vector<writer_row> rows = {
    {"print", [](memory_stream& s) { write_print(s, 2, "hi\n\0"sv); }, "0a 02 68 69 0a 00"},
    {"print_without_nul", [](memory_stream& s) { write_print(s, 3, "ab"sv); }, "0a 03 61 62"},
    {"stufftext", [](memory_stream& s) { write_stufftext(s, "cmd\n\0"sv); }, "0b 63 6d 64 0a 00"},
    {"centerprint", [](memory_stream& s) { write_centerprint(s, "x\0"sv); }, "0f 78 00"},
    {"layout", [](memory_stream& s) { write_layout(s, "xv 8\0"sv); }, "04 78 76 20 38 00"},
    {"configstring", [](memory_stream& s) { write_configstring(s, 0x0123, "a\0"sv); },
     "0d 23 01 61 00"},
    {"configstring_empty_text", [](memory_stream& s) { write_configstring(s, 5, ""sv); },
     "0d 05 00"},
    {"server_data", [](memory_stream& s) { write_server_data_message(s, level()); },
     "0c 22 00 00 00 04 03 02 01 01 63 74 66 00 ff ff 71 32 64 6d 31 00"},
    {"spawn_baseline", [](memory_stream& s) { write_spawn_baseline(s, baseline()); },
     "0e 80 09 05 00 07"},
    {"spawn_baseline_not_in_use", [](memory_stream& s) { write_spawn_baseline(s, entity_type{}); },
     "0e 00 00"},
    {"disconnect", [](memory_stream& s) { write_disconnect(s); }, "07"},
    {"reconnect", [](memory_stream& s) { write_reconnect(s); }, "08"},
    {"download_header", [](memory_stream& s) { write_download_header(s, -1, 100); }, "10 ff ff 64"},
    {"frame_header", [](memory_stream& s) { write_frame_header(s, 0x10, -1, 2, 1); },
     "14 10 00 00 00 ff ff ff ff 02 01"},
    {"spawn_baseline_type", [](memory_stream& s) { begin_spawn_baseline(s); }, "0e"},
    {"playerinfo_type", [](memory_stream& s) { begin_playerinfo(s); }, "11"},
    {"packet_entities_type", [](memory_stream& s) { begin_packet_entities(s); }, "12"},
};

class MessageWriters : public testing::TestWithParam<writer_row> {};

TEST_P(MessageWriters, WritesTheTypeByteAndTheBody) {
    const writer_row& row = GetParam();
    memory_stream s;
    row.write(s);
    EXPECT_EQ(to_hex(s.bytes), to_hex(from_hex(row.bytes)));
    // The position must end behind the last byte, where the next message would start.
    EXPECT_EQ(s.position, s.size());
}

// A writer appends at the position and leaves what came before.
TEST_P(MessageWriters, AppendsBehindEarlierMessages) {
    const writer_row& row = GetParam();
    memory_stream s(std::vector<uint8_t>{0x06});
    // Steps past the 06 already in the stream, so the message has to land behind it.
    s.position = 1;
    row.write(s);
    EXPECT_EQ(to_hex(s.bytes), to_hex(from_hex("06 " + row.bytes)));
}

INSTANTIATE_TEST_SUITE_P(Rows, MessageWriters, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<writer_row>& info) {
                             // GoogleTest needs these names unique and made of letters, digits and
                             // underscores, which binds every new row.
                             return info.param.name;
                         });

}  // namespace
}  // namespace varrow
