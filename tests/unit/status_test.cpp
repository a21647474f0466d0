// The status reply and the rcon kick through the client entry point, as a server browser and a
// remote console send them from addresses without a slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "server_side/camera.hpp"
#include "support/hex.hpp"
#include "support/scripted_client.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::connectionless_text;
using test::scripted_client;

struct StatusAndRcon : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    scripted_client browser{t, "192.168.1.50", 27960};

    void SetUp() override { test::start_proxy(px, 32, "4455"); }

    // A client at slot `s` with a name, claimed through the handshake.
    void occupy(int port, const std::string& name) {
        scripted_client c(t, "10.0.0.1", port);
        c.handshake(test::userinfo_of(name));
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        px.clock.advance_ms(100);  // within the limits on challenges
    }
    // The server-info line as it stands for every status reply, up to the player lines.
    std::string info_line() {
        browser.send_text("status\n");
        const std::string reply = connectionless_text(browser.take_one());
        return reply.substr(0, reply.find('\n', 6) + 1);
    }
};

TEST_F(StatusAndRcon, StatusListsTheOccupiedSlotsAndMarksTheAdmin) {
    occupy(5001, "Bob");                                             // slot 1
    occupy(5002, "Ann");                                             // slot 2
    occupy(5003, "");                                                // slot 3, freed below
    for (int port = 5004; port <= 5007; ++port) occupy(port, "Cy");  // slots 4..7
    for (int s : {3, 4, 5, 6}) free_phase(px.slot(s));
    px.slot(7).name.clear();
    test::play_from_start(px.slot(2), test::addr("10.0.0.99", 27910));

    browser.send_text("status\n");
    const auto sent = browser.take();
    ASSERT_EQ(sent.size(), 1u);
    const std::string reply(sent[0].begin(), sent[0].end());
    const std::string head = "\xFF\xFF\xFF\xFFprint\n\\mapname\\q2dm1\\hostname\\Varrow ";
    ASSERT_TRUE(reply.starts_with(head)) << reply;
    const std::string info_tail = " (beta) 0.6\\maxclients\\32\\game\\pooy\n";
    const size_t credit_end = reply.find(info_tail);
    ASSERT_NE(credit_end, std::string::npos) << reply;
    EXPECT_EQ(reply.substr(head.size(), credit_end - head.size()).find_first_of("\\\n"),
              std::string::npos)
        << "a one-line credit";
    EXPECT_EQ(reply.substr(credit_end + info_tail.size()),
              "0 1 \"Bob\"\n0 2 \"Ann - Admin\"\n0 7 \"\"\n");
    EXPECT_EQ(reply.find('\0'), std::string::npos) << "no NUL is added";
    EXPECT_EQ(browser.slot(), 0);
}

TEST_F(StatusAndRcon, StatusWithNobodyConnectedIsTheInfoLineAlone) {
    px.settings.maxclients = 5;
    const std::string line = info_line();
    browser.send_text("status");
    EXPECT_EQ(connectionless_text(browser.take_one()), line);
    EXPECT_TRUE(line.ends_with("\\maxclients\\5\\game\\pooy\n")) << line;
}

// Every status reply is one datagram a game client reads, however long the names its clients
// sent: 32 clients with 1 900-byte names once made an 11-byte request return 61 154 bytes.
TEST_F(StatusAndRcon, LongNamesAreCutAndTheReplyStaysInOneDatagram) {
    for (int port = 6001; port <= 6032; ++port) occupy(port, std::string(1900, 'n'));
    const std::vector<uint8_t> request = test::connectionless("status\n");
    ASSERT_EQ(request.size(), 11u);
    browser.send_raw(request);
    const std::vector<uint8_t> reply = browser.take_one();
    EXPECT_LT(reply.size(), 1400u);
    const std::string text = connectionless_text(reply);
    EXPECT_NE(text.find("\n0 1 \"nnnnnnnnnnnnnnn\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("nnnnnnnnnnnnnnnn"), std::string::npos) << "a name holds 15 characters";
    EXPECT_NE(text.find("\n0 32 \"nnnnnnnnnnnnnnn\"\n"), std::string::npos)
        << "32 names of 15 characters fit";
    EXPECT_EQ(px.slot(1).userinfo.size(), 511u) << "a userinfo is kept to 511 bytes";
    std::printf("status: %zu bytes asked, %zu bytes answered: %.0f times\n", request.size(),
                reply.size(), static_cast<double>(reply.size()) / request.size());
}

// More players than one datagram holds: as many as fit are listed, in slot order.
TEST_F(StatusAndRcon, AFullListStopsAtTheDatagramsEnd) {
    px.settings.maxclients = 128;
    for (int port = 7001; port <= 7128; ++port) occupy(port, "fifteen_letters");
    browser.send_text("status\n");
    const std::vector<uint8_t> reply = browser.take_one();
    EXPECT_LT(reply.size(), 1400u);
    const std::string text = connectionless_text(reply);
    EXPECT_TRUE(text.ends_with("\"fifteen_letters\"\n")) << "whole lines only";
    const size_t listed = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 2;
    EXPECT_GT(listed, 30u);
    EXPECT_LT(listed, 128u);
    EXPECT_NE(text.find("\n0 1 \"fifteen_letters\"\n"), std::string::npos);
    // The next line would not have fitted.
    EXPECT_GE(reply.size() +
                  std::string("0 " + std::to_string(listed + 1) + " \"fifteen_letters\"\n").size(),
              1400u);
}

// A line break in a name cannot forge a player line, nor any other control character a line.
TEST_F(StatusAndRcon, ControlCharactersInANameAreDropped) {
    occupy(5001, "Eve\n0 2 Forged");
    occupy(5002, "B\rob\x7f\x01");
    browser.send_text("status\n");
    const std::string text = connectionless_text(browser.take_one());
    const std::string players = text.substr(text.find('\n', 6) + 1);
    EXPECT_EQ(players, "0 1 \"Eve0 2 Forged\"\n0 2 \"Bob\"\n");
}

TEST_F(StatusAndRcon, RconBootsTheClientInAnOccupiedSlot) {
    px.settings.maxclients = 4;
    occupy(5001, "Bob");
    occupy(5002, "Cat");
    occupy(5003, "Dan");
    occupy(5004, "Eve");
    free_phase(px.slot(3));
    struct row {
        std::string command;
        std::string answer;  // behind "print\n"
        int kicked;          // the slot that gets "disconnect\n", 0 for none
    };
    const std::string not_connected = "That player is not connected.\n"s + '\0';
    // As a game server words it: no NUL behind it.
    const std::string bad_password = "Bad rcon_password.\n";
    const std::vector<row> rows = {
        {"rcon 4455 boot 2"s + '\0', "Cat kicked.\n"s + '\0', 2},
        {"rcon 4455 BOOT 1\n", "Bob kicked.\n"s + '\0', 1},
        {"rcon 4455 Boot 4", "Eve kicked.\n"s + '\0', 4},  // maxclients itself is in range
        {"rcon 4455 boot 3", not_connected, 0},
        {"rcon 4455 boot 5", "", 0},  // maxclients + 1
        {"rcon 4455 boot 0", "", 0},
        {"rcon 4455 boot x", "", 0},
        {"rcon 4455 boot", "", 0},
        {"rcon 4455 boot ", "", 0},
        {"rcon 4455 kick 2", "", 0},
        {"rcon 4455", bad_password, 0},  // the password is the text before a space
        {"rcon", bad_password, 0},
        {"rcon 4456 boot 2", bad_password, 0},
        {"rcon 4455x boot 2", bad_password, 0},
    };
    for (const row& r : rows) {
        px.clock.advance_ms(1000);  // within the limit on wrong passwords
        for (int s = 1; s <= 4; ++s) px.slot(s).reliable_buf.clear();
        browser.send_text(r.command);
        const auto sent = browser.take();
        ASSERT_EQ(sent.size(), 1u) << r.command;
        EXPECT_EQ(test::to_hex(sent[0]), test::to_hex(test::connectionless("print\n" + r.answer)))
            << r.command;
        for (int s = 1; s <= 4; ++s) {
            const std::vector<uint8_t> expected = s == r.kicked ? test::bytes_of(
                                                                      "\x0b"
                                                                      "disconnect\n"s +
                                                                      '\0')
                                                                : std::vector<uint8_t>{};
            EXPECT_EQ(px.slot(s).reliable_buf.bytes, expected) << r.command << ", slot " << s;
        }
    }
    EXPECT_EQ(px.slot(2).client.port, 5002) << "the kick itself frees no slot";
}

TEST_F(StatusAndRcon, PasswordsDifferingInCaseAreRefused) {
    px.settings.admin_password = "Secret";
    occupy(5001, "Bob");
    browser.send_text("rcon secret boot 1");
    EXPECT_EQ(connectionless_text(browser.take_one()), "print\nBad rcon_password.\n");
    browser.send_text("rcon Secret boot 1");
    EXPECT_EQ(connectionless_text(browser.take_one()), "print\nBob kicked.\n"s + '\0');
}

TEST_F(StatusAndRcon, WithoutAConfiguredPasswordRconBootsNobody) {
    px.settings.admin_password.clear();
    occupy(5001, "Bob");
    for (const std::string& command : {"rcon  boot 1"s, "rcon boot 1"s, "rcon \"\" boot 1"s}) {
        browser.send_text(command);
        EXPECT_EQ(connectionless_text(browser.take_one()), "print\nBad rcon_password.\n")
            << command;
        EXPECT_EQ(px.slot(1).reliable_buf.size(), 0u) << command;
    }
}

// The line the game's server list shows: the host name, the map and the clients through their
// handshake out of maxclients, with the field widths a game server prints them in.
TEST_F(StatusAndRcon, InfoAnswersAsAGameServerDoes) {
    const std::string host = "Varrow - spectator proxy for Quake II (beta) 0.6";
    occupy(5001, "Bob");
    occupy(5002, "Ann");
    scripted_client(t, "10.0.0.1", 5003).send_text("getchallenge\n");  // a challenge only
    struct row {
        std::string request;
        std::string reply;  // behind the four 0xFF bytes
    };
    const std::vector<row> rows = {
        {"info 34", "info\n" + host + "    q2dm1  2/32\n"},
        {"info 34\n", "info\n" + host + "    q2dm1  2/32\n"},
        {"info  34"s + '\0', "info\n" + host + "    q2dm1  2/32\n"},
        {"info 33", "info\n" + host + ": wrong version\n"},
        {"info", "info\n" + host + ": wrong version\n"},
        {"info x34", "info\n" + host + ": wrong version\n"},
        {"ping", "ack"},
        {"ping\n", "ack"},
    };
    for (const row& r : rows) {
        px.clock.advance_ms(1000);  // within the limit on queries
        browser.send_text(r.request);
        EXPECT_EQ(test::to_hex(browser.take_one()), test::to_hex(test::connectionless(r.reply)))
            << r.request;
    }
    px.settings.maxclients = 128;
    px.clock.advance_ms(1000);
    browser.send_text("info 34");
    EXPECT_EQ(connectionless_text(browser.take_one()), "info\n" + host + "    q2dm1  2/128\n");
    EXPECT_EQ(browser.slot(), 0) << "a query claims nothing";
}

// With cameras, the status reply's server-info line and the info reply say how many cameras watch
// which server and whom each chases (or why it does not).
TEST_F(StatusAndRcon, StatusAndInfoSayWhatTheCamerasWatch) {
    recording_endpoint first{41001};
    recording_endpoint second{41002};
    const std::vector<endpoint*> sockets = {&first, &second};
    px.settings.camera_server = test::addr("10.0.0.9", 27910);
    setup_cameras(px, sockets);
    camera_state& k = px.cameras[0];
    k.phase = camera_phase::in_game;
    k.live->configstrings[1312] = "Alice\\male/grunt";
    k.chased = 0;
    const std::string cameras = "2 on 10.0.0.9:27910: Alice, camera 2 (down)";
    EXPECT_TRUE(info_line().ends_with("\\game\\pooy\\cameras\\" + cameras + "\n")) << info_line();
    px.clock.advance_ms(1000);  // within the limit on queries
    browser.send_text("info 34");
    const std::string info = connectionless_text(browser.take_one());
    EXPECT_TRUE(info.ends_with("  0/32\ncameras: " + cameras + "\n")) << info;
}

}  // namespace
}  // namespace varrow
