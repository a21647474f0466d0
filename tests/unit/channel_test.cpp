// The channel of the proxy's own connections as byte tables of header words: the packet numbers,
// the reliable bit, the acknowledge word with the parity of the client's reliable packets, stale
// and repeated packets, a lost block sent again, and the next block only once the first arrived.
#include "link/channel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/wire.hpp"
#include "support/hex.hpp"

namespace varrow {
namespace {

using test::from_hex;
using test::to_hex;

// One step of a connection: a packet from the client (its two header words) or a packet the
// proxy sends, with what is pending for the client queued first.
struct step {
    enum kind { from_client, to_client } what;
    uint32_t word1 = 0;         // from_client: sequence word
    uint32_t word2 = 0;         // from_client: acknowledge word
    bool taken = true;          // from_client: whether the packet is taken
    const char* queue = "";     // to_client: messages queued before the send, hex
    const char* expected = "";  // to_client: the whole packet, unreliable part "ee"
};

struct channel_row {
    const char* name;
    std::vector<step> steps;
};

void PrintTo(const channel_row& row, std::ostream* os) {
    *os << row.name;
}

step client(uint32_t w1, uint32_t w2, bool taken = true) {
    return {step::from_client, w1, w2, taken, "", ""};
}
step send(const char* expected, const char* queue = "") {
    return {step::to_client, 0, 0, true, queue, expected};
}

class Channel : public testing::TestWithParam<channel_row> {};

TEST_P(Channel, WordsAndBlocksAsAGameServerKeepsThem) {
    channel_state ch;
    channel_setup(ch);
    memory_stream pending;
    int n = 0;
    for (const step& s : GetParam().steps) {
        ++n;
        if (s.what == step::from_client) {
            EXPECT_EQ(channel_process(ch, s.word1, s.word2), s.taken) << "step " << n;
            continue;
        }
        const std::vector<uint8_t> q = from_hex(s.queue);
        pending.position = pending.size();
        write_bytes(pending, q.data(), q.size());
        memory_stream out;
        const std::vector<uint8_t> unreliable{0xEE};
        channel_transmit(ch, pending, unreliable, out);
        EXPECT_EQ(to_hex(out.bytes), to_hex(from_hex(s.expected))) << "step " << n;
    }
}

// A print of "a": 0a 02 61 00; of "b": 0a 02 62 00.
const channel_row rows[] = {
    {"numbers_from_one_without_reliable_data",
     {send("01 00 00 00 00 00 00 00 ee"), send("02 00 00 00 00 00 00 00 ee")}},
    {"acknowledges_the_latest_sequence_with_the_parity_of_reliable_packets",
     {client(1, 0), send("01 00 00 00 01 00 00 00 ee"), client(0x80000002u, 1),
      send("02 00 00 00 02 00 00 80 ee"), client(3, 2), send("03 00 00 00 03 00 00 80 ee"),
      client(0x80000004u, 3), send("04 00 00 00 04 00 00 00 ee")}},
    {"stale_and_repeated_packets_are_dropped_and_do_not_flip_the_parity",
     {client(0x80000005u, 0), client(0x80000005u, 0, false), client(4, 0, false),
      client(0x80000003u, 0, false), send("01 00 00 00 05 00 00 80 ee"), client(7, 0),
      send("02 00 00 00 07 00 00 80 ee")}},
    {"a_block_carries_the_top_bit_and_goes_ahead_of_the_unreliable_part",
     {send("01 00 00 80 00 00 00 00 0a 02 61 00 ee", "0a 02 61 00")}},
    {"the_block_is_not_sent_again_while_no_later_packet_is_acknowledged",
     {send("01 00 00 80 00 00 00 00 0a 02 61 00 ee", "0a 02 61 00"), client(1, 0),
      send("02 00 00 00 01 00 00 00 ee", "0a 02 62 00"), client(2, 1),
      send("03 00 00 00 02 00 00 00 ee")}},
    {"lost_block_sent_again_once_a_later_packet_arrived_without_its_parity",
     {send("01 00 00 80 00 00 00 00 0a 02 61 00 ee", "0a 02 61 00"),
      send("02 00 00 00 00 00 00 00 ee"), client(1, 2),
      send("03 00 00 80 01 00 00 00 0a 02 61 00 ee", "0a 02 62 00"), client(2, 0x80000003u),
      send("04 00 00 80 02 00 00 00 0a 02 62 00 ee")}},
    {"the_next_block_flips_the_parity_back",
     {send("01 00 00 80 00 00 00 00 0a 02 61 00 ee", "0a 02 61 00"), client(1, 0x80000001u),
      send("02 00 00 80 01 00 00 00 0a 02 62 00 ee", "0a 02 62 00"), client(2, 0x80000001u),
      send("03 00 00 00 02 00 00 00 ee"), client(3, 0x00000002u),
      send("04 00 00 00 03 00 00 00 ee")}},
    // The client's acknowledge of an unreliable echo must not count as delivery of a block of
    // parity 0: the second block has parity 0 and is only dropped on a packet that acknowledges it.
    {"parity_zero_block_needs_its_own_acknowledgement",
     {send("01 00 00 80 00 00 00 00 0a 02 61 00 ee", "0a 02 61 00"), client(1, 0x80000001u),
      send("02 00 00 80 01 00 00 00 0a 02 62 00 ee", "0a 02 62 00"), client(2, 0x80000001u),
      send("03 00 00 00 02 00 00 00 ee"), client(3, 0x80000003u),
      send("04 00 00 80 03 00 00 00 0a 02 62 00 ee")}},
};

INSTANTIATE_TEST_SUITE_P(Table, Channel, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelPending, MessageLengthsOfEveryKindTheProxyQueues) {
    const struct {
        const char* hex;
        size_t length;
    } cases[] = {
        {"0a 02 61 62 00 ff", 5},
        {"0b 72 0a 00 ff", 4},
        {"0d 05 00 78 00 ff", 5},
        {"0c 22 00 00 00 01 00 00 00 00 67 00 01 00 6d 00 ff", 16},
        {"0e 83 08 05 0a 34 12 78 56 ff", 9},
        {"0e 00 00 ff", 3},
        // The game's notices that spectators get on their reliable channel: a centre print and a
        // layout.
        {"0f 47 6f 21 00 ff", 5},
        {"04 78 76 20 30 00 ff", 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pending_message_length(from_hex(c.hex), 0), c.length) << c.hex;
    // An inventory: its type byte and 256 shorts, whatever follows.
    std::vector<uint8_t> inventory(1 + 512 + 2, 0x01);
    inventory[0] = 0x05;
    EXPECT_EQ(pending_message_length(inventory, 0), 513u);
}

}  // namespace
}  // namespace varrow
