// The packet trace: the blocks of single datagrams, the lines of every server message and entity
// update, which slot is traced, and the trace file's life from start-up to shutdown.
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/process_events.hpp"
#include "client_side/client_datagram.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "support/address.hpp"
#include "support/hex.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"
#include "support/trace_support.hpp"
#include "trace/format.hpp"

namespace varrow {
namespace {

using namespace std::string_view_literals;
using test::crlf_lines;
using test::file_content;
using test::from_hex;
using test::scoped_work_dir;
using test::to_hex;
using test::wire_bytes;

// The text goes behind four 0xFF bytes, and its length is taken from the view, so NULs survive
// only where the caller passes a literal ending in sv. "getchallenge\0"sv is 13 bytes and makes a
// datagram of 17, the size the expected "Packet 17" headers show, while a plain "client_connect"
// leaves without any NUL.
std::vector<uint8_t> connectionless(std::string_view text) {
    return wire_bytes().dword(0xFFFFFFFF).text(text).bytes;
}

// ---- One datagram's block, through trace_packet into the file ----

struct block_row {
    std::string name;
    // Printed in brackets after the packet size and handed to trace_packet unchanged. It is plain
    // text to the test, so the direction it names has to agree with has_qport by hand.
    std::string tag;
    // Says whether two more bytes follow the two sequence numbers. The rows set it for datagrams
    // tagged as going from client to proxy or from proxy to server. It makes no difference to a
    // connectionless datagram, as text_ends_at_its_nul shows with the flag on and no qport in its
    // block.
    bool has_qport;
    std::vector<uint8_t> datagram;
    // Views into string literals, which live as long as the program. Do not build an entry from a
    // temporary std::string, as the view would outlive it. Lines that contain a NUL need the sv
    // suffix, or the view would end before it.
    std::vector<std::string_view> expected;
};

// GoogleTest finds this overload through the namespace of the row type and uses it to describe a
// failing row. Without it the parameter would be shown as raw object bytes, which say nothing
// about the case.
void PrintTo(const block_row& row, std::ostream* os) {
    *os << row.name << " (" << row.tag << ") [" << to_hex(row.datagram) << "]";
}

// clang-format off
const std::vector<block_row> block_rows = {
    {"challenge_reply_keeps_its_nul", "pr <- sv", false, connectionless("challenge 4711\0"sv),
     {"Packet 19 (pr <- sv)", "{", "  Connectionless Message", "challenge 4711\0"sv, "}"}},
    {"text_without_nul", "cl <- PR", false, connectionless("client_connect"),
     {"Packet 18 (cl <- PR)", "{", "  Connectionless Message", "client_connect", "}"}},
    {"text_ends_at_its_nul", "cl -> pr", true, connectionless("ab\0cd"sv),
     {"Packet 9 (cl -> pr)", "{", "  Connectionless Message", "ab\0"sv, "}"}},
    {"marker_alone_reads_one_nul", "pr <- sv", false, connectionless(""),
     {"Packet 4 (pr <- sv)", "{", "  Connectionless Message", "\0"sv, "}"}},
    {"eight_byte_server_datagram", "pr <- sv", false, from_hex("01 00 00 00 02 00 00 00"),
     {"Packet 8 (pr <- sv)", "{", "  Sent Seq Num: 1", "  Last Seq Num: 2", "}"}},
    {"top_bits_print_r", "pr <- sv", false, from_hex("0c 00 00 80 05 00 00 80"),
     {"Packet 8 (pr <- sv)", "{", "  Sent Seq Num: 12R", "  Last Seq Num: 5R", "}"}},
    {"top_bit_alone_and_all_other_bits", "cl <- sp", false, from_hex("00 00 00 80 ff ff ff 7f"),
     {"Packet 8 (cl <- sp)", "{", "  Sent Seq Num: 0R", "  Last Seq Num: 2147483647", "}"}},
    {"client_to_proxy_shows_qport_not_messages", "cl -> pr", true,
     wire_bytes().hex("03 00 00 00 02 00 00 00 d2 04 04").text("new\0"sv).bytes,
     {"Packet 15 (cl -> pr)", "{", "  Sent Seq Num: 3", "  Last Seq Num: 2",
      "  QPort Num   : 1234", "}"}},
    {"proxy_to_server_qport_unsigned", "pr -> sv", true,
     from_hex("07 00 00 80 06 00 00 00 ff ff"),
     {"Packet 10 (pr -> sv)", "{", "  Sent Seq Num: 7R", "  Last Seq Num: 6",
      "  QPort Num   : 65535", "}"}},
    {"qport_cut_short", "cl -> pr", true, from_hex("01 00 00 00 00 00 00 00 05"),
     {"Packet 9 (cl -> pr)", "{", "  Sent Seq Num: 1", "  Last Seq Num: 0", "  QPort Num   : 5",
      "}"}},
    {"fed_datagram_shows_its_messages", "cl <- pr: Eve", false,
     wire_bytes().hex("01 00 00 00 00 00 00 00 0a 02").text("hi\n\0"sv).hex("06").bytes,
     {"Packet 15 (cl <- pr: Eve)", "{", "  Sent Seq Num: 1", "  Last Seq Num: 0", "  Print",
      "\tMode: 2", "\thi\n\0"sv, "  No Op", "}"}},
    {"nine_bytes_show_one_message", "cl <- sp", false, from_hex("02 00 00 00 01 00 00 00 07"),
     {"Packet 9 (cl <- sp)", "{", "  Sent Seq Num: 2", "  Last Seq Num: 1", "  SVC Disconnect",
      "}"}},
    {"header_cut_short", "pr <- sv", false, from_hex("01 00 00 00 02 00"),
     {"Packet 6 (pr <- sv)", "{", "  Sent Seq Num: 1", "  Last Seq Num: 2", "}"}},
};
// clang-format on

class TraceBlock : public testing::TestWithParam<block_row> {};

TEST_P(TraceBlock, WritesOneBlockAndLeavesTheDatagramAsItWas) {
    const block_row& row = GetParam();
    scoped_work_dir dir;
    test::test_proxy t;
    // Must equal the slot number given to trace_packet below, because a datagram of another slot
    // leaves no block.
    t.px.settings.trace_slot = 3;
    t.px.trace.open((dir.path() / "log.txt").string());
    memory_stream d(row.datagram);
    d.position = d.size();  // wherever a caller left it, the block starts at the first byte
    trace_packet(t.px, 3, d, row.tag, row.has_qport);
    // Closed before the file is read back, so the comparison sees the finished file.
    t.px.trace.close();
    EXPECT_EQ(file_content(dir.path() / "log.txt"), crlf_lines(row.expected));
    // The same datagram goes on to be handled after it is traced, so tracing may read it but must
    // not change a byte, even when it ends early or carries a reliable bit in its header.
    EXPECT_EQ(d.bytes, row.datagram);
}

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once per suite, so a new row needs a name of its own
// without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Rows, TraceBlock, testing::ValuesIn(block_rows),
                         [](const auto& info) { return info.param.name; });

// ---- The lines of each server message ----

struct message_row {
    std::string name;
    // Starts at the first message's type byte. The two sequence numbers of a datagram are left
    // out, since format_server_messages begins after them.
    std::vector<uint8_t> messages;
    std::vector<std::string_view> expected;
    // A No Op follows the message: it shows up as its own label only when the message before it
    // was read exactly as long as it is. Texts cut off by the datagram's end have nothing after.
    bool then_nop = true;
};

void PrintTo(const message_row& row, std::ostream* os) {
    *os << row.name << " [" << to_hex(row.messages) << "]";
}

// clang-format off
const std::vector<message_row> message_rows = {
    {"bad", from_hex("00"), {"  Bad Server Message"}},
    {"muzzle_flash", from_hex("01 34 12 07"), {"  MuzzleFlash", "\tEntity: 4660", "\tValue : 7"}},
    {"muzzle_flash2_unsigned_entity", from_hex("02 ff ff 01"),
     {"  MuzzleFlash2", "\tEntity: 65535", "\tValue : 1"}},
    {"temp_entity_kind_0", from_hex("03 00 01 00 02 00 03 00 04"), {"  Temp Entity"}},
    {"temp_entity_kind_24_twenty_bytes",
     from_hex("03 18 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0a 00"),
     {"  Temp Entity"}},
    {"temp_entity_kind_27_carries_two_positions",
     from_hex("03 1b 01 00 02 00 03 00 04 00 05 00 06 00"), {"  Temp Entity"}},
    {"temp_entity_kind_31_is_its_byte_alone", from_hex("03 1f"), {"  Temp Entity"}},
    {"layout", wire_bytes().hex("04").text("xv 0 string hi\0"sv).bytes,
     {"  Layout", "\txv 0 string hi\0"sv}},
    {"inventory_takes_512_bytes", wire_bytes().hex("05").fill(512, 0x06).bytes, {"  Inventory"}},
    {"no_op", from_hex("06"), {"  No Op"}},
    {"disconnect", from_hex("07"), {"  SVC Disconnect"}},
    {"reconnect", from_hex("08"), {"  SVC Reconnect"}},
    {"sound_bare", from_hex("09 00 05"), {"  Sound"}},
    {"sound_entity_and_position", from_hex("09 0c 05 23 01 01 00 02 00 03 00"), {"  Sound"}},
    {"sound_every_item", from_hex("09 1f 05 ff 01 00 23 01 01 00 02 00 03 00"), {"  Sound"}},
    {"print", wire_bytes().hex("0a 03").text("hello\n\0"sv).bytes,
     {"  Print", "\tMode: 3", "\thello\n\0"sv}},
    {"stufftext", wire_bytes().hex("0b").text("cmd configstrings 5 0\n\0"sv).bytes,
     {"  StuffText", "\tcmd configstrings 5 0\n\0"sv}},
    {"server_data_unsigned_key",
     wire_bytes().hex("0c 22 00 00 00 ff ff ff ff 01").text("baseq2\0"sv).hex("01 00")
         .text("q2dm1\0"sv).bytes,
     {"  Server Data", "\tVersion : 34", "\tLevelKey: 4294967295", "\tIsDemo  : 1",
      "\tGameDir : baseq2\0"sv, "\tEntity  : 1", "\tMapName : q2dm1\0"sv}},
    {"config_string", wire_bytes().hex("0d 21 00").text("maps/q2dm1.bsp\0"sv).bytes,
     {"  Config String", "\tCFG: 33", "\tmaps/q2dm1.bsp\0"sv}},
    {"config_string_unsigned_index", wire_bytes().hex("0d ff ff").text("x\0"sv).bytes,
     {"  Config String", "\tCFG: 65535", "\tx\0"sv}},
    {"spawn_baseline", from_hex("0e 83 08 05 07 34 12 78 56"),
     {"  Spawn Baseline", "\t  mask: 00000883", "\t  entity: 5", "\t  remove: 0",
      "\t  modelindex : 7", "\t  frame: 0", "\t  skin: 0", "\t  vwep: 0",
      "\t  effects: 00000000", "\t  renderfx: 00000000", "\t  origin[0]: 00001234",
      "\t  origin[1]: 00005678"}},
    {"spawn_baseline_of_entity_0", from_hex("0e 00 00"),
     {"  Spawn Baseline", "\t  mask: 00000000", "\t  entity: 0", "\t  remove: 0", "\t  frame: 0",
      "\t  skin: 0", "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"centerprint", wire_bytes().hex("0f").text("Go!\0"sv).bytes, {"  CenterPrint", "\tGo!\0"sv}},
    {"player_info_origin_and_stats",
     from_hex("11 02 00 01 00 02 00 03 00 05 00 00 00 64 00 c8 00"), {"  PlayerInfo"}},
    {"player_info_weapon_before_blend_and_fov",
     from_hex("11 00 3c 01 02 03 04 05 06 07 08 09 0a 0b 0c 5a 00 00 00 00"), {"  PlayerInfo"}},
    {"packet_entities_one_group_each",
     from_hex("12 01 03 10 00 40 09 00 00"),
     {"  Packet Entities",
      "\t  mask: 00000001", "\t  entity: 3", "\t  remove: 0", "\t  frame: 0", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000", "\t  origin[0]: 00000010",
      "\t  mask: 00000040", "\t  entity: 9", "\t  remove: 1", "\t  frame: 0", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"packet_entities_end_marker_with_mask_bits", from_hex("12 80 01 00 00"),
     {"  Packet Entities"}},
    {"packet_entities_empty", from_hex("12 00 00"), {"  Packet Entities"}},
    {"frame_without_delta", from_hex("14 10 00 00 00 ff ff ff ff 00 02 06 06"),
     {"  Frame", "\tCurrent Frame:16", "\tDelta Frame  :4294967295", "\tUnknown Byte :0",
      "\tCount        :2"}},
    {"frame_with_delta", from_hex("14 0b 00 00 80 0a 00 00 00 07 00"),
     {"  Frame", "\tCurrent Frame:2147483659", "\tDelta Frame  :10", "\tUnknown Byte :7",
      "\tCount        :0"}},
    {"download_adds_nothing", from_hex("10"), {}},
    {"delta_packet_entities_adds_nothing", from_hex("13"), {}},
    {"type_21_adds_nothing", from_hex("15"), {}},
    {"type_255_adds_nothing", from_hex("ff"), {}},
    // Cut off by the datagram's end: the fields not there show 0, a string is its NUL alone.
    {"muzzle_flash_cut_short", from_hex("01 34"),
     {"  MuzzleFlash", "\tEntity: 52", "\tValue : 0"}, false},
    {"layout_without_nul", from_hex("04 41 42"), {"  Layout", "\tAB"}, false},
    {"server_data_cut_short", from_hex("0c 22 00"),
     {"  Server Data", "\tVersion : 34", "\tLevelKey: 0", "\tIsDemo  : 0", "\tGameDir : \0"sv,
      "\tEntity  : 0", "\tMapName : \0"sv},
     false},
    {"frame_cut_short", from_hex("14 05 00"),
     {"  Frame", "\tCurrent Frame:5", "\tDelta Frame  :0", "\tUnknown Byte :0",
      "\tCount        :0"},
     false},
    {"packet_entities_without_end_marker", from_hex("12 40 09"),
     {"  Packet Entities", "\t  mask: 00000040", "\t  entity: 9", "\t  remove: 1", "\t  frame: 0",
      "\t  skin: 0", "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"},
     false},
};
// clang-format on

class TraceMessages : public testing::TestWithParam<message_row> {};

// The length of each message is tested through what follows it. In temp_entity_kind_0 the body
// ends with the byte 04: reading one byte too few would leave that 04 to be taken for a Layout
// message, and reading one too many would swallow the 06, so the "No Op" line would be lost.
TEST_P(TraceMessages, ReadsEachMessageAsLongAsItIs) {
    const message_row& row = GetParam();
    std::vector<uint8_t> bytes = row.messages;
    std::vector<std::string_view> expected = row.expected;
    // The row is const and shared, so the extra message and its label go into local copies. For
    // types that add nothing, such as 0x10, this label is the whole expected text, which shows
    // that reading went on after them.
    if (row.then_nop) {
        bytes.push_back(0x06);
        expected.push_back("  No Op");
    }
    read_cursor s(bytes);
    EXPECT_EQ(format_server_messages(s), crlf_lines(expected));
    // Text alone cannot show bytes left unread, so the cursor is checked too. This matters most
    // for the rows cut short, where no "No Op" follows to give a wrong length away.
    EXPECT_TRUE(at_end(s));
}

INSTANTIATE_TEST_SUITE_P(Rows, TraceMessages, testing::ValuesIn(message_rows),
                         [](const auto& info) { return info.param.name; });

// Of the four bytes, the three 07s lie before the cursor and would each print "SVC Disconnect" if
// reading began at the front. Only the 06 at offset 3 may show. That is how a caller can read the
// header first and then pass on the same cursor.
TEST(TraceMessages, StartAtTheStreamsPosition) {
    const std::vector<uint8_t> bytes = from_hex("07 07 07 06");
    read_cursor s(bytes, 3);
    EXPECT_EQ(format_server_messages(s), crlf_lines({"  No Op"}));
}

// ---- The lines of one entity update ----

struct entity_row {
    std::string name;
    const char* hex;
    // Decides what entity number 0 means. In a list it ends the list and yields no lines, while
    // outside one it is an ordinary entity: the bytes 00 00 give an empty text when this is true
    // and eight lines when it is false.
    bool list_mode;
    // Bytes the update takes from the front of hex. Rows with trailing bytes such as aa have a
    // smaller value here than their length, which catches a reader that goes too far.
    size_t consumed;
    std::vector<std::string_view> expected;
};

void PrintTo(const entity_row& row, std::ostream* os) {
    *os << row.name << " [" << row.hex << "] list_mode=" << row.list_mode;
}

// clang-format off
const std::vector<entity_row> entity_rows = {
    {"end_marker", "00 00 aa", true, 2, {}},
    // A long entity number and mask bits: still the end marker, and nothing after it is read.
    {"end_marker_with_fields_named", "81 01 00 00 aa bb", true, 4, {}},
    {"entity_0_outside_a_list", "00 00", false, 2,
     {"\t  mask: 00000000", "\t  entity: 0", "\t  remove: 0", "\t  frame: 0", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"two_byte_number_below_256", "80 01 05 00", true, 4,
     {"\t  mask: 00000180", "\t  entity: 5", "\t  remove: 0", "\t  frame: 0", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"every_field_widest",
     "ff ff ff 0f 05 01  01 02 03 04  11 22 01  05 12 00 00  78 56 34 12  ef be ad de"
     "  ff ff 00 80 34 12  0a b0 ff  01 00 02 00 ff ff  07 09 0f 27",
     true, 44,
     {"\t  mask: 0FFFFFFF", "\t  entity: 261", "\t  remove: 1", "\t  modelindex : 1",
      "\t  modelindex2: 2", "\t  modelindex3: 3", "\t  modelindex4: 4", "\t  frame: 290",
      "\t  skin: 5", "\t  vwep: 18", "\t  effects: 12345678", "\t  renderfx: DEADBEEF",
      "\t  origin[0]: 0000FFFF", "\t  origin[1]: 00008000", "\t  origin[2]: 00001234",
      "\t  angles[0]: 0A", "\t  angles[1]: B0", "\t  angles[2]: FF",
      "\t  old_origin: 00000001 00000002 0000FFFF", "\t  sound: 7", "\t  solid: 9999"}},
    {"two_byte_skin_one_byte_effects_two_byte_renderfx", "80 c0 84 02 07 34 12 ab ef be", true,
     10,
     {"\t  mask: 0284C080", "\t  entity: 7", "\t  remove: 0", "\t  frame: 0", "\t  skin: 52",
      "\t  vwep: 18", "\t  effects: 000000AB", "\t  renderfx: 0000BEEF"}},
    {"one_byte_skin_has_no_vwep", "80 80 01 07 ff", true, 5,
     {"\t  mask: 00018080", "\t  entity: 7", "\t  remove: 0", "\t  frame: 0", "\t  skin: 255",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"short_frame", "10 03 2a", false, 3,
     {"\t  mask: 00000010", "\t  entity: 3", "\t  remove: 0", "\t  frame: 42", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"event_read_but_not_shown", "20 03 09 aa", true, 3,
     {"\t  mask: 00000020", "\t  entity: 3", "\t  remove: 0", "\t  frame: 0", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"spare_bit_kept_in_the_mask", "80 20 04 aa", true, 3,
     {"\t  mask: 00002080", "\t  entity: 4", "\t  remove: 0", "\t  frame: 0", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000"}},
    {"cut_short_fields_show_0", "03 05 34", true, 3,
     {"\t  mask: 00000003", "\t  entity: 5", "\t  remove: 0", "\t  frame: 0", "\t  skin: 0",
      "\t  vwep: 0", "\t  effects: 00000000", "\t  renderfx: 00000000", "\t  origin[0]: 00000034",
      "\t  origin[1]: 00000000"}},
};
// clang-format on

class TraceEntity : public testing::TestWithParam<entity_row> {};

// The row every_field_widest sets all of the low 28 mask bits and shows how overlapping fields
// resolve. Its frame bytes 11 22 01 hold a one-byte frame and then a two-byte one, and the later
// 0x0122 wins, giving 290. Its four skin bytes 05 12 00 00 split into skin 5 and vwep 18.
TEST_P(TraceEntity, RendersOneUpdate) {
    const entity_row& row = GetParam();
    const std::vector<uint8_t> bytes = from_hex(row.hex);
    read_cursor s(bytes);
    EXPECT_EQ(format_entity(s, row.list_mode), crlf_lines(row.expected));
    // Needed beside the text, since an end marker prints nothing. For 81 01 00 00 aa bb the mask
    // takes two bytes and the number two, so the position must be 4, although bit 0 of the mask
    // names an origin field. With input cut short the position stops at the end: 03 05 34 gives 3.
    EXPECT_EQ(s.position, row.consumed);
}

INSTANTIATE_TEST_SUITE_P(Rows, TraceEntity, testing::ValuesIn(entity_rows),
                         [](const auto& info) { return info.param.name; });

// ---- Which slot is traced ----

// A proxy with the trace open on a file of its own, `debug` on.
struct traced_proxy {
    // The order of the members matters. They are destroyed in reverse, so the proxy and its trace
    // file go before the directory object, and px refers into t and so has to come after it.
    scoped_work_dir dir;
    test::test_proxy t;
    Proxy& px = t.px;

    // Opens the trace directly on a file in the work directory instead of going through start_up,
    // so these tests need no config.cfg and can choose the traced slot as an argument.
    explicit traced_proxy(int trace_slot) {
        px.settings.debug = true;
        px.settings.trace_slot = trace_slot;
        px.trace.open(log().string());
    }
    std::filesystem::path log() const { return dir.path() / "log.txt"; }
    // Closes the trace before reading it, which ends tracing for this proxy. Call it once, after
    // the last datagram has been sent.
    std::string written() {
        px.trace.close();
        return file_content(log());
    }
    // The port has to be 27000 plus the slot number, because from_client builds the sender's
    // address that way. The name is more than decoration: it appears in the tag of datagrams fed
    // to a spectator, as in "cl <- pr: Eve".
    void occupy(int s, int port, const std::string& name) {
        client_slot& c = px.slot(s);
        test::claim_slot(c, test::addr("127.0.0.1", port));
        c.name = name;
    }
    // Names the slot itself instead of having it looked up from the address. Slot 0 means a sender
    // that has none, which then writes from port 27000, an address no occupied slot uses.
    void from_client(int s, const std::vector<uint8_t>& bytes) {
        memory_stream d(bytes);
        handle_client_datagram(px, s, d, test::addr("127.0.0.1", 27000 + s));
    }
};

TEST(TraceSlot, OnlyTheTracedSlotsDatagramsAreWritten) {
    traced_proxy p(2);
    p.occupy(1, 27001, "Pat");
    p.occupy(2, 27002, "Eve");
    // The untraced slot asks both before and after the traced one, so the test also fails if
    // tracing slot 2 once were to leave the trace on for the next sender.
    p.from_client(1, connectionless("getchallenge\0"sv));
    p.from_client(2, connectionless("getchallenge\0"sv));
    p.from_client(1, connectionless("getchallenge\0"sv));
    // The number is chosen while the request is handled, so it can be read from the slot only
    // afterwards. The reply has no NUL, and its size is the four marker bytes plus the text: a
    // five-digit challenge makes 15 characters and therefore "Packet 19".
    const std::string challenge = "challenge " + std::to_string(p.px.slot(2).challenge);
    const std::string reply_header =
        "Packet " + std::to_string(4 + challenge.size()) + " (cl <- PR)";
    EXPECT_EQ(p.written(), crlf_lines({"Packet 17 (cl -> pr)", "{", "  Connectionless Message",
                                       "getchallenge\0"sv, "}", reply_header, "{",
                                       "  Connectionless Message", challenge, "}"}));
}

TEST(TraceSlot, SlotZeroTracesSendersWithoutASlot) {
    traced_proxy p(0);
    p.px.settings.maxclients = 1;
    // A newcomer's request is traced, its answer is not (it goes to an address without a slot).
    p.from_client(0, connectionless("getchallenge\0"sv));
    // A sequenced packet from an address without a slot is dropped, but traced first.
    p.from_client(0, from_hex("05 00 00 00 04 00 00 00 39 30 06"));
    // The second datagram has 11 bytes: two sequence numbers, the qport 39 30, which is 0x3039 or
    // 12345, and one message byte. That last 06 adds no line, because messages from a client are
    // not spelled out.
    EXPECT_EQ(p.written(),
              crlf_lines({"Packet 17 (cl -> pr)", "{", "  Connectionless Message",
                          "getchallenge\0"sv, "}", "Packet 11 (cl -> pr)", "{", "  Sent Seq Num: 5",
                          "  Last Seq Num: 4", "  QPort Num   : 12345", "}"}));
    // One answer for two datagrams: the sequenced one was written to the trace but got no reply.
    EXPECT_EQ(p.t.client.sent.size(), 1u) << "the challenge went out";
}

// The trace once held the admin password in clear, from a connect's userinfo and from an rcon
// text: both are masked, and nothing else changes.
TEST(TraceSlot, PasswordsAreMaskedInTheTrace) {
    // The password arrives in two places, as the value of a userinfo key and as the first word
    // after rcon. Six characters become eight asterisks, so the mask does not follow the
    // password's length. Slot 0 is traced because the senders have no slot.
    traced_proxy p(0);
    p.from_client(0, connectionless("connect 34 1 2 \"\\name\\Eve\\password\\s3cret\\rate\\8000\""
                                    "\n\0"sv));
    p.from_client(0, connectionless("rcon s3cret boot 2\0"sv));
    p.from_client(0, connectionless("getchallenge\0"sv));
    const std::string written = p.written();
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
    // The search for the password alone would also succeed on an empty trace. These positive
    // checks prove that the blocks were written and that the text around the mask, such as the
    // rate and the command, came through intact.
    EXPECT_NE(written.find("connect 34 1 2 \"\\name\\Eve\\password\\********\\rate\\8000\"\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("rcon ******** boot 2"), std::string::npos) << written;
    EXPECT_NE(written.find("getchallenge"), std::string::npos);
}

// The trace file is for the proxy's user alone, also when it was there before with other rights.
TEST(TraceFile, TheTraceIsReadableByItsOwnerOnly) {
    scoped_work_dir dir;
    const std::filesystem::path log = dir.path() / "log.txt";
    dir.write_file("log.txt", "an older trace");
    std::filesystem::permissions(log, std::filesystem::perms(0644));
    trace_file trace;
    trace.open(log.string());
    // Opening an existing file keeps its mode unless it is changed explicitly, so the 0644 set
    // above must have been narrowed by open. Masking with perms::mask leaves just the permission
    // bits to compare.
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms(0600));
    trace.close();
    // Removing the file makes the second open create it, so the other path is tested as well: a
    // new file must start with 0600 instead of whatever the process's umask would leave.
    std::filesystem::remove(log);
    trace.open(log.string());
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms(0600));
    trace.close();
}

// Slot 1 plays, slot 2 ("Eve") watches it with a ring of one datagram: the second server
// datagram fills the ring and goes to Eve as well.
struct feed_row {
    std::string name;
    // The same traffic runs for each row and only this number changes, so the rows together show
    // that the player's and the spectator's datagrams are told apart by slot.
    int trace_slot;
    std::vector<std::string_view> expected;
};

void PrintTo(const feed_row& row, std::ostream* os) {
    *os << row.name;
}

// clang-format off
const std::vector<feed_row> feed_rows = {
    {"player_slot_sees_the_server", 1,
     {"Packet 9 (pr <- sv)", "{", "  Sent Seq Num: 1", "  Last Seq Num: 0", "  No Op", "}",
      "Packet 14 (pr <- sv)", "{", "  Sent Seq Num: 2", "  Last Seq Num: 0", "  Print", "\tMode: 2",
      "\thi\n\0"sv, "}"}},
    {"spectator_slot_sees_its_feed", 2,
     {"Packet 14 (cl <- pr: Eve)", "{", "  Sent Seq Num: 1", "  Last Seq Num: 5R", "  Print",
      "\tMode: 2", "\thi\n\0"sv, "}"}},
    {"other_slot_sees_nothing", 3, {}},
};
// clang-format on

class TraceFeed : public testing::TestWithParam<feed_row> {};

TEST_P(TraceFeed, TracesUnderTheSlotsOwnNumber) {
    traced_proxy p(GetParam().trace_slot);
    p.px.settings.delay = 1;
    p.occupy(1, 27001, "Pat");
    p.occupy(2, 27002, "Eve");
    // Bob has no traffic. He fills slot 3 so that the row tracing it tests an occupied slot, not
    // an empty one.
    p.occupy(3, 27003, "Bob");
    client_slot& player = p.px.slot(1);
    test::play_from_start(player, test::addr("127.0.0.1", 27910));
    ring_reset(p.px, 1);
    client_slot& eve = p.px.slot(2);
    test::watch_in_game(eve, 1);
    // Eve's header is built from her own channel and not copied from the player's datagram.
    // Sequence 5 with the reliable bit 1 appears as "Last Seq Num: 5R", and her first datagram is
    // number 1, although the server numbered the one it carries 2 and acknowledged 0.
    eve.chan.incoming_sequence = 5;
    eve.chan.incoming_reliable_sequence = 1;

    for (const auto& bytes :
         {wire_bytes().hex("01 00 00 00 00 00 00 00 06").bytes,
          wire_bytes().hex("02 00 00 00 00 00 00 00 0a 02").text("hi\n\0"sv).bytes}) {
        memory_stream d(bytes);
        // The address is the proxy's only clue to whose server is speaking, so it must be the one
        // given to play_from_start above. Otherwise the datagram would not reach slot 1.
        receive_server_datagram(p.px, d, test::addr("127.0.0.1", 27910));
    }
    EXPECT_EQ(p.written(), crlf_lines(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, TraceFeed, testing::ValuesIn(feed_rows),
                         [](const auto& info) { return info.param.name; });

// ---- The trace file from start-up to shutdown ----

constexpr std::string_view newcomer_block =
    "Packet 17 (cl -> pr)\r\n{\r\n  Connectionless Message\r\ngetchallenge\0\r\n}\r\n"sv;

// Goes in through receive_client_datagram, which gets an address and no slot. The sender has no
// slot, so its request is traced only when the traced slot is 0. Expected text for one such call
// is newcomer_block.
void newcomer_asks(Proxy& px, int port) {
    memory_stream d(connectionless("getchallenge\0"sv));
    receive_client_datagram(px, d, test::addr("127.0.0.1", port));
}

struct startup_row {
    std::string name;
    bool has_config;
    // Both the value written to the config and the one expected in the settings after start-up. In
    // the row without a config it is therefore the default, off.
    bool debug;
    bool old_log;  // a debug/log.txt from an earlier run
};

void PrintTo(const startup_row& row, std::ostream* os) {
    *os << row.name;
}

// There is no row with debug on and no config, since the config is what switches it on.
const std::vector<startup_row> startup_rows = {
    {"no_config_no_trace", false, false, false},
    {"debug_off_no_trace", true, false, false},
    {"debug_on_makes_the_folder", true, true, false},
    {"debug_on_empties_an_old_file", true, true, true},
};

class TraceFile : public testing::TestWithParam<startup_row> {};

TEST_P(TraceFile, StartUpCreatesTheFileOnlyWithDebugOn) {
    const startup_row& row = GetParam();
    scoped_work_dir dir;
    if (row.has_config) dir.write_file("config.cfg", test::trace_config(row.debug, 0));
    if (row.old_log) {
        std::filesystem::create_directory(dir.path() / "debug");
        dir.write_file("debug/log.txt", "an earlier run\r\n");
    }
    const std::filesystem::path log = dir.path() / "debug" / "log.txt";
    test::test_proxy t;
    start_up(t.px, 7);
    EXPECT_EQ(t.px.settings.debug, row.debug);
    if (!row.debug) {
        // Traffic and a shutdown follow before the folder is looked for, so a trace file created
        // late, at the first datagram or on closing, would be noticed too.
        newcomer_asks(t.px, 27001);
        shut_down(t.px);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "debug"));
        return;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "debug"));
    EXPECT_TRUE(std::filesystem::exists(log));
    // An empty file means two things here: the text of an earlier run is gone, and start-up itself
    // writes no heading.
    EXPECT_EQ(file_content(log), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, TraceFile, testing::ValuesIn(startup_rows),
                         [](const auto& info) { return info.param.name; });

// Each block is in the file as soon as it is written, so that `tail -f` follows a running proxy.
TEST(TraceFile, EachBlockReachesTheFileAsItIsWritten) {
    scoped_work_dir dir;
    dir.write_file("config.cfg", test::trace_config(true, 0));
    test::test_proxy t;
    start_up(t.px, 7);
    const std::filesystem::path log = dir.path() / "debug" / "log.txt";
    EXPECT_EQ(file_content(log), "");
    newcomer_asks(t.px, 27001);
    // Read while the trace is still open, so the block must have been flushed already. The equal
    // check after shut_down then shows that closing adds nothing and writes nothing twice.
    EXPECT_EQ(file_content(log), newcomer_block);
    shut_down(t.px);
    EXPECT_EQ(file_content(log), newcomer_block);
}

TEST(TraceFile, AFolderThatCannotBeMadeIsReportedAndTheProxyRunsOn) {
    scoped_work_dir dir;
    dir.write_file("config.cfg", test::trace_config(true, 1));
    // A plain file takes the folder's name. A path that leads through it fails with ENOTDIR,
    // whereas making the folder would fail with EEXIST, so the reason expected below is the one
    // from opening debug/log.txt.
    dir.write_file("debug", "a file where the folder should be");
    test::test_proxy t;
    testing::internal::CaptureStderr();
    start_up(t.px, 7);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("debug/log.txt"), std::string::npos) << report;
    EXPECT_NE(report.find(std::strerror(ENOTDIR)), std::string::npos) << report;

    // Slot 1 is traced, but with no file a newcomer is simply served.
    testing::internal::CaptureStderr();
    // Two requests, because a failed open must not be reported again for each datagram. The
    // capture also spans shut_down, which has to stay silent about a file that was never opened.
    newcomer_asks(t.px, 27001);
    newcomer_asks(t.px, 27001);
    shut_down(t.px);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // ASSERT and not EXPECT, as the next check indexes the first entry and must not run on an
    // empty list.
    ASSERT_EQ(t.client.sent.size(), 2u);
    EXPECT_EQ(t.client.sent[0].to, test::addr("127.0.0.1", 27001));
    EXPECT_EQ(file_content(dir.path() / "debug"), "a file where the folder should be");
}

// The trace file is a full device: every write that reaches it fails. The failure comes with the
// flush of the first block, is reported once however many blocks follow, and the proxy serves its
// clients all the same.
struct full_device_row {
    std::string name;
    // Also the number of blocks the trace is asked to write, as each newcomer's request makes one
    // and its answer makes none.
    int datagrams;
};

void PrintTo(const full_device_row& row, std::ostream* os) {
    *os << row.name;
}

class TraceFileFull : public testing::TestWithParam<full_device_row> {};

TEST_P(TraceFileFull, AWriteErrorIsReportedOnceAndTheProxyRunsOn) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    const full_device_row& row = GetParam();
    scoped_work_dir dir;
    dir.write_file("config.cfg", test::trace_config(true, 0, 1));
    std::filesystem::create_directory(dir.path() / "debug");
    // The link lets start_up open debug/log.txt successfully, since /dev/full accepts opening and
    // fails writes with ENOSPC. The error therefore arises while the proxy is serving, unlike the
    // folder that cannot be made.
    std::filesystem::create_symlink("/dev/full", dir.path() / "debug" / "log.txt");
    test::test_proxy t;
    testing::internal::CaptureStderr();
    start_up(t.px, 7);
    // Every newcomer gets its challenge; they come as fast as the limit on challenges lets them.
    for (int i = 0; i < row.datagrams; ++i) {
        // Every request comes from a port of its own, 28000 upwards, so each is a new address
        // asking for the first time. With the step of 50 ms, 500 of them cover 25 seconds of the
        // test's clock.
        newcomer_asks(t.px, 28000 + i);
        t.px.clock.advance_ms(50);
    }
    // Has to be read before shut_down, which closes the trace in any case and would hide whether
    // the write error had closed it.
    const bool closed_on_the_way = !t.px.trace.is_open();
    shut_down(t.px);
    const std::string report = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(closed_on_the_way);
    const std::string reason = std::strerror(ENOSPC);
    // Finding the same position from the front and from the back means the reason occurs exactly
    // once. Both searches would also agree if it were missing, so that case is ruled out first.
    const size_t first = report.find(reason);
    EXPECT_NE(first, std::string::npos) << report;
    EXPECT_EQ(first, report.rfind(reason)) << report;
    EXPECT_EQ(t.client.sent.size(), static_cast<size_t>(row.datagrams));
}

// One block shows that a single failure is enough to be reported and to close the trace. Five
// hundred show that the report is not repeated and that every newcomer still gets an answer.
INSTANTIATE_TEST_SUITE_P(Rows, TraceFileFull,
                         testing::Values(full_device_row{"one_block", 1},
                                         full_device_row{"many_blocks", 500}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varrow
