// Client datagrams through the client entry point: the connectionless handshake, the challenges
// that take no slot, a returning client's fresh start, sequenced packet bookkeeping,
// the player's relayed handshake, and the idle check's freeing of claimed slots.
#include "client_side/client_datagram.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/idle_check.hpp"
#include "client_side/challenge.hpp"
#include "core/delay_ring.hpp"
#include "core/slot_reset.hpp"
#include "support/hex.hpp"
#include "support/scripted_client.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::client_packet;
using test::connectionless_text;
using test::scripted_client;

// Each test gets a proxy of its own. The reference px is bound to a member of t, so t has to be
// declared first.
struct ClientDatagram : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    void SetUp() override { test::start_proxy(px, 4, "4455"); }

    // The prefix is 10 characters long, so the number starts at offset 10. A reply of another
    // shape fails the expectation and may then throw in stoi, which also ends the test as failed.
    int32_t challenge_number(const std::vector<uint8_t>& datagram) {
        const std::string text = connectionless_text(datagram);
        EXPECT_TRUE(text.starts_with("challenge ")) << text;
        return std::stoi(text.substr(10));
    }
};

TEST_F(ClientDatagram, AGetchallengeIsAnsweredAtOnceAndTakesNoSlot) {
    scripted_client alice(t, "10.0.0.1", 27901);
    alice.send_text("getchallenge\n");
    const auto sent = alice.take();
    ASSERT_EQ(sent.size(), 1u);
    // "challenge" and the number, with no NUL and no line feed behind it.
    const std::string text = connectionless_text(sent[0]);
    // The test computes the expected number itself from the address and the unchanged clock, since
    // there is no slot that could hold it.
    EXPECT_EQ(text, "challenge " + std::to_string(challenge_for(px, alice.address())));
    EXPECT_EQ(alice.slot(), 0);
    for (int s = 1; s <= px.slots_in_use(); ++s) EXPECT_TRUE(is_free(px.slot(s))) << "slot " << s;
    // The request stays between client and proxy; nothing is passed on to a game server.
    EXPECT_TRUE(t.server.sent.empty());
}

// Host 0 is no address a reply can go to, and address 0 is what a free slot holds: a sender on
// host 0 (a forged 0.0.0.0) is neither answered nor given a slot, whatever its port.
TEST_F(ClientDatagram, ASenderOnHostZeroTakesNoSlot) {
    // With port 0 the address equals that of a free slot in full; with 27901 only the host is
    // zero. Both must be turned away.
    for (const int port : {0, 27901}) {
        scripted_client nobody(t, "0.0.0.0", port);
        nobody.send_text("getchallenge\n");
        // The challenge is the right one for this address, so a refusal can only come from the
        // host and not from a wrong number.
        nobody.send_text("connect 34 9 " + std::to_string(challenge_for(px, nobody.address())) +
                         " \"\\name\\x\"\n");
        EXPECT_EQ(nobody.slot(), 0);
    }
    for (int s = 1; s <= px.slots_in_use(); ++s) EXPECT_TRUE(is_free(px.slot(s))) << "slot " << s;
    EXPECT_TRUE(t.client.sent.empty());
}

// A challenge is a keyed hash of the address and the time step: the same for one address within
// a step, another for another port or another step, and never 0.
TEST_F(ClientDatagram, ChallengesDifferByAddressAndStep) {
    std::set<int32_t> seen;
    for (int port = 1; port <= 300; ++port) {
        scripted_client c(t, "10.0.0.1", port);
        px.clock.advance_ms(100);  // within the limit on challenges, all in one step or two
        c.send_text("getchallenge\n");
        const int32_t n = challenge_number(c.take_one());
        EXPECT_GE(n, 1);
        c.send_text("getchallenge\n");
        if (n == challenge_for(px, c.address())) {
            EXPECT_EQ(challenge_number(c.take_one()), n) << "the same within a step";
        } else {
            c.take();
        }
        seen.insert(n);
    }
    // A hash may give two ports the same number, so up to four repeats among the 300 are allowed.
    EXPECT_GT(seen.size(), 295u) << "challenges differ from port to port";
    scripted_client alice(t, "10.0.0.1", 27901);
    const int32_t now = challenge_for(px, alice.address());
    // Moving the clock by exactly one step length reaches the next step from any point within the
    // present one.
    px.clock.advance_ms(challenge_step_ms);
    EXPECT_NE(challenge_for(px, alice.address()), now) << "and from step to step";
}

TEST_F(ClientDatagram, ConnectIsAnsweredOnlyWithTheIssuedChallenge) {
    scripted_client eve(t, "10.0.0.5", 27901);
    eve.send_text("getchallenge\n");
    const int32_t n = challenge_number(eve.take_one());
    const std::string info = "\\fov\\90\\name\\Eve\\rate\\8000";

    // A number from 1 to 65535 that cannot equal n: below 65535 it is n + 1, for 65535 it is 1,
    // and for anything larger it is smaller than n.
    eve.send_text("connect 34 9 " + std::to_string(n % 65535 + 1) + " \"" + info + "\"\n");
    EXPECT_TRUE(eve.take().empty()) << "a wrong challenge gets no answer";
    EXPECT_EQ(eve.slot(), 0) << "and no slot";

    // This line ends in a NUL without a line feed, while the refused one ended in a line feed. The
    // text must be read the same either way.
    eve.send_text("connect 34 9 " + std::to_string(n) + " \"" + info + "\"" + '\0');
    const auto reply = eve.take();
    ASSERT_EQ(reply.size(), 1u);
    // The reply is the marker and the bare word, with no NUL behind it.
    EXPECT_EQ(test::to_hex(reply[0]),
              "ff ff ff ff " + test::to_hex(test::bytes_of("client_connect")));
    ASSERT_EQ(eve.slot(), 1);
    EXPECT_EQ(eve.state().server_data.version, 34);
    EXPECT_EQ(eve.state().qport, 9);
    EXPECT_EQ(eve.state().userinfo, info);
    EXPECT_EQ(eve.state().name, "Eve");
    EXPECT_EQ(eve.state().challenge, n);
    EXPECT_TRUE(t.server.sent.empty());
}

// A connect with a challenge given to another address (another port of the same host, another
// host) or to none takes no slot: its sender has not shown that it receives at its address.
TEST_F(ClientDatagram, AConnectWithAnotherAddresssChallengeTakesNoSlot) {
    scripted_client mallory(t, "10.0.0.6", 27901);
    const std::string info = " \"\\name\\Mallory\"\n";
    // Each number is valid for the address it was made for: first the same host with another port,
    // then another host with the same port. So both parts of the address have to enter the hash.
    for (const net_address other : {test::addr("10.0.0.6", 27902), test::addr("10.0.0.7", 27901)})
        mallory.send_text("connect 34 9 " + std::to_string(challenge_for(px, other)) + info);
    // 0 is never issued as a challenge, so it must not pass as "none needed".
    mallory.send_text("connect 34 9 0" + info);
    mallory.send_text("connect 34 9 1" + info);
    EXPECT_TRUE(mallory.take().empty());
    EXPECT_EQ(mallory.slot(), 0);
}

TEST_F(ClientDatagram, ConnectFieldsAreStoredWhateverTheirShape) {
    struct row {
        std::string text;
        int32_t version;
        uint16_t qport;
        std::string userinfo;
        std::string name;
    };
    // A version or qport that is missing or not a number becomes 1; in the second row the double
    // space leaves the qport empty. The qport keeps its low 16 bits, so 70000 is stored as 4464.
    // Without quotes there is no userinfo and therefore no name.
    const std::vector<row> rows = {
        {"connect 34 27015 1 \"\\name\\Ann\"\n", 34, 27015, "\\name\\Ann", "Ann"},
        {"connect abc  1 \"\\name\\Ann\"\n", 1, 1, "\\name\\Ann", "Ann"},
        {"connect 34 70000 1 \"\\name\\Ann\"\n", 34, 70000 & 0xFFFF, "\\name\\Ann", "Ann"},
        {"connect 34 9 1 no quotes\n", 34, 9, "", ""},
        {"connect 34 9 1 \"\\fov\\90\"\n", 34, 9, "\\fov\\90", ""},
        {"connect"s + '\0', 1, 1, "", ""},
    };
    int port = 30000;
    for (const row& r : rows) {
        scripted_client c(t, "10.0.0.7", ++port);
        // The client gets its slot with a proper handshake first. The rows' challenge of 1 would
        // otherwise keep them from being stored at all.
        c.handshake(test::userinfo_of("old"));
        ASSERT_NE(c.slot(), 0);
        // An old name is planted so that the rows with an empty name show that the connect
        // overwrites it.
        c.state().name = "old";
        c.send_text(r.text);
        EXPECT_EQ(c.state().server_data.version, r.version) << r.text;
        EXPECT_EQ(c.state().qport, r.qport) << r.text;
        EXPECT_EQ(c.state().userinfo, r.userinfo) << r.text;
        EXPECT_EQ(c.state().name, r.name) << r.text;
        // Gives the slot back, so that the rows do not run out of slots; each row also comes from
        // a port of its own.
        reset_slot(px, c.slot());
    }
}

TEST_F(ClientDatagram, WithoutASlotKeywordsCountAnywhere) {
    scripted_client first(t, "10.0.0.1", 5001);
    first.send_text("please getchallenge me");
    EXPECT_TRUE(connectionless_text(first.take_one()).starts_with("challenge "));
    // Takes slot 1, which the rcon line below names in its boot command.
    first.handshake(test::userinfo_of("First"));
    ASSERT_EQ(first.slot(), 1);

    scripted_client browser(t, "10.0.0.9", 5009);
    browser.send_text("xxstatus\n");
    EXPECT_TRUE(connectionless_text(browser.take_one()).starts_with("print\n\\mapname\\q2dm1\\"));
    EXPECT_EQ(browser.slot(), 0) << "a status query claims nothing";

    // The leading blanks show that the word need not come first, and the sender has no slot, which
    // is the condition for this query to be answered here.
    browser.send_text("  rcon 4455 boot 1\n");
    EXPECT_EQ(connectionless_text(browser.take_one()),
              "print\n" + px.slot(1).name + " kicked.\n" + '\0');

    // getchallenge is tested first.
    browser.send_text("status getchallenge");
    EXPECT_TRUE(connectionless_text(browser.take_one()).starts_with("challenge "));
    EXPECT_EQ(browser.slot(), 0);

    // The queries of server lists and masters are first words, as a game server has them; a
    // connect is one only as the first word too.
    scripted_client other(t, "10.0.0.10", 5010);
    // The connects carry 1, which was not issued to this address, so they get no answer. The last
    // one has "status" inside its userinfo and must not be taken for a status query.
    for (const char* text : {"ack", "xping", "xinfo 34", "connect 34 1 1 \"\\name\\x\"\n",
                             "connect 34 1 1 \"\\name\\status\"\n"}) {
        other.send_text(text);
        EXPECT_TRUE(other.take().empty()) << text;
    }
    EXPECT_EQ(other.slot(), 0);
}

TEST_F(ClientDatagram, WithASlotTheHandshakeWordsMustStartTheText) {
    scripted_client alice(t, "10.0.0.1", 5001);
    alice.handshake(test::userinfo_of("Alice"));
    // Drops the replies to the handshake, so that the check after the loop sees only what these
    // texts caused.
    t.client.sent.clear();
    for (const char* text :
         {" getchallenge\n", "xgetchallenge", "status", "rcon 4455 boot 1", "ping"}) {
        alice.send_text(text);
        EXPECT_TRUE(alice.take().empty()) << text;
    }
    EXPECT_TRUE(t.client.sent.empty());
    EXPECT_EQ(alice.state().reliable_buf.size(), 0u) << "the rcon of a slotted client boots nobody";
}

TEST_F(ClientDatagram, ServerIsFullIsTheExactRefusal) {
    // Lowered after the start, so the limit has to be looked up when a client connects.
    px.settings.maxclients = 2;
    scripted_client a(t, "10.0.0.1", 5001), b(t, "10.0.0.1", 5002), c(t, "10.0.0.3", 5003);
    a.handshake(test::userinfo_of("A"));
    b.handshake(test::userinfo_of("B"));
    EXPECT_EQ(a.slot(), 1);
    EXPECT_EQ(b.slot(), 2) << "the same address with another port is another client";

    c.send_text("getchallenge\n");
    const std::string challenge = connectionless_text(c.take_one());
    ASSERT_TRUE(challenge.starts_with("challenge ")) << "a challenge takes no slot";
    // Uses the challenge just received. With a wrong one the connect would be dropped in silence
    // and the refusal would not be seen.
    c.send_text("connect 34 1 " + challenge.substr(10) + " \"\\name\\C\"\n");
    const auto refusal = c.take();
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(test::to_hex(refusal[0]),
              "ff ff ff ff " + test::to_hex(test::bytes_of("print\nServer is full.\n"s + '\0')));
    EXPECT_EQ(c.slot(), 0);
    // The refused client has pushed nobody out: both slots still hold their first owners.
    EXPECT_EQ(px.slot(1).client.port, 5001);
    EXPECT_EQ(px.slot(2).client.port, 5002);
}

TEST_F(ClientDatagram, AReturningClientStartsAfreshBeforeItsChallenge) {
    // Ann is the player with a full ring; Bob spectates her, which makes him reconnect.
    client_slot& ann = px.slot(4);
    // Ann is placed in slot 4 by hand, which leaves the lower slots to clients that come through
    // the entry point.
    test::claim_slot(ann, test::addr("10.0.0.4", 5004));
    test::play_from_start(ann, test::addr("10.0.0.99", 27910));
    ann.name = "Ann";
    ann.ring_count = px.settings.delay + 1;

    scripted_client bob(t, "10.0.0.2", 5002);
    bob.enter_lobby(test::userinfo_of("Bob"));
    // A fatal assertion inside a helper only leaves the helper. This check stops the test itself,
    // before a slot that was not claimed is used.
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    bob.exchange(client_packet().move());
    bob.command("invuse");  // the cursor starts on Spectate
    client_slot& c = bob.state();
    ASSERT_TRUE(is_reconnecting(c));
    // These two values are planted, and the three assertions after them make sure the other fields
    // are not zero. Otherwise the checks for zero below could pass with nothing having been reset.
    c.joined = 1;
    c.held[13] = {77, every_entity, 12};
    ASSERT_GT(c.lobby_frame, 0);
    ASSERT_GT(c.chan.outgoing_sequence, 1u);
    ASSERT_NE(c.cl_seq, 0);

    bob.send_text("getchallenge\n");
    EXPECT_EQ(connectionless_text(bob.take_one()), "challenge " + std::to_string(c.challenge));
    EXPECT_FALSE(is_reconnecting(c));
    for (int32_t field :
         {c.packets_in, c.idle_mark, c.cl_seq, c.cl_ack, c.lobby_frame, c.held[13].number})
        EXPECT_EQ(field, 0);
    EXPECT_FALSE(c.joined);
    // The channel is back at its start: the next packet out is number 1 and nothing has come in.
    // The client begins its own numbers anew, so an old incoming number would make its packets
    // look stale.
    EXPECT_EQ(c.chan.outgoing_sequence, 1u);
    EXPECT_EQ(c.chan.incoming_sequence, 0u);
    EXPECT_TRUE(chose_to_watch(c, 4)) << "the spectate choice survives the reconnect";
}

// The acknowledge word is the client's latest sequence number with, in its top bit, the parity of
// the reliable packets taken from it: not the client's own word echoed.
TEST_F(ClientDatagram, SequencedPacketsAreCountedAndAcknowledgedWithTheParityOfReliablePackets) {
    scripted_client stranger(t, "10.0.0.8", 5008);
    stranger.send(client_packet().move());
    EXPECT_TRUE(t.client.sent.empty()) << "a sequenced packet without a slot is dropped";
    EXPECT_EQ(stranger.slot(), 0);

    scripted_client alice(t, "10.0.0.1", 5001);
    alice.handshake(test::userinfo_of("Alice"));
    // The parity starts at 0 and flips with each reliable packet taken, so three of them give 1,
    // 0, 1. The second is the telling one: its own top bit is set but the acknowledge word's is
    // clear.
    const uint32_t parities[] = {1, 0, 1};
    for (int32_t expected = 1; expected <= 3; ++expected) {
        const test::client_reply r = alice.exchange(client_packet().command("inven"));
        EXPECT_EQ(r.sequence & 0x7FFFFFFF, expected);
        // The number is kept as a signed value, so a set top bit shows as a negative number.
        EXPECT_LT(alice.last_sequence(), 0) << "reliable packets carry the top bit";
        EXPECT_EQ(static_cast<uint32_t>(r.ack),
                  (static_cast<uint32_t>(alice.last_sequence()) & 0x7FFFFFFFu) |
                      parities[expected - 1] << 31);
        EXPECT_EQ(alice.state().cl_seq, alice.last_sequence());
        EXPECT_EQ(alice.state().packets_in, expected);
    }
    // An unreliable packet leaves the parity as it was.
    const test::client_reply r = alice.exchange(client_packet().move());
    // The move's own sequence word has a clear top bit. The 1 in the acknowledge word is what the
    // third reliable packet left behind.
    EXPECT_EQ(static_cast<uint32_t>(r.ack),
              static_cast<uint32_t>(alice.last_sequence()) | 1u << 31);
    EXPECT_EQ(alice.state().cl_ack, static_cast<int32_t>(0x80000003u))
        << "the acknowledge word of the latest packet as it came";
    EXPECT_EQ(alice.state().qport, 4321) << "the qport of connect, not of the packet header";
}

TEST_F(ClientDatagram, ThePlayersHandshakeGoesToItsServerUpToTheFirstNul) {
    scripted_client ann(t, "10.0.0.4", 5004);
    ann.handshake(test::userinfo_of("Ann"));
    // From here Ann plays on a server, and her handshake words are relayed to it instead of being
    // answered.
    test::play_from_start(ann.state(), test::addr("10.0.0.99", 27910));

    // The relayed text ends with its first NUL, which is itself sent on; "tail" is cut off.
    ann.send_raw(test::connectionless("getchallenge"s + '\0' + "tail"));
    // 555 is not checked against the proxy's own challenge: for a player the number is a matter
    // for the game server. The text has no NUL and goes on whole.
    ann.send_text("connect 34 4321 555 \"\\name\\Ann\"\n");
    EXPECT_TRUE(ann.take().empty()) << "the proxy does not answer a player's handshake itself";
    ASSERT_EQ(t.server.sent.size(), 2u);
    EXPECT_EQ(t.server.sent[0].bytes, test::connectionless("getchallenge"s + '\0'));
    EXPECT_EQ(t.server.sent[1].bytes,
              test::connectionless("connect 34 4321 555 \"\\name\\Ann\"\n"));
    EXPECT_EQ(t.server.sent[1].to, test::addr("10.0.0.99", 27910));
    EXPECT_EQ(ann.state().name, "Ann");
}

TEST_F(ClientDatagram, TheFirstPacketAfterASpectateReconnectIsASpectatorPacket) {
    client_slot& ann = px.slot(4);
    test::claim_slot(ann, test::addr("10.0.0.4", 5004));
    test::play_from_start(ann, test::addr("10.0.0.99", 27910));
    ann.name = "Ann";
    ann.ring_count = px.settings.delay + 1;
    scripted_client bob(t, "10.0.0.2", 5002);
    bob.enter_lobby(test::userinfo_of("Bob"));
    bob.command("invuse");
    ASSERT_TRUE(is_reconnecting(bob.state()));
    bob.handshake(test::userinfo_of("Bob"));
    // The handshake alone does not make Bob a spectator; the first sequenced packet after it does.
    ASSERT_FALSE(is_spectator(bob.state()));

    const test::client_reply r = bob.exchange(client_packet().move());
    EXPECT_TRUE(spectates(bob.state(), 4));
    EXPECT_FALSE(on_way_to_watch(bob.state()));
    // The lobby packets sent to Bob earlier do not count, since the reconnect has reset the
    // channel.
    EXPECT_EQ(r.sequence, 1) << "numbered afresh after the reconnect";
    EXPECT_TRUE(r.messages.empty()) << "a spectator's move gets no lobby frame";
}

TEST_F(ClientDatagram, ALeavingSpectatorGetsItsAnswerBeforeTheSlotIsFreed) {
    client_slot& ann = px.slot(4);
    test::claim_slot(ann, test::addr("10.0.0.4", 5004));
    test::play_from_start(ann, net_address{0, 27910});
    scripted_client bob(t, "10.0.0.2", 5002);
    bob.handshake(test::userinfo_of("Bob"));
    test::watch_in_game(bob.state(), 4);
    // The literal is split after \x03 because b is a hex digit: written together, "\x03b" would be
    // read as a single escape.
    bob.state().reliable_buf.bytes = test::bytes_of(
        "\x0a\x03"
        "bye"s +
        '\0');

    bob.send(client_packet().command_at_end("disconnect"));
    const auto sent = bob.take();
    ASSERT_EQ(sent.size(), 1u);
    // The first 8 bytes are the two header words. What was pending has to leave with this packet,
    // because freeing the slot empties the buffer.
    EXPECT_EQ(test::to_hex(std::vector<uint8_t>(sent[0].begin() + 8, sent[0].end())),
              "0a 03 62 79 65 00");
    EXPECT_EQ(bob.slot(), 0);
    EXPECT_EQ(px.slot(1).client, net_address{});
    EXPECT_EQ(px.slot(1).reliable_buf.size(), 0u);
}

// The same setup under a suite name of its own. The tests call free_silent_slots directly, and
// each call stands for one tick of the idle check.
struct IdleClaims : ClientDatagram {};

TEST_F(IdleClaims, AClaimThatHearsNothingForAWholePeriodIsFreed) {
    scripted_client quiet(t, "10.0.0.1", 5001);
    quiet.handshake(test::userinfo_of("Quiet"));
    // The first tick spares the client, which may have connected a moment ago. Only a second tick
    // with nothing heard in between frees the slot.
    free_silent_slots(px);
    EXPECT_EQ(quiet.slot(), 1) << "the first tick may come right after the connect";
    free_silent_slots(px);
    EXPECT_EQ(quiet.slot(), 0);
    EXPECT_EQ(px.slot(1).client, net_address{});
}

TEST_F(IdleClaims, AClientThatKeepsTalkingIsKeptAndFreedOnlyOnceSilent) {
    scripted_client alice(t, "10.0.0.1", 5001);
    alice.handshake(test::userinfo_of("Alice"));
    free_silent_slots(px);
    // One sign of life falls between each two ticks: first a challenge request, then a connect,
    // then sequenced moves. If one of these kinds did not count as being heard, the slot would be
    // gone at the next tick.
    alice.send_text("getchallenge\n");
    const int32_t n = challenge_number(alice.take_one());
    free_silent_slots(px);
    alice.send_text("connect 34 4321 " + std::to_string(n) + " \"\\name\\Alice\"\n");
    free_silent_slots(px);
    ASSERT_EQ(alice.slot(), 1);
    for (int period = 0; period < 4; ++period) {
        alice.send(client_packet().move());
        free_silent_slots(px);
        EXPECT_EQ(alice.slot(), 1) << "period " << period;
    }
    // No packet has come since the last tick of the loop, so this one tick is enough to free the
    // slot.
    free_silent_slots(px);
    EXPECT_EQ(alice.slot(), 0) << "silent for a whole period after sequenced packets";
}

TEST_F(IdleClaims, ANewPlayerHandshakingWithItsServerIsKept) {
    // Alice comes from the lobby and picks a server that does not answer; her client leaves the
    // lobby game and retries getchallenge toward it.
    scripted_client alice(t, "10.0.0.1", 5001);
    alice.enter_lobby(test::userinfo_of("Alice", "4455"));
    ASSERT_GT(alice.state().packets_in, 0);
    alice.command("invprev");
    alice.command("invuse");
    // The address has to be in the menu line before the second "invuse", which takes it from there
    // and makes Alice a player on that server.
    px.menu(7).text = "10.0.0.99:27910";
    alice.command("invuse");
    ASSERT_TRUE(plays_on(alice.state(), test::addr("10.0.0.99", 27910)));
    // The client says goodbye to the lobby game here, yet the slot has to stay: it holds the
    // choice of server that the handshake below relies on.
    for (int i = 0; i < 3; ++i) alice.send(client_packet().command_at_end("disconnect"));
    for (int period = 0; period < 4; ++period) {
        alice.send_text("getchallenge\n");
        free_silent_slots(px);
        EXPECT_EQ(alice.slot(), 1)
            << "a client that keeps talking is never freed; period " << period;
    }
    free_silent_slots(px);
    EXPECT_EQ(alice.slot(), 0) << "freed once silent for a whole period";
}

TEST_F(IdleClaims, APlayerReHandshakingWithItsServerIsKept) {
    // Alice has played (sequenced packets counted); her client now only retries getchallenge
    // toward her server, which is down.
    scripted_client alice(t, "10.0.0.1", 5001);
    alice.handshake(test::userinfo_of("Alice"));
    test::play_from_start(alice.state(), test::addr("10.0.0.99", 27910));
    // One sequenced packet makes the count non-zero. From then on it stands still, so the idle
    // check cannot go by that count alone and has to notice the handshake texts as well.
    alice.send(client_packet().move());
    ASSERT_GT(alice.state().packets_in, 0);
    for (int period = 0; period < 4; ++period) {
        alice.send_text("getchallenge\n");
        free_silent_slots(px);
        EXPECT_EQ(alice.slot(), 1)
            << "a client that keeps talking is never freed; period " << period;
    }
}

TEST_F(IdleClaims, ThirtyTwoSilentClientsMakeRoomAfterTwoTicks) {
    px.settings.maxclients = 32;
    for (int port = 6001; port <= 6032; ++port) {
        // The client object is gone at the end of the statement, but the slot stays claimed in the
        // proxy, which is just what a client fallen silent looks like.
        scripted_client(t, "10.0.0.50", port).handshake(test::userinfo_of("x"));
        px.clock.advance_ms(100);  // within the limit on challenges
    }
    // The last port sits in the last slot, so every slot was taken in turn and none is left.
    ASSERT_EQ(px.slot(32).client.port, 6032);

    scripted_client newcomer(t, "10.0.0.60", 7000);
    EXPECT_EQ(newcomer.try_connect(test::userinfo_of("New")), "print\nServer is full.\n"s + '\0');
    free_silent_slots(px);
    // Still full after one tick. A refused attempt claims nothing, so the newcomer's tries do not
    // disturb the count of silent slots.
    EXPECT_EQ(newcomer.try_connect(test::userinfo_of("New")), "print\nServer is full.\n"s + '\0');
    free_silent_slots(px);
    for (int s = 1; s <= 32; ++s) EXPECT_EQ(px.slot(s).client, net_address{}) << "slot " << s;

    newcomer.handshake(test::userinfo_of("New"));
    // With all slots free again the newcomer gets the lowest one.
    EXPECT_EQ(newcomer.slot(), 1);
}

}  // namespace
}  // namespace varrow
