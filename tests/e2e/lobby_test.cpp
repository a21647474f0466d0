// End-to-end tests of the lobby against the built proxy: the handshake and the join byte for
// byte, the menu and its keys, chat between two clients, the full-house refusal, and status and
// rcon from an address without a slot.
#include <gtest/gtest.h>

#include <regex>

#include "support/e2e_proxy.hpp"
#include "support/hex.hpp"
#include "support/lobby_view.hpp"
#include "support/q2_client.hpp"

namespace varrow::test {
namespace {

// Each test starts its own proxy from one shared configuration, drives it with scripted clients
// and compares the replies with literal bytes or text. Clients first go through handshake and
// join; a joined client is ready once config string 5, the menu, has arrived. Packets pile up in a
// client's received list, so a test notes the list's size before an action and looks from that
// index on for its effect. The helpers flatten those packets into messages and pick them by type
// byte, using the constants here.
constexpr uint8_t svc_print = 10;
constexpr uint8_t svc_stufftext = 11;
constexpr uint8_t svc_serverdata = 12;
constexpr uint8_t svc_configstring = 13;
constexpr uint8_t svc_spawnbaseline = 14;
constexpr uint8_t svc_frame = 20;

// Shared by the configuration and the rcon command of the kick test, so that the two cannot drift
// apart.
const std::string admin_password = "e2e-admin";

// The tests depend on these values: two clients fill the house, the game directory comes back in
// Server Data, the motd is looked for at row 122, and the four servers take rows 42 to 72 of the
// second menu page, which pushes the entries after them to 82 and 92.
config_values lobby_config() {
    config_values v;
    v.maxclients = "2";
    v.admin_password = admin_password;
    v.lobby_game_dir = "e2elobby";
    v.motd = {"Welcome to the e2e lobby"};
    v.servers = {"127.0.0.1:27001", "127.0.0.1:27002", "127.0.0.1:27003", "127.0.0.1:27004"};
    return v;
}

client_options named(const std::string& name) {
    client_options o;
    o.name = name;
    return o;
}

// Builds the exact layout text of one menu row, for example xv 58 yv 62 string2 "Quit" for row 62.
// Row and closing quote are part of the match, so a label at another height or with more text
// after it does not count.
std::string item_at(int y, const std::string& text) {
    return "xv 58 yv " + std::to_string(y) + " string2 \"" + text + "\" ";
}

// The messages of the packets received from `from` on, in order.
std::vector<server_message> messages_from(const q2_client& c, size_t from) {
    // Packet boundaries are lost here, so checks on packet size or sequence must use the received
    // list itself. A start index at or past the end gives an empty list.
    std::vector<server_message> all;
    for (size_t i = from; i < c.received().size(); ++i)
        all.insert(all.end(), c.received()[i].messages.begin(), c.received()[i].messages.end());
    return all;
}

std::vector<server_message> of_type(const std::vector<server_message>& list, uint8_t type) {
    std::vector<server_message> out;
    for (const auto& m : list)
        if (m.type == type) out.push_back(m);
    return out;
}

// A lobby client that has been through the handshake and the join.
struct joined_client {
    // The steps run in order and stop at the first that fails, which leaves ok false. Googletest's
    // ASSERT macros cannot be used in a constructor, so each test has to assert ok itself before
    // it uses the client.
    joined_client(int port, const std::string& name) : client(port, named(name)) {
        ok = client.handshake() && client.join() &&
             client.pump_until([&] { return client.configstrings().count(5) == 1; });
    }
    q2_client client;
    bool ok = false;
};

// Both requests go out before any reply is read, so the proxy must answer each one and not only
// the latest.
TEST(lobby, handshake_answers_each_getchallenge_and_then_connect) {
    e2e_proxy proxy(lobby_config());
    ASSERT_TRUE(proxy.started()) << proxy.output();
    q2_client alice(proxy.port(), named("alice"));
    alice.send_connectionless("getchallenge\n");
    alice.send_connectionless("getchallenge\n");
    int challenge = 0;
    for (int i = 0; i < 2; ++i) {
        const auto reply = alice.receive(2s);
        ASSERT_TRUE(reply && reply->connectionless) << proxy.output();
        std::smatch m;
        // The match results keep iterators into the searched string, so it needs a name and must
        // outlive them.
        const std::string text = reply->text;
        // regex_match has to cover the whole text, so anything after the digits fails the test.
        ASSERT_TRUE(std::regex_match(text, m, std::regex("challenge (\\d+)"))) << text;
        const int n = std::stoi(m[1].str());
        EXPECT_GE(n, 1);
        if (i == 1) {
            EXPECT_EQ(n, challenge) << "the same challenge for the same address";
        }
        challenge = n;
    }

    ASSERT_TRUE(alice.connect(challenge, 1));
    // Two challenge replies and one connect reply: a third challenge or a repeated answer would
    // break the count and the index used next.
    ASSERT_EQ(alice.received().size(), 3u);
    EXPECT_EQ(alice.received()[2].bytes, connectionless("client_connect"));

    // A wrong challenge gets no answer at all; the right one, sent after it, does.
    q2_client bob(proxy.port(), named("bob"));
    const auto bob_challenge = bob.get_challenge();
    ASSERT_TRUE(bob_challenge);
    // The wrong value is a neighbour of the right one that stays positive: 500 becomes 499, while
    // 1 becomes 2 instead of 0.
    EXPECT_FALSE(bob.connect(*bob_challenge == 1 ? 2 : *bob_challenge - 1, 1));
    EXPECT_TRUE(bob.connect(*bob_challenge, 1));
}

TEST(lobby, join_serves_the_lobby_game_and_begin_brings_frame_and_menu) {
    e2e_proxy proxy(lobby_config());
    ASSERT_TRUE(proxy.started()) << proxy.output();
    q2_client alice(proxy.port(), named("alice"));
    ASSERT_TRUE(alice.handshake());
    ASSERT_TRUE(alice.join()) << proxy.output();
    ASSERT_TRUE(alice.pump_until([&] { return alice.configstrings().count(5) == 1; }));
    const auto& packets = alice.received();
    const size_t start = alice.join_start();
    ASSERT_LT(start, packets.size());

    // "new": Server Data of the lobby, then the first config strings request.
    const auto& first = packets[start];
    // 0x80000001 is the top bit, which marks reliable data, plus sequence number 1. The loop over
    // all packets further down masks that bit off to compare plain numbers.
    EXPECT_EQ(first.sequence, 0x80000001u) << "the answer is a reliable block";
    EXPECT_EQ(first.ack, 0x80000001u) << "the reliable \"new\" went out as packet 1";
    ASSERT_EQ(first.messages.size(), 2u);
    const auto& data = first.messages[0];
    ASSERT_EQ(data.type, svc_serverdata);
    EXPECT_EQ(data.server_data.version, 34);
    EXPECT_EQ(data.server_data.is_demo, 0);
    // The client keeps the terminating NUL in message texts. It is added as a char because a "\0"
    // inside a literal would end the C string and add nothing.
    EXPECT_EQ(data.server_data.game_dir, std::string("e2elobby") + '\0');
    EXPECT_EQ(data.server_data.entity, 0);
    const std::string banner = data.server_data.map_name;
    EXPECT_EQ(banner.rfind(" Varrow (beta) 0.6\n    ", 0), 0u) << banner;
    const std::string tail =
        std::string("\n(please shutdown any proxies you may be running)") + '\0';
    // Without this guard a banner shorter than the tail would make the subtraction below wrap
    // around and substr throw.
    ASSERT_GE(banner.size(), tail.size());
    EXPECT_EQ(banner.substr(banner.size() - tail.size()), tail) << banner;
    // The cast turns a negative key into a huge number, so the single upper bound rejects it too;
    // -1 would become 4294967295.
    const uint32_t key = static_cast<uint32_t>(data.server_data.level_key);
    EXPECT_LT(key, 16777215u);
    const std::string k = std::to_string(key);
    // The command is a separate literal because a hex escape takes in every hex digit after it:
    // "\x0bcmd" would be read as \x0bc followed by md.
    EXPECT_EQ(first.messages[1].bytes,
              bytes_of(std::string("\x0b") + "cmd configstrings " + k + " 0\n" + '\0'));

    // The config strings, then baselines, then precache.
    const auto all = messages_from(alice, start);
    // Keyed by index, so a string sent twice counts once. Index 5 is left out because the menu is
    // checked on its own below.
    std::map<int, std::string> strings;
    for (const auto& m : of_type(all, svc_configstring))
        if (m.index != 5) strings[m.index] = m.text;
    EXPECT_EQ(strings[0], std::string("Varrow (beta) 0.6") + '\0');
    EXPECT_EQ(strings[33], std::string("maps/q2dm1.bsp") + '\0');
    EXPECT_EQ(strings[31], std::string("80717714") + '\0');
    EXPECT_EQ(strings[566], std::string("w_railgun") + '\0');
    EXPECT_EQ(strings[1312], std::string("noname\\\\male/grunt") + '\0');
    // The lookups above insert an empty entry for a missing index, but such a gap has by then
    // already failed its own comparison.
    EXPECT_EQ(strings.size(), 32u);
    const auto baselines = of_type(all, svc_spawnbaseline);
    ASSERT_EQ(baselines.size(), 1u);
    EXPECT_EQ(baselines[0].bytes, from_hex("0e 00 00"));
    const auto stuffed = of_type(all, svc_stufftext);
    std::vector<std::string> texts;
    for (const auto& m : stuffed) texts.push_back(m.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "cmd baselines " + k + " 0\n" + '\0'),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "precache " + k + "\n" + '\0'), texts.end());
    // Sequence numbers must run from 1 without gap or repeat: if the join starts at packet 2,
    // packet 4 has to carry sequence 3.
    for (size_t i = start; i < packets.size(); ++i) {
        EXPECT_LT(packets[i].bytes.size(), 1400u);
        EXPECT_EQ(packets[i].sequence & 0x7FFFFFFFu, static_cast<uint32_t>(i - start + 1))
            << "packet " << i;
    }

    // "begin": the menu as config string 5 in the reliable block, then the 50-byte lobby frame.
    const auto answer =
        std::find_if(packets.begin() + static_cast<std::ptrdiff_t>(start), packets.end(),
                     [](const received_packet& p) {
                         // The client splits a lobby frame into three messages, so the menu in
                         // front of it makes four. The size is tested first because the index
                         // would otherwise run past shorter packets.
                         return p.messages.size() == 4 && p.messages[1].type == svc_frame;
                     });
    ASSERT_NE(answer, packets.end());
    ASSERT_EQ(answer->messages.size(), 4u);
    std::vector<uint8_t> frame;
    // Joins the three pieces after the menu again, to compare them with the whole first frame.
    for (size_t i = 1; i < 4; ++i)
        frame.insert(frame.end(), answer->messages[i].bytes.begin(),
                     answer->messages[i].bytes.end());
    EXPECT_EQ(to_hex(frame), to_hex(lobby_frame(1)));
    ASSERT_EQ(answer->messages[0].type, svc_configstring);
    ASSERT_EQ(answer->messages[0].index, 5);
    const std::optional<std::string> menu = answer->messages[0].text;
    EXPECT_EQ(menu->rfind("xv 32 yv 8 picn inventory xv 216 yv 13 string2 \"0.6\" "
                          "xv 0 yv 24 cstring2 \"Varrow (beta)\" ",
                          0),
              0u)
        << *menu;
    EXPECT_NE(menu->find(item_at(42, "Admin Game")), std::string::npos) << *menu;
    EXPECT_NE(menu->find(item_at(52, "Spectate")), std::string::npos) << *menu;
    EXPECT_NE(menu->find(item_at(62, "Quit")), std::string::npos) << *menu;
    EXPECT_NE(menu->find(item_at(122, "Welcome to the e2e lobby")), std::string::npos) << *menu;
    // The cursor starts on Spectate, the second item, not on the first.
    EXPECT_EQ(cursor_y(*menu), 52) << *menu;
    EXPECT_EQ(menu->back(), '\0');

    // Every move in the lobby is answered with the next lobby frame, and with nothing else.
    const size_t mark = alice.received().size();
    alice.send_move();
    ASSERT_TRUE(alice.pump_until([&] { return alice.received().size() > mark; }));
    const auto& moved = alice.received()[mark];
    ASSERT_EQ(moved.messages.size(), 3u);
    // The 8 bytes are the packet header, sequence and acknowledgement, which the body below skips.
    ASSERT_EQ(moved.bytes.size(), 8u + 50u);
    const std::vector<uint8_t> body(moved.bytes.begin() + 8, moved.bytes.end());
    // The expected frame is built from the number the packet carries, as the test does not know
    // how many frames went before. The check after it makes sure the count has moved past the
    // frame that answered "begin".
    EXPECT_EQ(to_hex(body), to_hex(lobby_frame(static_cast<uint32_t>(moved.messages[0].frame))));
    EXPECT_GT(moved.messages[0].frame, 1);
}

TEST(lobby, menu_keys_move_the_cursor_and_open_the_server_page) {
    e2e_proxy proxy(lobby_config());
    ASSERT_TRUE(proxy.started()) << proxy.output();
    joined_client alice(proxy.port(), "alice");
    ASSERT_TRUE(alice.ok) << proxy.output();
    q2_client& c = alice.client;
    // Sends one key command and returns the menu that follows. A timeout gives an empty string, so
    // the caller's text checks fail instead of an empty optional being read.
    auto key = [&](const char* command) {
        c.send_command(command);
        return c.wait_for_menu().value_or("");
    };
    // Each expectation builds on the key before it. From the starting row 52 the cursor goes to
    // 62, 42, 62, 52, stays at 52 on "inven", and ends at 42, where "invuse" must find it to open
    // the server page.
    EXPECT_EQ(cursor_y(key("invnext")), 62);  // Quit
    EXPECT_EQ(cursor_y(key("invnext")), 42);  // past the last item: back to the first
    EXPECT_EQ(cursor_y(key("invprev")), 62);  // before the first: the last
    EXPECT_EQ(cursor_y(key("invprev")), 52);
    EXPECT_EQ(cursor_y(key("inven")), 52);
    EXPECT_EQ(cursor_y(key("invprev")), 42);  // Admin Game

    const std::string page2 = key("invuse");
    EXPECT_NE(page2.find(item_at(42, "127.0.0.1:27001")), std::string::npos) << page2;
    EXPECT_NE(page2.find(item_at(52, "127.0.0.1:27002")), std::string::npos) << page2;
    EXPECT_NE(page2.find(item_at(62, "127.0.0.1:27003")), std::string::npos) << page2;
    EXPECT_NE(page2.find(item_at(72, "127.0.0.1:27004")), std::string::npos) << page2;
    EXPECT_NE(page2.find(item_at(82, "Custom.....")), std::string::npos) << page2;
    EXPECT_NE(page2.find(item_at(92, "<-Back")), std::string::npos) << page2;
    EXPECT_EQ(page2.find("Admin Game"), std::string::npos) << page2;
    EXPECT_EQ(cursor_y(page2), 42);

    // This page has six rows, 42 to 92, so one step back from the first wraps to the last.
    EXPECT_EQ(cursor_y(key("invprev")), 92);  // <-Back
    const std::string page1 = key("invuse");
    EXPECT_NE(page1.find(item_at(42, "Admin Game")), std::string::npos) << page1;
    EXPECT_EQ(cursor_y(page1), 42);
}

// alice has to join first, since the greeting she waits for is the one bob's arrival sets off.
TEST(lobby, chat_from_one_client_reaches_both) {
    e2e_proxy proxy(lobby_config());
    ASSERT_TRUE(proxy.started()) << proxy.output();
    joined_client alice(proxy.port(), "alice");
    ASSERT_TRUE(alice.ok) << proxy.output();
    joined_client bob(proxy.port(), "bob");
    ASSERT_TRUE(bob.ok) << proxy.output();

    const auto greeting = alice.client.wait_for_print("Connected.]");
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->bytes, bytes_of(std::string("\x0a\x03") + "[bob Connected.]\n" + '\0'));

    const size_t bob_mark = bob.client.received().size();
    alice.client.send_command("say hello there");
    const std::string line = std::string("\x0a\x03") + "[alice: hello there]\n" + '\0';
    // The wait matches only the start of the line; the byte comparisons below then check type,
    // print level, text and terminator.
    const auto to_alice = alice.client.wait_for_print("[alice: ");
    const auto to_bob = bob.client.wait_for_print("[alice: ");
    ASSERT_TRUE(to_alice && to_bob);
    EXPECT_EQ(to_alice->bytes, bytes_of(line));
    EXPECT_EQ(to_bob->bytes, bytes_of(line));

    // Chat typed at the chat prompt comes in quotes, and stays in them.
    bob.client.send_command("say \"see you\"");
    const auto quoted = alice.client.wait_for_print("[bob: ");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->text, std::string("[bob: \"see you\"]\n") + '\0');
    // bob never hears his own arrival.
    for (size_t i = bob_mark; i < bob.client.received().size(); ++i)
        for (const auto& m : bob.client.received()[i].messages)
            EXPECT_EQ(m.text.find("[bob Connected.]"), std::string::npos);
}

// The join order matters: bob comes second, so he is the one that "boot 2" must hit, and he is
// listed after alice in the status reply.
TEST(lobby, full_house_status_and_rcon_kick) {
    e2e_proxy proxy(lobby_config());
    ASSERT_TRUE(proxy.started()) << proxy.output();
    joined_client alice(proxy.port(), "alice");
    ASSERT_TRUE(alice.ok) << proxy.output();
    joined_client bob(proxy.port(), "bob");
    ASSERT_TRUE(bob.ok) << proxy.output();

    // maxclients is 2: a third client gets its challenge, and its connect is refused at once.
    q2_client carol(proxy.port(), named("carol"));
    const auto carol_challenge = carol.get_challenge();
    ASSERT_TRUE(carol_challenge) << proxy.output();
    // The connect line is written out by hand so that the refusal can be read as a raw datagram
    // and compared in full.
    carol.send_connectionless("connect 34 1 " + std::to_string(*carol_challenge) +
                              " \"\\name\\carol\"\n");
    const auto refusal = carol.receive(2s);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->bytes, connectionless(std::string("print\nServer is full.\n") + '\0'));

    // Status from an address without a slot lists both players.
    udp_peer browser;
    browser.send_to(proxy.port(), connectionless("status\n"));
    const auto status = browser.receive(2s);
    ASSERT_TRUE(status) << proxy.output();
    const std::string reply = text_of(status->bytes);
    std::smatch m;
    // The pattern must match the entire reply, so an extra player line would fail it. Only the
    // middle of the host name is left open, and it excludes backslash and newline so that it
    // cannot run into the next key.
    ASSERT_TRUE(
        std::regex_match(reply, m,
                         std::regex("\xFF\xFF\xFF\xFFprint\n\\\\mapname\\\\q2dm1\\\\hostname\\\\("
                                    "Varrow [^\\\\\n]* \\(beta\\) 0\\.6)\\\\maxclients\\\\2\\\\game"
                                    "\\\\pooy\n0 1 \"alice\"\n0 2 \"bob\"\n")))
        << to_hex(status->bytes);

    // A wrong password is told so, as a game server tells it; the right one kicks slot 2.
    browser.send_to(proxy.port(), connectionless("rcon wrong-password boot 2\n"));
    const auto refused = browser.receive(2s);
    ASSERT_TRUE(refused);
    // This reply ends without a NUL, unlike the refusal above and the kick reply below; the byte
    // comparison holds each to its own form.
    EXPECT_EQ(refused->bytes, connectionless("print\nBad rcon_password.\n"));
    browser.send_to(proxy.port(), connectionless("rcon " + admin_password + " boot 2\n"));
    const auto kicked = browser.receive(2s);
    ASSERT_TRUE(kicked);
    EXPECT_EQ(kicked->bytes, connectionless(std::string("print\nbob kicked.\n") + '\0'));

    const auto order = bob.client.wait_for_stufftext("disconnect");
    ASSERT_TRUE(order) << proxy.output();
    EXPECT_EQ(order->bytes, bytes_of(std::string("\x0b") + "disconnect\n" + '\0'));
    // Only one kick was queued: the wrong password queued none.
    int orders = 0;
    // Looks through everything bob has received since his handshake, not just what came after the
    // kick.
    for (const auto& p : bob.client.received())
        for (const auto& msg : p.messages)
            if (msg.type == svc_stufftext && msg.text.find("disconnect") != std::string::npos)
                ++orders;
    EXPECT_EQ(orders, 1);

    // alice stays: her next frames carry no such order.
    const auto alice_order = alice.client.wait_for_stufftext("disconnect", 300ms);
    EXPECT_FALSE(alice_order);
}

}  // namespace
}  // namespace varrow::test
