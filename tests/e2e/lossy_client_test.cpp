// The scripted client's injected loss over real loopback UDP: each direction drops what its seeded
// link says, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/q2_client.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {
namespace {

// What got through each way when 40 datagrams go each way at 50 % loss.
struct crossing {
    std::string up, down;
};

crossing cross(uint64_t seed) {
    udp_peer server;
    client_options o;
    o.qport = 77;
    o.loss = 0.5;
    o.loss_seed = seed;
    q2_client client(server.port(), o);
    crossing c;
    for (int i = 0; i < 40; ++i) {
        const std::string text = "ping " + std::to_string(i);
        client.send_connectionless(text);
        auto got = server.receive(50ms);
        c.up += got ? '1' : '0';
        if (got) {
            EXPECT_EQ(std::string(got->bytes.begin() + 4, got->bytes.end()), text);
        }
    }
    EXPECT_EQ(static_cast<int>(std::count(c.up.begin(), c.up.end(), '0')), client.lost_sent());
    for (int i = 0; i < 40; ++i) {
        server.send_to(client.port(), connectionless("pong " + std::to_string(i)));
        c.down += client.receive(1s) ? '1' : '0';
    }
    EXPECT_EQ(static_cast<int>(std::count(c.down.begin(), c.down.end(), '0')),
              client.lost_received());
    EXPECT_EQ(client.sent().size(), 40u);
    return c;
}

TEST(lossy_client, loses_the_same_datagrams_for_the_same_seed) {
    const crossing a = cross(11), b = cross(11), c = cross(12);
    EXPECT_EQ(a.up, b.up);
    EXPECT_EQ(a.down, b.down);
    EXPECT_NE(a.up + a.down, c.up + c.down);
    EXPECT_NE(a.up.find('0'), std::string::npos);
    EXPECT_NE(a.up.find('1'), std::string::npos);
    EXPECT_NE(a.down.find('0'), std::string::npos);
    EXPECT_NE(a.down.find('1'), std::string::npos);
}

}  // namespace
}  // namespace varrow::test
