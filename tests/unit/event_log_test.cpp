// The event log through the proxy's entry points: the line each event writes, with the clock's
// timestamp, once per event, and never a password or a line a client's text could forge.
#include "core/event_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/idle_check.hpp"
#include "support/relay_fixture.hpp"
#include "support/scripted_client.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::client_packet;
using test::scripted_client;

// The lines as a test expects them: at the test clock's start, one line feed each.
std::vector<std::string> at_start(std::initializer_list<std::string> texts) {
    // The whole list is compared, so an extra, missing or reordered event fails a test. The fixed
    // stamp fits only while the test clock stands at its start; a test that advances it must spell
    // the time out.
    std::vector<std::string> lines;
    for (const std::string& t : texts) lines.push_back("2026-01-01T00:00:00.000Z " + t + "\n");
    return lines;
}

struct timestamp_row {
    int64_t ms;
    std::string text;
};

TEST(EventTimestamp, IsUtcWithMilliseconds) {
    // The rows cover the epoch, a leap day in a century year, and both sides of a year's end:
    // 1767225599999 is the last millisecond of 2025, and 8 ms later the milliseconds must be
    // padded to 007. The last row has more seconds than a signed 32-bit count can hold.
    const std::vector<timestamp_row> rows = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400123, "2000-02-29T00:00:00.123Z"},
        {1767225599999, "2025-12-31T23:59:59.999Z"},
        {1767225600007, "2026-01-01T00:00:00.007Z"},
        {4102444800000, "2100-01-01T00:00:00.000Z"},
    };
    for (const timestamp_row& r : rows) EXPECT_EQ(event_timestamp(r.ms), r.text) << r.ms;
}

// Both are std::string so that a row can hold a zero byte inside its text.
struct loggable_row {
    std::string in;
    std::string out;
};

TEST(Loggable, KeepsPrintableAsciiOnly) {
    // A line feed becomes '?', so a name that carries a whole fake entry stays inside one line.
    // The high bit is dropped before the check: 0xC5 turns into 0x45, 'E', while 0x80 turns into 0
    // and shows as '?'. A plain zero byte ends the text instead. 70 characters are cut to 64 plus
    // "...".
    const std::vector<loggable_row> rows = {
        {"Eve", "Eve"},
        {"Eve\n2026-01-01T00:00:00.000Z slot 2: fake", "Eve?2026-01-01T00:00:00.000Z slot 2: fake"},
        {"a\rb\tc\x7F", "a?b?c?"},
        {"\xC5ve", "Eve"},  // a coloured character of the game
        {"\x80x", "?x"},
        {"cut\0here"s, "cut"},
        {std::string(70, 'n'), std::string(64, 'n') + "..."},
    };
    for (const loggable_row& r : rows) EXPECT_EQ(loggable(r.in), r.out) << r.in;
}

struct LobbyEvents : testing::Test {
    test::test_proxy t;
    // Bound to a member of `t`, so it must stay declared after it.
    Proxy& px = t.px;
    void SetUp() override { test::start_proxy(px, 2, "4455"); }
};

TEST_F(LobbyEvents, ALobbyClientFromConnectToIdle) {
    scripted_client eve(t, "10.0.0.1", 5001);
    // The handshake alone gives the connect line; entering the lobby is logged only after `begin`.
    // The events are not cleared in between, so the second check expects both lines.
    eve.handshake(test::userinfo_of("Eve"));
    EXPECT_EQ(t.events, at_start({"slot 1: \"Eve\" connected from 10.0.0.1:5001"}));

    eve.precache();
    eve.command("begin " + eve.level_key + "\n");
    EXPECT_EQ(t.events, at_start({"slot 1: \"Eve\" connected from 10.0.0.1:5001",
                                  "slot 1: \"Eve\" entered the lobby"}));

    // A real client says "disconnect" three times.
    t.events.clear();
    for (int i = 0; i < 3; ++i) eve.send(client_packet().command_at_end("disconnect"));
    EXPECT_EQ(t.events, at_start({"slot 1: \"Eve\" disconnected (10.0.0.1:5001)"}));

    t.events.clear();
    // The check runs after each half minute, yet the single line is stamped 00:01:00: 30 seconds
    // of silence free nothing, 60 do.
    px.clock.advance_ms(30000);
    free_silent_slots(px);
    px.clock.advance_ms(30000);
    free_silent_slots(px);
    EXPECT_EQ(t.events, std::vector<std::string>{"2026-01-01T00:01:00.000Z slot 1: \"Eve\" "
                                                 "(10.0.0.1:5001) freed as idle\n"});
}

// The connect line is written once per connection, not once per address: the disconnect must make
// the next handshake count as new, even with no idle check in between.
TEST_F(LobbyEvents, AClientBackAfterItsDisconnectIsConnectedAgain) {
    scripted_client eve(t, "10.0.0.1", 5001);
    eve.handshake(test::userinfo_of("Eve"));
    eve.send(client_packet().command_at_end("disconnect"));
    t.events.clear();
    eve.handshake(test::userinfo_of("Eve"));
    EXPECT_EQ(t.events, at_start({"slot 1: \"Eve\" connected from 10.0.0.1:5001"}));
}

TEST_F(LobbyEvents, AFullHouseAndAWrongAdminPassword) {
    scripted_client eve(t, "10.0.0.1", 5001);
    scripted_client bob(t, "10.0.0.2", 5002);
    // Eve and Bob take both slots, so the next client is refused. It has no slot, and its line
    // gives only the address.
    eve.enter_lobby(test::userinfo_of("Eve", "guess"));
    bob.handshake(test::userinfo_of("Bob"));
    scripted_client late(t, "10.0.0.3", 5003);
    t.events.clear();
    late.try_connect(test::userinfo_of("Late"));
    EXPECT_EQ(t.events, at_start({"Server is full: refused 10.0.0.3:5003"}));

    t.events.clear();
    eve.command("invprev");
    eve.command("invuse");  // the server page
    eve.command("invuse");  // the first server
    EXPECT_EQ(t.events, at_start({"slot 1: \"Eve\" (10.0.0.1:5001): wrong admin password"}));
    // The comparison above does not stop the test, so this still tells whether a changed line
    // leaks the password.
    for (const std::string& line : t.events) EXPECT_EQ(line.find("guess"), std::string::npos);
}

TEST_F(LobbyEvents, TheAdminBecomesThePlayer) {
    scripted_client boss(t, "10.0.0.1", 5001);
    boss.enter_lobby(test::userinfo_of("Boss", "4455"));
    t.events.clear();
    // The same three commands as with the wrong password; only the password in the userinfo
    // differs.
    boss.command("invprev");
    boss.command("invuse");
    boss.command("invuse");
    EXPECT_EQ(t.events, at_start({"slot 1: \"Boss\" is the player on 127.0.0.1:27910"}));
    for (const std::string& line : t.events) EXPECT_EQ(line.find("4455"), std::string::npos);
}

TEST_F(LobbyEvents, RconSaysFromWhereWhatAndTheResultButNeverThePassword) {
    scripted_client bob(t, "10.0.0.2", 5002);
    bob.handshake(test::userinfo_of("Bob"));
    scripted_client console(t, "192.168.1.50", 27960);
    t.events.clear();
    // The console never connects; each rcon text is judged by its own password. Bob's kick adds no
    // line besides the rcon one, and with a wrong password the command itself is left out.
    console.send_text("rcon 4455 boot 1");
    console.send_text("rcon 4455 kick 1");
    console.send_text("rcon 4456 boot 1");
    EXPECT_EQ(t.events, at_start({"rcon from 192.168.1.50:27960: \"boot 1\": Bob kicked.",
                                  "rcon from 192.168.1.50:27960: \"kick 1\": nothing done",
                                  "rcon from 192.168.1.50:27960: wrong rcon password"}));
    // The refused password is looked for too, since a wrong one may be a near miss of the real
    // one.
    for (const std::string& line : t.events) {
        EXPECT_EQ(line.find("4455"), std::string::npos) << line;
        EXPECT_EQ(line.find("4456"), std::string::npos) << line;
    }
}

// The player's game with a spectator, and the two ways a spectator goes back to the lobby.
struct GameEvents : testing::Test {
    test::relay_session s{1};
    test::client_peer watcher{"10.0.0.2", 5002, 7, "\\fov\\110\\name\\watcher"};
    void SetUp() override {
        // Named before the player connects, because the line logged then quotes the slot's name.
        s.px.slot(test::relay_session::player).name = "Alice";
        s.connect_player();
        s.fill_ring();
    }
};

TEST_F(GameEvents, APlayerAndASpectatorThatWatchesIt) {
    // Nothing was cleared since SetUp, so this also shows that the setup logs this one line and no
    // more.
    EXPECT_EQ(s.t.events, at_start({"slot 1: \"Alice\" is the player on 10.0.0.9:27910"}));
    s.t.events.clear();
    // The spectator connects, picks Spectate and comes back through its reconnect: one connect.
    s.join_spectator(watcher);
    EXPECT_EQ(s.t.events, at_start({"slot 2: \"watcher\" connected from 10.0.0.2:5002",
                                    "slot 2: \"watcher\" watches \"Alice\" (slot 1)"}));
}

TEST_F(GameEvents, AMapChangeSendsTheSpectatorBack) {
    s.join_spectator(watcher);
    s.t.events.clear();
    // The zero byte is appended to a std::string so that it counts as part of the text turned into
    // hex.
    s.from_server(
        test::server_packet(0x80000005u, 4, "0b " + test::hex_text("changing\n"s + '\0')));
    EXPECT_EQ(s.t.events, at_start({"slot 2: \"watcher\" goes back to the lobby (map change)"}));
}

TEST_F(GameEvents, ThePlayerLeavingSendsTheSpectatorBack) {
    s.join_spectator(watcher);
    s.t.events.clear();
    // Three disconnects again give one line per slot, the player's before that of the spectator it
    // sends back.
    for (int i = 0; i < 3; ++i) s.send(s.player_client, test::string_command("disconnect"));
    EXPECT_EQ(s.t.events,
              at_start({"slot 1: \"Alice\" disconnected (10.0.0.1:56062)",
                        "slot 2: \"watcher\" goes back to the lobby (the player left)"}));
}

TEST_F(GameEvents, TheMapChangeLineNamesTheMapAndTheServer) {
    s.t.events.clear();
    // Called directly, with no map change played through: only the map name is passed in, while
    // the player's name and the server's address come from the proxy's state.
    log_map_change(s.px, test::relay_session::player, "q2dm2");
    EXPECT_EQ(s.t.events,
              at_start({"slot 1: \"Alice\" goes on to map \"q2dm2\" on 10.0.0.9:27910"}));
}

}  // namespace
}  // namespace varrow
