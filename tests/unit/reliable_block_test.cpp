// The pending messages of a lobby client in its reliable blocks: whole messages as far as a block
// holds them, the rest in order in the next block once the client has the first, and only a
// message too large for any block given up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/scripted_client.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::client_packet;
using test::client_reply;
using test::scripted_client;
using test::server_message;

struct ReliableBlock : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    scripted_client bob{t, "10.0.0.2", 5002};
    scripted_client alice{t, "10.0.0.1", 5001};

    void SetUp() override {
        test::start_proxy(px, 4);
        // Bob first, so that Alice's buffer holds nothing but what the tests put there.
        bob.enter_lobby(test::userinfo_of("Bob"));
        alice.enter_lobby(test::userinfo_of("Alice"));
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        ASSERT_EQ(alice.state().reliable_buf.size(), 0u);
    }
    // Bob chats a line whose print is exactly `size` bytes in every pending buffer:
    // 0a 03 "[Bob: " text "]\n" 00. A line a second and a bit keeps Bob within the chat's
    // flood limit.
    std::string chat_of_size(size_t size, char fill) {
        const std::string text(size - 11, fill);
        px.clock.advance_ms(1100);
        bob.command("say " + text);
        return "[Bob: " + text + "]\n" + '\0';
    }
    // The print texts of a reply.
    static std::vector<std::string> prints(const client_reply& r) {
        std::vector<std::string> out;
        for (const server_message& m : r.messages)
            if (m.type == 10) out.push_back(m.text);
        return out;
    }
    client_reply move() { return alice.exchange(client_packet().move()); }
};

TEST_F(ReliableBlock, MessagesBeyondABlockWaitForTheNextOne) {
    // Five of 224 bytes make a block of 1120; 222 more would pass the 1200 a block holds.
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) lines.push_back(chat_of_size(224, static_cast<char>('a' + i)));
    lines.push_back(chat_of_size(222, 'f'));
    lines.push_back(chat_of_size(30, 'g'));

    client_reply r = move();
    EXPECT_EQ(r.size, 8u + 1120u + 50u);
    EXPECT_LT(r.sequence, 0) << "the block's packet carries the top bit";
    EXPECT_EQ(prints(r), std::vector<std::string>(lines.begin(), lines.begin() + 5));
    r = move();
    EXPECT_EQ(prints(r), std::vector<std::string>(lines.begin() + 5, lines.end()))
        << "the rest, in order, once the client has the first block";
    EXPECT_EQ(alice.state().reliable_buf.size(), 0u);
}

TEST_F(ReliableBlock, NothingIsLostOverSeveralPackets) {
    std::vector<std::string> lines;
    for (int i = 0; i < 24; ++i)
        lines.push_back(chat_of_size(40 + (i * 37) % 300, static_cast<char>('A' + i)));
    std::vector<std::string> received;
    int packets = 0;
    while (alice.state().reliable_buf.size() > 0 && packets < 20) {
        const client_reply r = move();
        ++packets;
        EXPECT_LT(r.size, 1400u);
        const std::vector<std::string> p = prints(r);
        EXPECT_FALSE(p.empty()) << "every packet carries what fits";
        received.insert(received.end(), p.begin(), p.end());
        if (packets == 2) lines.push_back(chat_of_size(100, 'z'));  // queued while others wait
    }
    EXPECT_EQ(received, lines);
    EXPECT_GT(packets, 3);
}

TEST_F(ReliableBlock, AMessageLongerThanABlockGoesAloneAndOneNoPacketHoldsIsGivenUp) {
    chat_of_size(1392, 'x');  // with the header, 1 400 bytes: no client takes that packet
    const std::string long_line = chat_of_size(1201, 'w');
    const std::string small = chat_of_size(30, 'y');
    client_reply r = move();
    EXPECT_EQ(r.size, 8u + 1201u + 50u);
    EXPECT_EQ(prints(r), std::vector<std::string>{long_line}) << "a block of its own";
    r = move();
    EXPECT_EQ(prints(r), std::vector<std::string>{small});
    EXPECT_EQ(alice.state().reliable_buf.size(), 0u);

    // A block of exactly 1200 bytes rides behind the frame that answers the move.
    const std::string fits = chat_of_size(1200, 'v');
    r = move();
    EXPECT_EQ(r.size, 8u + 1200u + 50u);
    EXPECT_EQ(prints(r), std::vector<std::string>{fits});
}

}  // namespace
}  // namespace varrow
