// The real UDP endpoint over loopback: binding, sending a stream, receiving whole datagrams with
// their sender, and the errors it raises.
#include "app/udp_endpoint.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "support/address.hpp"
#include "support/udp_peer.hpp"

namespace varrow {
namespace {

using test::udp_peer;

// One datagram together with its sender, so that receive_within can hand both back in a single
// optional.
struct received {
    memory_stream datagram;
    net_address from;
};

// Polls the non-blocking endpoint for a bounded while.
std::optional<received> receive_within(udp_endpoint& e, int attempts = 200) {
    received r;
    // With the default 200 attempts and a 5 ms pause after each failed one, an empty result means
    // at least a second of waiting. A datagram already queued returns without any sleep.
    for (int i = 0; i < attempts; ++i) {
        if (e.receive(r.datagram, r.from)) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Test payload that makes a shifted or cut datagram visible: the bytes run 3, 10, 17 and wrap
// modulo 256, so index 36 gives 255 and index 37 gives 6. As 7 is odd, a value repeats only after
// 256 bytes.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(udp_endpoint, port_zero_binds_a_port_the_system_chose) {
    udp_endpoint e;
    EXPECT_EQ(e.local_port(), 0);
    e.bind(0);
    EXPECT_GT(e.local_port(), 0);
    // A second bind failing this way shows that the reported port is really held, not just a
    // number.
    EXPECT_EQ(test::loopback_bind_error(e.local_port()), EADDRINUSE);
}

TEST(udp_endpoint, binds_the_port_asked_for) {
    const int port = test::free_udp_port();
    udp_endpoint e;
    e.bind(port);
    EXPECT_EQ(e.local_port(), port);
}

TEST(udp_endpoint, taken_port_raises_bind_error_naming_it) {
    udp_peer holder;
    udp_endpoint e;
    try {
        e.bind(holder.port());
        FAIL() << "bind succeeded on a taken port";
    } catch (const bind_error& error) {
        EXPECT_EQ(error.error_number, EADDRINUSE);
        const std::string text = error.what();
        EXPECT_NE(text.find(std::to_string(holder.port())), std::string::npos) << text;
        EXPECT_NE(text.find("Address already in use"), std::string::npos) << text;
    }
}

TEST(udp_endpoint, port_out_of_range_raises_bind_error) {
    udp_endpoint e;
    // Cut down to 16 bits these would pass as valid ports: -1 as 65535, 65536 as 0, which asks for
    // any free port, and 70000 as 4464. The range therefore has to be checked before the
    // conversion.
    for (int port : {-1, 65536, 70000}) {
        try {
            e.bind(port);
            FAIL() << "bind accepted port " << port;
        } catch (const bind_error& error) {
            EXPECT_NE(std::string(error.what()).find(std::to_string(port)), std::string::npos);
        }
    }
}

TEST(udp_endpoint, send_delivers_the_whole_stream_from_its_start) {
    udp_peer peer;
    udp_endpoint e;
    e.bind(0);
    memory_stream s(pattern(300));
    // A read position in the middle must not matter to send: starting from it would deliver 180
    // bytes instead of 300.
    s.position = 120;
    e.send(s, test::addr("127.0.0.1", peer.port()));
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, pattern(300));
    EXPECT_EQ(got->from_port, e.local_port());
}

TEST(udp_endpoint, oversized_send_raises_the_system_error) {
    udp_peer peer;
    udp_endpoint e;
    e.bind(0);
    try {
        // Over IPv4 a UDP payload ends at 65507 bytes (65535 less 20 for the IP header and 8 for
        // the UDP header), so the system refuses this one.
        e.send(memory_stream(pattern(70000)), test::addr("127.0.0.1", peer.port()));
        FAIL() << "a 70000-byte datagram was sent";
    } catch (const proxy_error& error) {
        EXPECT_NE(std::string(error.what()).find("Message too long"), std::string::npos)
            << error.what();
    }
}

TEST(udp_endpoint, receive_reports_nothing_when_nothing_waits) {
    udp_endpoint e;
    e.bind(0);
    memory_stream s;
    // A recognisable sender, to show that a receive returning false leaves the caller's address
    // untouched.
    net_address from{0x01020304u, 999};
    EXPECT_FALSE(e.receive(s, from));
    EXPECT_EQ(from, (net_address{0x01020304u, 999}));
}

TEST(udp_endpoint, receive_gives_one_datagram_with_its_sender) {
    udp_peer peer;
    udp_endpoint e;
    e.bind(0);
    // Both are sent before the first receive, so joining them would show up as 59 bytes instead of
    // 50 and then 9.
    peer.send_to(e.local_port(), pattern(50));
    peer.send_to(e.local_port(), pattern(9));
    const auto first = receive_within(e);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->datagram.bytes, pattern(50));
    EXPECT_EQ(first->datagram.position, 0u);
    EXPECT_EQ(first->from, test::addr("127.0.0.1", peer.port()));
    const auto second = receive_within(e);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->datagram.bytes, pattern(9));
}

TEST(udp_endpoint, a_reused_stream_holds_only_the_latest_datagram) {
    udp_peer peer;
    udp_endpoint e;
    e.bind(0);
    peer.send_to(e.local_port(), pattern(200));
    peer.send_to(e.local_port(), pattern(3));
    memory_stream s;
    net_address from;
    // The loop stops on the first success with the datagram left in s; the size check below also
    // catches running out of attempts.
    for (int i = 0; i < 200 && !e.receive(s, from); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(s.size(), 200u);
    // Past the end of the 3-byte datagram to come, so receive has to reset the position as well as
    // replace the bytes.
    s.position = 150;
    bool got = false;
    // The result is kept here because s still holds the first datagram until the second arrives.
    for (int i = 0; i < 200 && !(got = e.receive(s, from)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(s.bytes, pattern(3));
    EXPECT_EQ(s.position, 0u);
}

TEST(udp_endpoint, large_and_empty_datagrams_arrive_whole) {
    udp_peer peer;
    udp_endpoint e;
    e.bind(0);
    peer.send_to(e.local_port(), pattern(65000));
    // UDP allows a datagram without payload. It must count as received, with its sender, and not
    // be mistaken for an empty queue.
    peer.send_to(e.local_port(), std::vector<uint8_t>{});
    const auto large = receive_within(e);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->datagram.bytes, pattern(65000));
    const auto empty = receive_within(e);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->datagram.size(), 0u);
    EXPECT_EQ(empty->from, test::addr("127.0.0.1", peer.port()));
}

// An address as the trace and the event log print it: each part in decimal without leading
// zeros, and the same address when the text is read back.
TEST(udp_endpoint, sender_addresses_print_in_their_dotted_form) {
    // The first part of the dotted form is the highest byte: 0x0A096364 is 0A, 09, 63, 64, hence
    // 10.9.99.100.
    const struct {
        uint32_t address;
        const char* text;
    } table[] = {
        {0x7F000001u, "127.0.0.1"},       {0x00000000u, "0.0.0.0"},
        {0xFFFFFFFFu, "255.255.255.255"}, {0x0A096364u, "10.9.99.100"},
        {0xC0A8010Au, "192.168.1.10"},    {0x01020304u, "1.2.3.4"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(dotted_ipv4(row.address), row.text);
        uint32_t back = 0;
        ASSERT_TRUE(parse_ipv4(row.text, back)) << row.text;
        EXPECT_EQ(back, row.address) << row.text;
        EXPECT_EQ(address_text({row.address, 27901}), std::string(row.text) + ":27901");
    }
}

}  // namespace
}  // namespace varrow
