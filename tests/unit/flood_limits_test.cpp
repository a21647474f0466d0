// The limits on replies to connectionless requests and on password tries, and the challenges that
// take no slot, through the client entry point with the proxy's clock moved by hand.
#include "core/flood_limits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_side/challenge.hpp"
#include "core/slot.hpp"
#include "support/scripted_client.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::connectionless_text;
using test::scripted_client;

struct query_row {
    std::string name;
    std::string request;
    std::string reply_start;  // behind the four 0xFF bytes
};

void PrintTo(const query_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<query_row> query_rows() {
    return {
        {"status", "status\n", "print\n\\mapname\\"},
        {"info", "info 34", "info\n"},
        {"ping", "ping", "ack"},
    };
}

class QueryLimit : public testing::TestWithParam<query_row> {
  protected:
    test::test_proxy t;
    Proxy& px = t.px;
    void SetUp() override { test::start_proxy(px, 4, "4455"); }

    // Asks once from `ip`; whether the answer came, and that it was the right one.
    bool asked(const std::string& ip, int port) {
        scripted_client asker(t, ip, port);
        asker.send_text(GetParam().request);
        const auto sent = asker.take();
        if (sent.empty()) return false;
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_TRUE(connectionless_text(sent[0]).starts_with(GetParam().reply_start));
        return true;
    }
    int next_port = 1000;
    // How many of `n` requests from one IP address (each from a port of its own) are answered.
    int answered_from_one_address(int n, const std::string& ip = "10.1.0.1") {
        int answered = 0;
        for (int i = 0; i < n; ++i) answered += asked(ip, next_port++);
        return answered;
    }
};

TEST_P(QueryLimit, OneAddressGetsItsBurstThenOneAnswerPerInterval) {
    const rate r = query_rate_per_address;
    EXPECT_EQ(answered_from_one_address(r.burst + 5), r.burst);
    px.clock.advance_ms(r.interval_ms - 1);
    EXPECT_EQ(answered_from_one_address(1), 0);
    px.clock.advance_ms(1);
    EXPECT_EQ(answered_from_one_address(3), 1);
    EXPECT_EQ(answered_from_one_address(1, "10.1.0.2"), 1) << "another address has its own";
}

TEST_P(QueryLimit, AllAddressesTogetherGetTheOverallBurstThenOneAnswerPerInterval) {
    const rate r = query_rate_overall;
    int answered = 0;
    for (int i = 0; i < r.burst + 5; ++i) answered += asked("10.2.0." + std::to_string(i), 27901);
    EXPECT_EQ(answered, r.burst);
    px.clock.advance_ms(r.interval_ms);
    EXPECT_TRUE(asked("10.3.0.1", 27901));
    EXPECT_FALSE(asked("10.3.0.2", 27901));
}

TEST_P(QueryLimit, AnAddressPastItsLimitLeavesTheOverallBudgetToOthers) {
    answered_from_one_address(query_rate_overall.burst * 2);
    EXPECT_TRUE(asked("10.4.0.1", 27901));
}

INSTANTIATE_TEST_SUITE_P(Queries, QueryLimit, testing::ValuesIn(query_rows()),
                         [](const auto& info) { return info.param.name; });

struct Claims : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    void SetUp() override { test::start_proxy(px, 3, "4455"); }
    const std::string full = "print\nServer is full.\n"s + '\0';
};

TEST_F(Claims, ChallengesToOneAddressAreLimited) {
    int challenges = 0;
    for (int i = 0; i < challenge_rate_per_address.burst + 10; ++i) {
        scripted_client late(t, "10.9.0.1", 6000 + i);
        late.send_text("getchallenge\n");
        challenges += static_cast<int>(late.take().size());
    }
    EXPECT_EQ(challenges, challenge_rate_per_address.burst);
}

TEST_F(Claims, RefusalsAreLimitedLikeChallenges) {
    for (int s = 1; s <= 3; ++s)
        scripted_client(t, "10.0.0." + std::to_string(s), 5000).handshake(test::userinfo_of("x"));
    scripted_client late(t, "10.9.0.1", 6000);
    late.send_text("getchallenge\n");
    const std::string challenge = connectionless_text(late.take_one());
    const std::string connect = "connect 34 1 " + challenge.substr(10) + " \"\\name\\late\"\n";
    int refusals = 0;
    for (int i = 0; i < challenge_rate_per_address.burst + 10; ++i) {
        late.send_text(connect);
        for (const auto& d : late.take()) refusals += connectionless_text(d) == full;
    }
    EXPECT_EQ(refusals, challenge_rate_per_address.burst - 1);
}

TEST_F(Claims, AChallengeToASlotIsLimitedToo) {
    scripted_client eve(t, "10.0.0.1", 5001);
    eve.handshake(test::userinfo_of("Eve"));  // its challenge takes one
    int challenges = 0;
    for (int i = 0; i < challenge_rate_per_address.burst + 10; ++i) {
        eve.send_text("getchallenge\n");
        challenges += static_cast<int>(eve.take().size());
    }
    EXPECT_EQ(challenges, challenge_rate_per_address.burst - 1);
    px.clock.advance_ms(challenge_rate_per_address.interval_ms);
    eve.send_text("getchallenge\n");
    EXPECT_TRUE(connectionless_text(eve.take_one()).starts_with("challenge "));
}

// Forged getchallenges from two addresses, 20 a second each, from a new port every time (inside
// every limit) once kept every slot claimed, and a real client got "Server is full" for as long
// as they went on. Asking for a challenge now holds nothing: the real client gets in at once.
TEST_F(Claims, ForgedChallengesHoldNoSlot) {
    px.settings.maxclients = 32;
    int answered = 0;
    int port = 20000;
    for (int tenth = 0; tenth < 300; ++tenth) {  // 30 s
        for (const char* forged : {"10.66.0.1", "10.66.0.2"}) {
            scripted_client f(t, forged, port++);
            f.send_text("getchallenge\n");
            f.send_text("getchallenge\n");
            answered += static_cast<int>(f.take().size());
        }
        px.clock.advance_ms(50);
    }
    EXPECT_GT(answered, 0);
    for (int s = 1; s <= 32; ++s) EXPECT_TRUE(is_free(px.slot(s))) << "slot " << s;
    scripted_client real(t, "10.0.0.7", 27901);
    real.handshake(test::userinfo_of("Real"));
    EXPECT_EQ(real.slot(), 1);
}

// A challenge holds for the rest of its step and the whole next one, and no longer.
TEST_F(Claims, AChallengeHoldsForItsStepAndTheNext) {
    scripted_client ann(t, "10.0.0.1", 5001), bob(t, "10.0.0.2", 5002);
    ASSERT_EQ(px.clock.now_ms() % challenge_step_ms, 0) << "the test starts a step";
    ann.send_text("getchallenge\n");
    bob.send_text("getchallenge\n");
    const std::string ann_challenge = connectionless_text(ann.take_one()).substr(10);
    const std::string bob_challenge = connectionless_text(bob.take_one()).substr(10);
    px.clock.advance_ms(2 * challenge_step_ms - 1);
    ann.send_text("connect 34 1 " + ann_challenge + " \"\\name\\Ann\"\n");
    EXPECT_EQ(connectionless_text(ann.take_one()), "client_connect");
    px.clock.advance_ms(1);
    bob.send_text("connect 34 1 " + bob_challenge + " \"\\name\\Bob\"\n");
    EXPECT_TRUE(bob.take().empty());
    EXPECT_EQ(bob.slot(), 0);
}

TEST_F(Claims, AClaimThatConnectedIsNeverGivenAway) {
    for (int s = 1; s <= 3; ++s)
        scripted_client(t, "10.0.0." + std::to_string(s), 5000).handshake(test::userinfo_of("x"));
    px.clock.advance_ms(60000);
    scripted_client late(t, "10.0.0.9", 5009);
    EXPECT_EQ(late.try_connect(test::userinfo_of("late")), full);
}

struct Passwords : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    scripted_client bob{t, "10.0.0.2", 5002};
    void SetUp() override {
        test::start_proxy(px, 4, "4455");
        bob.handshake(test::userinfo_of("Bob"));
    }
    const std::string bad = "print\nBad rcon_password.\n";
    // The replies to one rcon text from `console`.
    std::vector<std::string> rcon(scripted_client& console, const std::string& text) {
        console.send_text(text);
        std::vector<std::string> texts;
        for (const auto& d : console.take()) texts.push_back(connectionless_text(d));
        return texts;
    }
};

TEST_F(Passwords, ThreeWrongRconPasswordsAndTheNextTryIsNotEvenChecked) {
    scripted_client console(t, "192.168.1.50", 27960);
    for (int i = 0; i < wrong_password_rate_per_address.burst; ++i)
        EXPECT_EQ(rcon(console, "rcon guess" + std::to_string(i) + " boot 1"),
                  std::vector<std::string>{bad});
    // Not with the right password either.
    EXPECT_TRUE(rcon(console, "rcon 4455 boot 1").empty());
    EXPECT_EQ(px.slot(1).reliable_buf.size(), 0u) << "nobody kicked";
    // Another port of the same host, and another host, have allowances of their own.
    scripted_client same_host(t, "192.168.1.50", 27961);
    EXPECT_EQ(rcon(same_host, "rcon guess boot 1"), std::vector<std::string>{bad});
    scripted_client other(t, "192.168.1.51", 27960);
    EXPECT_EQ(rcon(other, "rcon guess boot 1"), std::vector<std::string>{bad});

    px.clock.advance_ms(wrong_password_rate_per_address.interval_ms);
    EXPECT_EQ(rcon(console, "rcon 4455 boot 1"),
              std::vector<std::string>{"print\nBob kicked.\n"s + '\0'});
}

TEST_F(Passwords, RightPasswordsUseUpNoTries) {
    scripted_client console(t, "192.168.1.50", 27960);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rcon(console, "rcon 4455 boot 1"),
                  std::vector<std::string>{"print\nBob kicked.\n"s + '\0'});
}

TEST_F(Passwords, WrongRconPasswordsFromAllAddressesTogetherAreLimited) {
    const rate r = wrong_rcon_rate_overall;
    int answered = 0;
    for (int i = 0; i < r.burst + 5; ++i) {
        scripted_client console(t, "10.5.0." + std::to_string(i), 27960);
        answered += static_cast<int>(rcon(console, "rcon guess boot 1").size());
    }
    EXPECT_EQ(answered, r.burst);
    px.clock.advance_ms(r.interval_ms);
    scripted_client admin(t, "10.6.0.1", 27960);
    EXPECT_EQ(rcon(admin, "rcon 4455 boot 1"),
              std::vector<std::string>{"print\nBob kicked.\n"s + '\0'});
}

// A console that has given the right password keeps its own allowance while wrong passwords
// from many addresses hold rcon off for everyone else.
TEST_F(Passwords, AConsoleThatGaveThePasswordGetsThroughAFloodOfWrongOnes) {
    scripted_client admin(t, "10.6.0.1", 27960);
    EXPECT_EQ(rcon(admin, "rcon 4455 boot 3"),
              std::vector<std::string>{"print\nThat player is not connected.\n"s + '\0'});
    for (int i = 0; i < wrong_rcon_rate_overall.burst + 5; ++i) {
        scripted_client console(t, "10.5.0." + std::to_string(i), 27960);
        rcon(console, "rcon guess boot 1");
    }
    scripted_client stranger(t, "10.7.0.1", 27960);
    EXPECT_TRUE(rcon(stranger, "rcon 4455 boot 1").empty()) << "the flood holds rcon off";
    EXPECT_EQ(rcon(admin, "rcon 4455 boot 1"),
              std::vector<std::string>{"print\nBob kicked.\n"s + '\0'});
}

// How many of the lines hold `part`.
size_t lines_with(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
}

struct AdminMenu : Passwords {
    const std::string no = "[Server: You do not have admin privilages.]\n"s + '\0';
    bool refused(const test::client_reply& r) {
        for (const test::server_message& m : r.messages)
            if (m.level == 3 && m.text == no) return true;
        return false;
    }
    // The client opens the server page; the cursor is on the first server.
    void to_server_page(scripted_client& c) {
        c.command("invprev");
        c.command("invuse");
    }
};

// The address that shared `ip`'s entry in a table of 1 024 buckets by IP address, as the proxy
// once kept the password tries of rcon and of the menu together.
std::string colliding_host(uint32_t ip) {
    const auto index = [](uint32_t a) { return (a * 2654435761u) >> 22; };
    for (uint32_t other = 0x0A010000u; other < 0x0A020000u; ++other)
        if (index(other) == index(ip))
            return std::to_string(other >> 24) + "." + std::to_string((other >> 16) & 255) + "." +
                   std::to_string((other >> 8) & 255) + "." + std::to_string(other & 255);
    return {};
}

// Wrong rcon guesses from the admin's own host on another port, from its very address (forged),
// and from an address that shared its entry, past every allowance, and wrong menu passwords from
// a client on that address: the admin in the lobby with the right password still gets its game.
TEST_F(AdminMenu, OthersWrongGuessesNeverLockTheAdminOut) {
    scripted_client eve(t, "10.0.0.1", 5001);
    eve.enter_lobby(test::userinfo_of("Eve", "4455"));
    to_server_page(eve);
    const std::string neighbour = colliding_host(0x0A000001u);
    ASSERT_FALSE(neighbour.empty());
    scripted_client other_port(t, "10.0.0.1", 27960);
    scripted_client forged(t, "10.0.0.1", 5001);
    scripted_client collider(t, neighbour, 27960);
    for (scripted_client* guesser : {&other_port, &forged, &collider})
        for (int i = 0; i < wrong_password_rate_per_address.burst + 3; ++i)
            rcon(*guesser, "rcon guess" + std::to_string(i) + " boot 1");
    scripted_client mallory(t, neighbour, 5002);
    mallory.enter_lobby(test::userinfo_of("Mallory", "guess"));
    to_server_page(mallory);
    for (int i = 0; i < wrong_password_rate_per_address.burst + 3; ++i)
        EXPECT_TRUE(refused(mallory.command("invuse")));

    EXPECT_FALSE(refused(eve.command("invuse")));
    EXPECT_TRUE(plays_on(eve.state(), test::addr("127.0.0.1", 27910))) << "Eve is the player";
}

// A client's own wrong menu passwords are limited (three, then the right one is not even looked
// at), but once a client has given the right one it is taken with it whatever it spent since.
TEST_F(AdminMenu, AClientThatGaveThePasswordIsNeverRefusedIt) {
    scripted_client eve(t, "10.0.0.1", 5001);
    eve.enter_lobby(test::userinfo_of("Eve", "guess"));
    to_server_page(eve);
    for (int i = 0; i < 4; ++i) eve.command("invnext");  // Custom.....
    t.events.clear();
    for (int i = 0; i < wrong_password_rate_per_address.burst; ++i)
        EXPECT_TRUE(refused(eve.command("invuse")));
    EXPECT_EQ(lines_with(t.events, "wrong admin password"),
              static_cast<size_t>(wrong_password_rate_per_address.burst));
    eve.state().userinfo = test::userinfo_of("Eve", "4455");
    t.events.clear();
    EXPECT_TRUE(refused(eve.command("invuse"))) << "unchecked past its allowance";
    EXPECT_TRUE(t.events.empty());
    px.clock.advance_ms(wrong_password_rate_per_address.interval_ms);
    EXPECT_FALSE(refused(eve.command("invuse")));

    eve.state().userinfo = test::userinfo_of("Eve", "wrong");
    for (int i = 0; i < wrong_password_rate_per_address.burst + 2; ++i)
        EXPECT_TRUE(refused(eve.command("invuse")));
    eve.state().userinfo = test::userinfo_of("Eve", "4455");
    EXPECT_FALSE(refused(eve.command("invuse"))) << "the right password, shown before";
}

}  // namespace
}  // namespace varrow
