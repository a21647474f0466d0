// The lobby join through the client entry point: Server Data at "new", the config string batches
// and their 720-byte cut, the empty baseline, the frame, menu and greetings at "begin", and the
// lobby frames that answer moves.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/hex.hpp"
#include "support/lobby_view.hpp"
#include "support/scripted_client.hpp"
#include "support/test_proxy.hpp"
#include "view/join_request.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::client_packet;
using test::client_reply;
using test::from_hex;
using test::lobby_frame;
using test::scripted_client;
using test::server_message;

// The bytes of `count` messages from `first` on: a lobby frame is three messages (Frame,
// PlayerInfo, Packet Entities).
std::vector<uint8_t> joined(const client_reply& r, size_t first, size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = first; i < first + count && i < r.messages.size(); ++i)
        out.insert(out.end(), r.messages[i].bytes.begin(), r.messages[i].bytes.end());
    return out;
}

// A StuffText as the proxy writes it: the command, a line feed and the NUL.
std::vector<uint8_t> stufftext(const std::string& text) {
    return test::concat({{0x0b}, test::bytes_of(text), {0x0a, 0x00}});
}

constexpr int32_t reliable_bit = static_cast<int32_t>(0x80000000u);

// The last StuffText of a reply: where a join answer says what to ask for next.
std::string last_stuffed(const client_reply& r) {
    for (auto it = r.messages.rbegin(); it != r.messages.rend(); ++it)
        if (it->type == 11) return it->text;
    return {};
}

// The config strings the lobby serves, in serving order, with their values.
const std::vector<std::pair<int, std::string>> lobby_table = {
    {0, "Varrow (beta) 0.6"},
    {1, "7"},
    {2, "unit1_"},
    {3, "0.000000 0.000000 0.000000"},
    {4, "0.000000"},
    {29, "0"},
    {30, "4"},
    {31, "80717714"},
    {33, "maps/q2dm1.bsp"},
    {545, "i_help"},
    {546, "i_health"},
    {547, "help"},
    {548, "field_3"},
    {549, "w_blaster"},
    {550, "a_shells"},
    {551, "a_slugs"},
    {552, "a_grenades"},
    {553, "i_combatarmor"},
    {554, "w_rlauncher"},
    {555, "a_rockets"},
    {556, "a_cells"},
    {557, "w_hyperblaster"},
    {558, "w_shotgun"},
    {559, "a_bullets"},
    {560, "w_machinegun"},
    {561, "i_jacketarmor"},
    {562, "w_sshotgun"},
    {563, "w_glauncher"},
    {564, "i_pack"},
    {565, "w_chaingun"},
    {566, "w_railgun"},
    {1312, "noname\\\\male/grunt"},
};

struct LobbyJoin : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    scripted_client alice{t, "10.0.0.1", 5001};

    void SetUp() override { test::start_proxy(px, 8); }

    std::string key(scripted_client& c) { return std::to_string(c.state().server_data.level_key); }
    // Appends the config strings of a batch to `served`; returns the size of the answer with
    // its header and checks the limit before each one. The answer is the reliable block, ahead of
    // the frames that answer the packet's moves.
    size_t collect(const client_reply& b, std::vector<std::pair<int, std::string>>& served) {
        size_t size = 8;
        bool stuffed = false;
        for (const server_message& m : b.messages) {
            if (m.type == 13) {
                EXPECT_FALSE(stuffed) << "the StuffText closes the answer";
                EXPECT_LT(size, 720u) << "the limit is tested before each config string";
                EXPECT_TRUE(m.text.ends_with('\0'));
                served.emplace_back(m.index, m.text.substr(0, m.text.size() - 1));
                size += m.bytes.size();
            } else if (m.type == 11) {
                stuffed = true;
            } else {
                EXPECT_TRUE(stuffed) << "the frames of the moves come behind the answer";
                EXPECT_TRUE(m.type == 20 || m.type == 17 || m.type == 18);
            }
        }
        EXPECT_TRUE(stuffed);
        return size;
    }
    // The prints of `text` waiting for a client.
    int pending_prints(scripted_client& c, const std::string& text) {
        int n = 0;
        for (const server_message& m : test::split_messages(c.state().reliable_buf.bytes))
            if (m.type == 10 && m.level == 3 && m.text == text) ++n;
        return n;
    }
};

TEST_F(LobbyJoin, NewAnswersWithServerDataAndTheFirstConfigStringRequest) {
    px.settings.lobby_game_dir = "baseq2";
    alice.handshake(test::userinfo_of("Alice"));

    const client_reply r = alice.command("new");
    EXPECT_EQ(r.sequence, 1 | reliable_bit) << "the answer is a reliable block";
    EXPECT_EQ(r.ack, (alice.last_sequence() & 0x7FFFFFFF) |
                         static_cast<int32_t>(alice.sent_parity() << 31));
    ASSERT_EQ(r.messages.size(), 2u);
    const int32_t level_key = alice.state().server_data.level_key;
    EXPECT_GE(level_key, 0);
    EXPECT_LT(level_key, 16777215);
    const std::string banner = r.messages[0].text;
    EXPECT_EQ(test::to_hex(r.messages[0].bytes),
              test::to_hex(test::concat({from_hex("0c 22 00 00 00"),
                                         test::long_bytes(static_cast<uint32_t>(level_key)),
                                         {0x00},
                                         test::bytes_of("baseq2"s + '\0'),
                                         from_hex("00 00"),
                                         test::bytes_of(banner)})));
    EXPECT_EQ(test::to_hex(r.messages[1].bytes),
              test::to_hex(stufftext("cmd configstrings " + std::to_string(level_key) + " 0")));

    // The banner: the version line, one credit line indented by four blanks, the closing plea.
    const std::string head = " Varrow (beta) 0.6\n    ";
    const std::string tail = "\n(please shutdown any proxies you may be running)"s + '\0';
    ASSERT_TRUE(banner.starts_with(head)) << banner;
    ASSERT_TRUE(banner.ends_with(tail)) << banner;
    const std::string credit =
        banner.substr(head.size(), banner.size() - head.size() - tail.size());
    EXPECT_FALSE(credit.empty());
    EXPECT_EQ(credit.find('\n'), std::string::npos);
    EXPECT_NE(credit.front(), ' ');
}

TEST_F(LobbyJoin, EveryNewDrawsAFreshLevelKey) {
    alice.handshake(test::userinfo_of("Alice"));
    std::vector<int32_t> keys;
    for (int i = 0; i < 5; ++i) {
        const client_reply r = alice.command("new");
        const int32_t k = alice.state().server_data.level_key;
        EXPECT_LT(k, 16777215);
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[1].text, "cmd configstrings " + std::to_string(k) + " 0\n" + '\0');
        keys.push_back(k);
    }
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(LobbyJoin, ConfigStringBatchesAreCutAt720AndSayWhereToGoOn) {
    alice.handshake(test::userinfo_of("Alice"));
    alice.command("new");
    const std::string k = key(alice);

    // Moves ahead of the request in the same packet get their frames, which do not count
    // against the answer: it is cut where it passes 720 bytes with its header.
    client_packet p;
    for (int i = 0; i < 8; ++i) p.move();
    p.command("configstrings " + k + " 0");
    const client_reply first = alice.exchange(p);
    std::vector<std::pair<int, std::string>> served;
    const size_t first_size = collect(first, served);
    ASSERT_FALSE(served.empty());
    std::string next = "baselines " + k + " 0";
    if (served.size() < lobby_table.size()) {
        EXPECT_GE(first_size, 720u) << "cut because the answer reached 720 bytes";
        next = "configstrings " + k + " " + std::to_string(lobby_table[served.size()].first);
    }
    EXPECT_EQ(last_stuffed(first), "cmd " + next + "\n" + '\0');
    if (next.starts_with("configstrings")) {
        const client_reply second = alice.command(next);
        collect(second, served);
        EXPECT_EQ(last_stuffed(second), "cmd baselines " + k + " 0\n" + '\0');
    }
    EXPECT_EQ(served, lobby_table) << "every config string once, in serving order";
}

TEST_F(LobbyJoin, ConfigStringRequestsFromAnyStart) {
    alice.handshake(test::userinfo_of("Alice"));
    alice.command("new");
    const std::string k = key(alice);
    const std::string baselines = "cmd baselines " + k + " 0";
    struct row {
        std::string request;
        std::vector<uint8_t> answer;
    };
    const std::vector<row> rows = {
        // An index the lobby does not hold: one empty string, then the end of the list.
        {"configstrings " + k + " 7",
         test::concat({from_hex("0d 07 00 00"), stufftext(baselines)})},
        {"configstrings " + k + " 566",
         test::concat({from_hex("0d 36 02"), test::bytes_of("w_railgun"s + '\0'),
                       from_hex("0d 20 05"), test::bytes_of("noname\\\\male/grunt"s + '\0'),
                       stufftext(baselines)})},
        {"configstrings " + k + " 1313", stufftext(baselines)},
        {"configstrings " + k + " 4000", stufftext(baselines)},
        {"configstrings " + k + " 65535", stufftext(baselines)},
    };
    for (const row& r : rows) {
        const client_reply reply = alice.command(r.request);
        EXPECT_EQ(test::to_hex(joined(reply, 0, reply.messages.size())), test::to_hex(r.answer))
            << r.request;
    }
    // The key is not compared, and index 0 is the lobby's title.
    const client_reply stale = alice.command("configstrings 1 0");
    ASSERT_GE(stale.messages.size(), 2u);
    EXPECT_EQ(test::to_hex(stale.messages[0].bytes),
              test::to_hex(test::concat(
                  {from_hex("0d 00 00"), test::bytes_of("Varrow (beta) 0.6"s + '\0')})));
    EXPECT_EQ(stale.messages.back().text, baselines + "\n" + '\0');
}

TEST_F(LobbyJoin, BaselinesGiveOneEmptyBaselineAndPrecache) {
    alice.handshake(test::userinfo_of("Alice"));
    alice.command("new");
    const std::string k = key(alice);
    for (const std::string& request : {"baselines " + k + " 0", "baselines 1 77"s, "baselines"s}) {
        const client_reply r = alice.command(request);
        std::vector<uint8_t> body;
        for (const server_message& m : r.messages)
            body.insert(body.end(), m.bytes.begin(), m.bytes.end());
        EXPECT_EQ(test::to_hex(body),
                  test::to_hex(test::concat({from_hex("0e 00 00"), stufftext("precache " + k)})))
            << request;
    }
}

TEST_F(LobbyJoin, BeginSendsTheFrameAndTheMenuAndGreetsTheOthers) {
    scripted_client bob(t, "10.0.0.2", 5002), carol(t, "10.0.0.3", 5003), dave(t, "10.0.0.4", 5004);
    alice.enter_lobby(test::userinfo_of("Alice"));
    bob.enter_lobby(test::userinfo_of("Bob"));
    carol.enter_lobby(test::userinfo_of("Carol"));
    dave.handshake(test::userinfo_of("Dave"));  // connected but not yet in the lobby
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    scripted_client eve(t, "10.0.0.5", 5005);
    eve.handshake(test::userinfo_of("Eve"));
    eve.precache();
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    // The menu is reliable and goes first; the frame follows.
    const client_reply r = eve.command("begin " + eve.level_key + "\n");
    ASSERT_EQ(r.messages.size(), 4u);
    EXPECT_LT(r.sequence, 0) << "a reliable block rides in it";
    EXPECT_EQ(test::to_hex(joined(r, 1, 3)), test::to_hex(lobby_frame(1)));
    EXPECT_EQ(lobby_frame(1).size(), 50u);
    const server_message& menu = r.messages[0];
    EXPECT_EQ(menu.type, 13);
    EXPECT_EQ(menu.index, 5) << "the menu rides as config string 5";
    EXPECT_NE(menu.text.find("xv 58 yv 42 string2 \"Admin Game\" "), std::string::npos);
    EXPECT_TRUE(menu.text.ends_with("xv 50 yv 52 string2 \"\xBD\""s + '\0'));
    EXPECT_TRUE(eve.state().menu_open);

    const std::string greeting = "[Eve Connected.]\n"s + '\0';
    for (scripted_client* other : {&alice, &bob, &carol, &dave})
        EXPECT_EQ(pending_prints(*other, greeting), 1) << other->port();
    EXPECT_EQ(pending_prints(eve, greeting), 0);
    EXPECT_EQ(eve.state().reliable_buf.size(), 0u);
    EXPECT_EQ(px.slot(6).reliable_buf.size(), 0u) << "a free slot is greeted by nobody";

    // Alice gets the line with her next packet, behind the greetings queued before it and ahead
    // of its frame.
    const client_reply next = alice.exchange(client_packet().move());
    ASSERT_GE(next.messages.size(), 4u);
    EXPECT_EQ(next.messages[next.messages.size() - 4].text, greeting);
}

TEST_F(LobbyJoin, MovesAreAnsweredWithFramesNumberedPerSlot) {
    scripted_client bob(t, "10.0.0.2", 5002);
    alice.enter_lobby(test::userinfo_of("Alice"));
    alice.take();
    const auto frame_numbers = [](const client_reply& r) {
        std::vector<uint32_t> n;
        for (const server_message& m : r.messages) {
            EXPECT_TRUE(m.type == 20 || m.type == 17 || m.type == 18 || m.type == 10)
                << int(m.type);
            if (m.type == 20)
                n.push_back(m.bytes[1] | m.bytes[2] << 8 | m.bytes[3] << 16 | m.bytes[4] << 24);
        }
        return n;
    };
    EXPECT_EQ(frame_numbers(alice.exchange(client_packet().move())), std::vector<uint32_t>{2});
    EXPECT_EQ(frame_numbers(alice.exchange(client_packet().move())), std::vector<uint32_t>{3});
    bob.enter_lobby(test::userinfo_of("Bob"));
    EXPECT_EQ(frame_numbers(bob.exchange(client_packet().move())), std::vector<uint32_t>{2});
    const client_reply two = alice.exchange(client_packet().move(3).move(3));
    ASSERT_EQ(two.messages.size(), 7u);
    EXPECT_EQ(two.messages[0].text, "[Bob Connected.]\n"s + '\0')
        << "Bob's greeting rides in the reliable block, ahead of the frames";
    EXPECT_EQ(test::to_hex(joined(two, 1, 6)),
              test::to_hex(test::concat({lobby_frame(4), lobby_frame(5)})));
    EXPECT_EQ(alice.state().client_move.last_frame, 3);
}

TEST_F(LobbyJoin, UserinfoSetsNameAndFovButNotTheLobbyView) {
    alice.enter_lobby(test::userinfo_of("Alice"));
    struct row {
        std::string info;
        std::string name;
        int32_t fov;
    };
    const std::vector<row> rows = {
        {"\\fov\\120\\name\\Alicia\\rate\\8000", "Alicia", 120},
        {"\\fov\\300\\name\\Alicia", "Alicia", 300 & 0xFF},  // the NUL behind the last value goes
        {"\\name\\Al\\rate\\1", "Al", 1},
        {"\\fov\\wide\\rate\\1", "", 1},
    };
    for (const row& r : rows) {
        const client_reply reply = alice.exchange(client_packet().userinfo(r.info).move());
        EXPECT_EQ(alice.state().name, r.name) << r.info;
        EXPECT_EQ(alice.state().fov, r.fov) << r.info;
        const uint32_t n = static_cast<uint32_t>(alice.state().lobby_frame);
        EXPECT_EQ(test::to_hex(joined(reply, 0, 99)), test::to_hex(lobby_frame(n))) << r.info;
    }
    EXPECT_EQ(alice.state().userinfo, test::userinfo_of("Alice")) << "the connect's userinfo stays";
}

TEST_F(LobbyJoin, UnknownMessageTypesAreSkippedByteByByte) {
    alice.enter_lobby(test::userinfo_of("Alice"));
    const client_reply r = alice.exchange(client_packet().raw({0x00, 0x01, 0x07, 0x09}).move());
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0].type, 20);
}

TEST_F(LobbyJoin, ALobbyDisconnectKeepsTheSlot) {
    alice.enter_lobby(test::userinfo_of("Alice"));
    for (int i = 0; i < 3; ++i) {
        const client_reply r = alice.exchange(client_packet().command_at_end("disconnect"));
        EXPECT_EQ(r.size, 8u) << "the bare header answers";
    }
    EXPECT_EQ(alice.slot(), 1);
}

TEST(JoinRequest, StartIndices) {
    struct row {
        std::string text;
        int32_t configstrings;  // the start of "configstrings" + text
        int32_t baselines;      // the start of "baselines" + text
    };
    const std::vector<row> rows = {
        {" 123 45"s + '\0', 45, 45},
        {" 123 45", 4, 1},  // without its NUL: the last character is never a digit of it
        {" 123 4 5"s + '\0', 4, 1},
        {" 123 x5"s + '\0', 1, 1},
        {" 123 "s + '\0', 1, 1},
        {" 123 ", 0, 1},
        {" 123"s + '\0', 123, 123},  // no key: the whole rest counts
        {" 1 70000"s + '\0', 70000 & 0xFFFF, 70000},
        {" 1 99999999999"s + '\0', 1, 1},
        {" 1 -5"s + '\0', 1, -5},
    };
    for (const row& r : rows) {
        EXPECT_EQ(configstrings_start("configstrings" + r.text), r.configstrings)
            << "configstrings" << r.text;
        EXPECT_EQ(baselines_start("baselines" + r.text), r.baselines) << "baselines" << r.text;
    }
}

}  // namespace
}  // namespace varrow
