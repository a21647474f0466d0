// Connecting a lobby slot upstream through the menu: the three messages a good address queues,
// the slot and the server endpoint pointed at the server, and the addresses that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process_events.hpp"
#include "support/hex.hpp"
#include "support/scripted_client.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::client_packet;
using test::client_reply;
using test::scripted_client;
using test::server_message;

// A print at level 2, as connecting reports its progress.
std::vector<uint8_t> print2(const std::string& text) {
    return test::bytes_of("\x0a\x02"s + text + '\0');
}

// The bytes of a reply behind its header.
std::vector<uint8_t> body(const client_reply& r) {
    std::vector<uint8_t> out;
    for (const server_message& m : r.messages)
        out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    return out;
}

struct ConnectSlot : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    scripted_client admin{t, "10.0.0.1", 5001};

    void SetUp() override {
        test::start_proxy(px, 4, "4455");
        px.settings.delay = 5;
        admin.enter_lobby(test::userinfo_of("Boss", "4455"));
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        admin.command("invprev");
        admin.command("invuse");  // the server page
        ASSERT_EQ(admin.state().menu_page, 2);
    }
    // Chooses the first server entry, configured to `text`.
    client_reply choose_entry(const std::string& text) {
        px.menu(7).text = text;
        return admin.command("invuse");
    }
    // Chooses Custom and types `text` at the chat prompt.
    client_reply type_address(const std::string& text) {
        admin.state().menu_cursor = 5;
        admin.command("invuse");
        EXPECT_TRUE(awaits_host(admin.state()));
        const client_reply r = admin.command("say " + text);
        admin.state().menu_cursor = 1;
        return r;
    }
};

TEST_F(ConnectSlot, APresetEntryConnectsAndQueuesThreeMessages) {
    const client_reply r = choose_entry("127.0.0.1:27910");
    EXPECT_EQ(test::to_hex(body(r)),
              test::to_hex(test::concat({print2("[Trying: 127.0.0.1:27910.]\n"),
                                         print2("[Connecting To: 127.0.0.1:27910.]\n"),
                                         test::bytes_of("\x0breconnect\n"s + '\0')})));
    const client_slot& c = admin.state();
    EXPECT_TRUE(plays_on(c, test::addr("127.0.0.1", 27910)));
    EXPECT_EQ(c.ring_count, 0);
    EXPECT_TRUE(c.ring.empty());
    EXPECT_TRUE(t.server.sent.empty()) << "the proxy sends the server nothing of its own";

    // Until its fresh handshake the client is on its lobby connection: the proxy answers it (and
    // would send the "reconnect" again if it were lost), and nothing goes to the game server.
    const client_reply lobby = admin.exchange(client_packet().move());
    EXPECT_GT(lobby.sequence, r.sequence);
    EXPECT_TRUE(t.server.sent.empty());

    // Its handshake starts the player's own connection: from then on its packets go on to the
    // game server.
    admin.send_text("getchallenge\n");
    EXPECT_TRUE(is_player(c) && !is_reconnecting(c));
    EXPECT_EQ(t.server.sent.size(), 1u);
    admin.send(client_packet().move());
    EXPECT_EQ(t.server.sent.size(), 2u);
    EXPECT_TRUE(admin.take().empty());
}

TEST_F(ConnectSlot, TypedAddressesConnectWithTheirQuotesShown) {
    struct row {
        std::string typed;
        std::string host;
        int32_t port;
    };
    const std::vector<row> rows = {
        {"\"10.0.0.5:27910\"", "10.0.0.5", 27910}, {"10.0.0.5:27910", "10.0.0.5", 27910},
        {"\"10.0.0.5:27910", "10.0.0.5", 27910},   {"\"192.168.100.200:1\"", "192.168.100.200", 1},
        {"\"10.0.0.5:65535\"", "10.0.0.5", 65535},
    };
    for (const row& r : rows) {
        const client_reply reply = type_address(r.typed);
        EXPECT_EQ(test::to_hex(body(reply)),
                  test::to_hex(test::concat({print2("[Trying: " + r.typed + ".]\n"),
                                             print2("[Connecting To: " + r.typed + ".]\n"),
                                             test::bytes_of("\x0breconnect\n"s + '\0')})))
            << r.typed;
        EXPECT_TRUE(plays_on(admin.state(), test::addr(r.host, r.port))) << r.typed;
        EXPECT_FALSE(awaits_host(admin.state())) << r.typed;
        test::back_in_lobby(admin.state());  // back to the lobby for the next row
    }
}

TEST_F(ConnectSlot, BadAddressesAreReportedAndChangeNothing) {
    const std::vector<std::string> entries = {
        "10.0.0.5",
        "10.0.0.5:27a10",
        "gamehost:27910",
        "10.0.0.5:65536",
        "10.0.0.5:27910:1",
        "10.0.0.5:",
        ":27910",
        "27910",
        "10.0.0.5:0",
        "300.0.0.5:27910",
        "10.0.0:27910",
        "10.0.0.5:\"27910\"",
        "10.0.0.5:99999999999",
    };
    for (const std::string& text : entries) {
        const client_reply r = choose_entry(text);
        EXPECT_EQ(test::to_hex(body(r)),
                  test::to_hex(test::concat({print2("[Trying: " + text + ".]\n"),
                                             print2("[Bad Server Address: " + text + ".]\n")})))
            << text;
        EXPECT_FALSE(is_player(admin.state())) << text;
        EXPECT_TRUE(admin.state().ring.empty()) << text;
    }
}

// A host with leading zeros names the address the socket reports for the server's datagrams, so
// that they find the slot; a part of more than three digits is refused. Both from a configured
// server entry and typed after Custom.
TEST_F(ConnectSlot, HostsWithLeadingZerosAreTheAddressTheyName) {
    struct row {
        std::string host;
        std::string kept;  // empty: refused
    };
    const std::vector<row> rows = {
        {"127.000.0.01", "127.0.0.1"}, {"010.000.000.005", "10.0.0.5"},
        {"127.0.0.1", "127.0.0.1"},    {"0127.0.0.1", ""},
        {"127.0.0.0001", ""},          {"127.0.0.256", ""},
    };
    for (const bool typed : {false, true}) {
        for (const row& r : rows) {
            const std::string text = typed ? "\"" + r.host + ":27910\"" : r.host + ":27910";
            const client_reply reply = typed ? type_address(text) : choose_entry(text);
            const std::string what = (typed ? "typed " : "entry ") + text;
            client_slot& c = admin.state();
            if (r.kept.empty()) {
                EXPECT_EQ(
                    test::to_hex(body(reply)),
                    test::to_hex(test::concat({print2("[Trying: " + text + ".]\n"),
                                               print2("[Bad Server Address: " + text + ".]\n")})))
                    << what;
                EXPECT_FALSE(is_player(c)) << what;
                continue;
            }
            EXPECT_TRUE(plays_on(c, test::addr(r.kept, 27910))) << what;
            // The server answers from its address as the socket reports it.
            memory_stream d(test::connectionless("challenge 5"));
            receive_server_datagram(px, d, test::addr(r.kept, 27910));
            EXPECT_EQ(c.ring_count, 1) << what << ": the server's datagram did not find the slot";
            test::back_in_lobby(c);  // back to the lobby for the next row
            c.ring_count = 0;
            c.reliable_buf.clear();
        }
    }
}

TEST_F(ConnectSlot, AfterABadTypedAddressTheClientMayTypeAnother) {
    const client_reply bad = type_address("\"gamehost:27910\"");
    EXPECT_EQ(test::to_hex(body(bad)),
              test::to_hex(test::concat({print2("[Trying: \"gamehost:27910\".]\n"),
                                         print2("[Bad Server Address: \"gamehost:27910\".]\n")})));
    EXPECT_TRUE(awaits_host(admin.state()));
    const client_reply good = admin.command("say \"10.0.0.7:27911\"");
    EXPECT_TRUE(plays_on(admin.state(), test::addr("10.0.0.7", 27911)));
    EXPECT_EQ(good.messages.size(), 3u);
}

TEST_F(ConnectSlot, TheNewPlayersReconnectSendsNobodyElseAway) {
    scripted_client bob(t, "10.0.0.2", 5002);
    bob.enter_lobby(test::userinfo_of("Bob"));
    bob.exchange(client_packet().move());
    choose_entry("10.0.0.9:27910");
    ASSERT_TRUE(plays_on(admin.state(), test::addr("10.0.0.9", 27910)));

    // The client runs the stuffed "reconnect": it leaves the proxy's lobby game with three
    // disconnects and asks the new server for a challenge, both through the proxy.
    t.server.sent.clear();
    for (int i = 0; i < 3; ++i) admin.send(client_packet().command_at_end("disconnect"));
    admin.send_text("getchallenge\n");
    EXPECT_EQ(bob.state().reliable_buf.size(), 0u) << "Bob is not told to reconnect";
    EXPECT_FALSE(is_reconnecting(bob.state()));
    ASSERT_FALSE(t.server.sent.empty());
    EXPECT_EQ(t.server.sent.back().bytes, test::connectionless("getchallenge\n"));
    EXPECT_TRUE(plays_on(admin.state(), test::addr("10.0.0.9", 27910)));
    EXPECT_FALSE(is_reconnecting(admin.state()));
}

TEST_F(ConnectSlot, TheNewPlayersDelayedViewStartsEmpty) {
    admin.state().view = std::make_unique<game_view>();
    admin.state().view->has_level = true;
    admin.state().view->configstrings[33] = "maps/old.bsp\0";
    choose_entry("10.0.0.9:27910");
    ASSERT_TRUE(plays_on(admin.state(), test::addr("10.0.0.9", 27910)));
    ASSERT_NE(admin.state().view, nullptr);
    EXPECT_FALSE(admin.state().view->has_level);
    EXPECT_TRUE(admin.state().view->configstrings[33].empty());
}

}  // namespace
}  // namespace varrow
