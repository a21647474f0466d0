// The scripted client fed from outside, as the load tool's receive threads feed it while they read
// its socket: its channel takes the newest datagram read there as a stock client takes one, and
// its moves acknowledge that datagram and name the frame it was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/q2_client.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {
namespace {

constexpr uint32_t top_bit = 0x80000000u;
constexpr size_t client_header = 10;

// What the proxy side of the connection "read": the newest datagram, the parity of the reliable
// blocks among those read, that datagram's acknowledge word and the frame to name; then what the
// client's next move must carry.
struct follow_case {
    uint32_t sequence, parity, acknowledge;
    int32_t frame;
    uint32_t want_sequence_word, want_acknowledge_word;
    int32_t want_frame;
};

// The client sent its one reliable command ("x", parity 1) in datagram 1.
const follow_case cases[] = {
    // Newer, with a reliable block among those read; the client's block not yet acknowledged.
    {40, 1, 1, 33, 2, 40 | top_bit, 33},
    // Stale: the channel drops it and keeps acknowledging 40; the frame named is the new one.
    {39, 0, 1, 34, 3, 40 | top_bit, 34},
    // The proxy took datagram 3 without the block's parity: the block goes again; no whole frame.
    {45, 1, 3, -1, 4 | top_bit, 45 | top_bit, -1},
    // Another reliable block read (parity back to 0), and the client's block acknowledged.
    {46, 0, 4 | top_bit, 46, 5, 46, 46},
};

TEST(followed_client, moves_acknowledge_what_was_read_elsewhere_and_name_its_frame) {
    udp_peer server;
    client_options o;
    o.qport = 91;
    q2_client client(server.port(), o);
    // Both answers of the handshake wait on the client's socket before it asks.
    server.send_to(client.port(), connectionless("challenge 5 p=34"));
    server.send_to(client.port(), connectionless("client_connect"));
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(server.receive(1s));  // getchallenge
    ASSERT_TRUE(server.receive(1s));  // connect
    client.send_command("x");
    const auto command = server.receive(1s);
    ASSERT_TRUE(command);
    ASSERT_EQ(get_long(command->bytes, 0), 1 | top_bit);

    const std::vector<uint8_t> block{4, 'x', 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        client.follow(c.sequence, c.parity, c.acknowledge, c.frame);
        client.send_move();
        const auto move = server.receive(1s);
        ASSERT_TRUE(move);
        const std::vector<uint8_t>& b = move->bytes;
        ASSERT_GE(b.size(), client_header + block.size() + 6);
        EXPECT_EQ(get_long(b, 0), c.want_sequence_word);
        EXPECT_EQ(get_long(b, 4), c.want_acknowledge_word);
        size_t at = client_header;
        if (c.want_sequence_word & top_bit) {
            EXPECT_EQ(std::vector<uint8_t>(b.begin() + at, b.begin() + at + block.size()), block);
            at += block.size();
        }
        ASSERT_EQ(b[at], clc::move);
        EXPECT_EQ(static_cast<int32_t>(get_long(b, at + 2)), c.want_frame);
    }
}

}  // namespace
}  // namespace varrow::test
