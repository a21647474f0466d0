// The lobby menu through the client entry point: navigation with the inventory keys, the
// Spectate, Quit, Custom and server actions with the admin check and the one-admin rule, chat,
// and the "speclist" answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/delay_ring.hpp"
#include "core/slot_reset.hpp"
#include "lobby/lobby_state.hpp"
#include "support/hex.hpp"
#include "support/lobby_view.hpp"
#include "support/scripted_client.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;
using test::client_packet;
using test::client_reply;
using test::cursor_y;
using test::scripted_client;
using test::server_message;

// The message reader leaves the terminating NUL in a message's text, so each expected text needs
// one as well.
std::string nul(const std::string& text) {
    return text + '\0';
}

// The texts of the messages of one kind in a reply.
std::vector<std::string> texts(const client_reply& r, uint8_t type) {
    // Messages keep their order in the reply, so a test that expects two prints also checks which
    // came first.
    std::vector<std::string> out;
    for (const server_message& m : r.messages)
        if (m.type == type) out.push_back(m.text);
    return out;
}
// Type 10 is a print, the text a client shows to its user.
std::vector<std::string> prints(const client_reply& r) {
    return texts(r, 10);
}
// Type 11 is stufftext, commands that the client runs as if its user had typed them.
std::vector<std::string> stuffed(const client_reply& r) {
    return texts(r, 11);
}

// The menu layout of a reply, empty when it carries none.
std::string menu_of(const client_reply& r) {
    // Type 13 is a config string, and index 5 is the one that holds the menu layout. The first
    // match is returned if a reply carries several.
    for (const server_message& m : r.messages)
        if (m.type == 13 && m.index == 5) return m.text;
    return {};
}

// The captions of a menu layout's items, from y 42 on.
std::vector<std::string> items(const std::string& layout) {
    std::vector<std::string> out;
    // Six rows, y 42 to 92, cover the longer page. The three-item page ends the loop at y 72,
    // where no caption is found. The cursor mark is drawn at x 50 and the MOTD starts at y 112, so
    // neither is taken for an item.
    for (int y = 42; y <= 92; y += 10) {
        const std::string mark = "xv 58 yv " + std::to_string(y) + " string2 \"";
        const size_t at = layout.find(mark);
        if (at == std::string::npos) break;
        const size_t from = at + mark.size();
        // The caption runs up to the next quote, so an empty caption comes out as an empty string
        // and still counts as an item.
        out.push_back(layout.substr(from, layout.find('"', from) - from));
    }
    return out;
}

const std::string denied = nul("[Server: You do not have admin privilages.]\n");

// Two scripted clients talk to one proxy that is set up with the admin password 4455. A test first
// brings clients into the lobby with enter, or makes Alice the player, then sends commands and
// compares the reply, the slot's state and what went out through t.server. Messages caused by
// other clients wait in a slot's reliable_buf until that client sends a packet, so many tests
// drain or clear it before they measure.
struct Menu : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    scripted_client alice{t, "10.0.0.1", 5001};
    scripted_client bob{t, "10.0.0.2", 5002};

    void SetUp() override { test::start_proxy(px, 8, "4455"); }

    // An ASSERT leaves only the function it stands in, so a fatal failure inside enter_lobby is
    // looked up here and reported again at this step.
    void enter(scripted_client& c, const std::string& userinfo) {
        c.enter_lobby(userinfo);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    // Moves the cursor to item `item` of the page the client is on, by "invnext" from where it is.
    void point_at(scripted_client& c, int item) {
        // The longer page has six items, so at most five steps reach any of them, wrapping
        // included: from item 2 to item 1 of page 1 the cursor goes 2, 3, 1. The guard of 8 ends
        // the loop when the item does not exist on the page, and the ASSERT below then reports it.
        for (int guard = 0; guard < 8 && c.state().menu_cursor != item; ++guard)
            c.command("invnext");
        ASSERT_EQ(c.state().menu_cursor, item);
    }
    // Alice becomes the player through the first server entry.
    void make_alice_the_player() {
        // The password has to match the one given in SetUp, otherwise the server entry is refused
        // and Alice never becomes the player.
        enter(alice, test::userinfo_of("Alice", "4455"));
        point_at(alice, 1);
        alice.command("invuse");  // Admin Game: page 2
        alice.command("invuse");  // the first server entry
        ASSERT_TRUE(is_player(alice.state()));
        // Her client runs the stuffed reconnect: it leaves the lobby game and asks the game
        // server for a challenge through the proxy.
        for (int i = 0; i < 3; ++i) alice.send(client_packet().command_at_end("disconnect"));
        alice.send_text("getchallenge\n");
        // Choosing a server only marks the slot as reconnecting. The challenge request ends that
        // state, and from here on her packets are passed to the game server.
        ASSERT_FALSE(is_reconnecting(alice.state()));
        // What the lobby connection answered until then.
        alice.take();
    }
};

TEST_F(Menu, InventoryKeysMoveTheCursorAndWrapWithinThePage) {
    enter(alice, test::userinfo_of("Alice"));
    // Each row is a command and the cursor's y afterwards, and the rows build on each other. The
    // cursor starts on item 2 at y 52: invnext gives 62, the next one wraps to 42, and invprev
    // wraps back to 62.
    const std::vector<std::pair<std::string, int>> steps = {
        {"invnext", 62},   {"invnext", 42},       {"invprev", 62},
        {"invprev", 52},   {"invnextweapon", 62},  // taken as invnext
        {"inventory", 62},                         // taken as inven: the menu again, cursor unmoved
        {"inven", 62},
    };
    for (const auto& [command, y] : steps) {
        const std::string layout = menu_of(alice.command(command));
        EXPECT_EQ(cursor_y(layout), y) << command;
        EXPECT_EQ(items(layout), (std::vector<std::string>{"Admin Game", "Spectate", "Quit"}))
            << command;
    }
    EXPECT_TRUE(alice.command("invdrop").messages.empty()) << "other inv commands do nothing";
    // The last row left the cursor on item 3 (y 62), and the ignored command must not move it.
    EXPECT_EQ(alice.state().menu_cursor, 3);
}

TEST_F(Menu, AdminGameOpensTheServerPageAndBackReturns) {
    enter(alice, test::userinfo_of("Alice"));
    // From Spectate, where a new client's cursor stands, one step back reaches Admin Game.
    alice.command("invprev");
    std::string layout = menu_of(alice.command("invuse"));
    EXPECT_EQ(alice.state().menu_page, 2);
    EXPECT_EQ(items(layout),
              (std::vector<std::string>{"127.0.0.1:27910", "127.0.0.1:27910", "127.0.0.1:27910",
                                        "127.0.0.1:27910", "Custom.....", "<-Back"}));
    // Changing the page puts the cursor on item 1 of the new page, whatever item it was on before.
    EXPECT_EQ(cursor_y(layout), 42);
    layout = menu_of(alice.command("invprev"));
    EXPECT_EQ(cursor_y(layout), 92) << "wraps to <-Back";
    layout = menu_of(alice.command("invuse"));
    EXPECT_EQ(alice.state().menu_page, 1);
    EXPECT_EQ(items(layout), (std::vector<std::string>{"Admin Game", "Spectate", "Quit"}));
    EXPECT_EQ(cursor_y(layout), 42) << "back on Admin Game";
}

TEST_F(Menu, InvuseBeforeTheMenuWasEverDrawnActsOnSpectate) {
    // The handshake connects Alice without entering the lobby, so no menu has been drawn for her.
    // Her cursor still has its reset value, item 2, and that is the item invuse acts on.
    alice.handshake(test::userinfo_of("Alice"));
    const client_reply r = alice.command("invuse");
    EXPECT_EQ(prints(r),
              std::vector<std::string>{nul("[Server: There is no one available to spectate.]\n")});
    // Answering the action neither draws the menu nor marks it as open.
    EXPECT_FALSE(alice.state().menu_open);
}

TEST_F(Menu, SpectateWaitsUntilThePlayersRingIsFull) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    px.settings.delay = 100;
    // The rows fit (delay - buffered) / 10 rounded down: 100 - 35 = 65 gives 6 seconds and 100 -
    // 95 = 5 gives 0. At exactly 100 the client still has to wait, because the ring must hold more
    // than the delay.
    for (const auto& [buffered, seconds] :
         std::vector<std::pair<int, int>>{{0, 10}, {35, 6}, {95, 0}, {100, 0}}) {
        // Only the counter is set and the ring itself stays as it is, which is enough because the
        // wait is worked out from the count.
        alice.state().ring_count = buffered;
        const client_reply r = bob.command("invuse");
        EXPECT_EQ(prints(r),
                  std::vector<std::string>{nul("[Server: Please wait " + std::to_string(seconds) +
                                               " seconds, while data is buffered.]\n")})
            << buffered;
        // A refused Spectate must leave no trace in Bob's slot, or his next join would treat him
        // as a spectator.
        EXPECT_TRUE(stuffed(r).empty());
        EXPECT_FALSE(on_way_to_watch(bob.state()));
        EXPECT_FALSE(is_reconnecting(bob.state()));
    }
}

TEST_F(Menu, SpectateWithAFullRingSendsTheClientThroughAReconnect) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    // One more than the delay is the smallest count that lets Spectate through. No level has been
    // counted in Alice's stream here, so the missing delayed view does not hold Bob back; the next
    // test covers that case.
    alice.state().ring_count = px.settings.delay + 1;
    const client_reply r = bob.command("invuse");
    EXPECT_EQ(prints(r), std::vector<std::string>{nul("[Server: Attempting to Spectate Alice]\n")});
    EXPECT_EQ(stuffed(r), std::vector<std::string>{nul("reconnect\n")});
    const client_slot& c = bob.state();
    // The choice is only noted in the slot. The stuffed reconnect makes the client connect again,
    // and the slot must remember whom to watch and that it rejoins at the next begin.
    EXPECT_TRUE(chose_to_watch(c, alice.slot()));
    EXPECT_TRUE(rejoins_at_next_begin(c));
    EXPECT_TRUE(is_reconnecting(c));
    EXPECT_FALSE(is_spectator(c)) << "a spectator only from its next sequenced packet";
}

// A full ring holds the player's join at first: until its join and first frame have left the
// ring for the delayed view, a spectator's join would copy no level, or half of one.
TEST_F(Menu, SpectateWaitsUntilTheDelayedViewHoldsThePlayersLevel) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    client_slot& alice_slot = alice.state();
    // The ring is past its delay from the start, so each refusal below comes from the view alone,
    // and the seconds shown stay at 0.
    alice_slot.ring_count = px.settings.delay + 1;
    alice_slot.levels_seen = 1;  // her stream has carried a level
    // The first round has no view at all, the second an empty one without a level. Both must be
    // refused in the same way.
    for (const bool with_view : {false, true}) {
        if (with_view) alice_slot.view = std::make_unique<game_view>();
        const client_reply r = bob.command("invuse");
        EXPECT_EQ(prints(r), std::vector<std::string>{nul(
                                 "[Server: Please wait 0 seconds, while data is buffered.]\n")})
            << with_view;
        EXPECT_TRUE(stuffed(r).empty());
        EXPECT_FALSE(on_way_to_watch(bob.state()));
    }
    // The level's Server Data has left the ring, but its config strings, baselines and first
    // frame have not: a join would copy half a level.
    alice_slot.view->has_level = true;
    alice_slot.view->server_data.map_name = "The Edge"s + '\0';
    const client_reply half = bob.command("invuse");
    EXPECT_EQ(prints(half), std::vector<std::string>{
                                nul("[Server: Please wait 0 seconds, while data is buffered.]\n")});
    EXPECT_FALSE(on_way_to_watch(bob.state()));
    // With a frame number set the level counts as complete, so the lobby's level name is the only
    // thing left that can refuse the join.
    alice_slot.view->latest = 0;
    // A player watching through another proxy, back in that proxy's lobby: no game to show.
    alice_slot.view->server_data.map_name = lobby_level_name();
    const client_reply in_lobby = bob.command("invuse");
    EXPECT_EQ(prints(in_lobby), std::vector<std::string>{nul(
                                    "[Server: Please wait 0 seconds, while data is buffered.]\n")});
    EXPECT_FALSE(on_way_to_watch(bob.state()));
    // Putting the game's map name back is the only change before the accepted Spectate, which
    // shows that the name alone caused the last refusal.
    alice_slot.view->server_data.map_name = "The Edge"s + '\0';
    const client_reply r = bob.command("invuse");
    EXPECT_EQ(prints(r), std::vector<std::string>{nul("[Server: Attempting to Spectate Alice]\n")});
    EXPECT_EQ(stuffed(r), std::vector<std::string>{nul("reconnect\n")});
    EXPECT_TRUE(chose_to_watch(bob.state(), alice.slot()));
}

TEST_F(Menu, QuitMakesTheClientDisconnect) {
    enter(alice, test::userinfo_of("Alice"));
    // One step on from Spectate is Quit, item 3.
    alice.command("invnext");
    const client_reply r = alice.command("invuse");
    EXPECT_EQ(stuffed(r), std::vector<std::string>{nul("disconnect\n")});
    EXPECT_TRUE(prints(r).empty());
    // Quit only asks the client to disconnect. The slot stays taken until the client's own
    // disconnect arrives.
    EXPECT_EQ(alice.slot(), 1);
}

TEST_F(Menu, CustomAsksForAnAddressAndTheTypedOneConnects) {
    enter(alice, test::userinfo_of("Alice", "4455"));
    enter(bob, test::userinfo_of("Bob"));
    alice.command("invprev");
    alice.command("invuse");
    // Item 5 of page 2 is table entry 11, Custom.
    point_at(alice, 5);
    client_reply r = alice.command("invuse");
    EXPECT_EQ(prints(r), std::vector<std::string>{nul("[Server: Enter Host:Port]\n")});
    // messagemode opens the client's chat prompt, so the address that the user types comes back as
    // an ordinary say command.
    EXPECT_EQ(stuffed(r), std::vector<std::string>{nul("wait;messagemode\n")});
    EXPECT_TRUE(awaits_host(alice.state()));

    // A colon at the 7th character or before does not make an address.
    r = alice.command("say ab:1");
    // The colon in "ab:1" is the third character, so the line goes out as chat and the question
    // stays open.
    EXPECT_EQ(prints(r), std::vector<std::string>{nul("[Alice: ab:1]\n")});
    EXPECT_FALSE(is_player(alice.state()));
    EXPECT_TRUE(awaits_host(alice.state()));
    // Bob takes the chat line that Alice's "ab:1" caused. Without this his buffer could not be
    // empty at the end of the test.
    bob.exchange(client_packet().move());

    // A bad address keeps the question open.
    r = alice.command("say \"10.0.0.5:27a10\"");
    // The port holds a letter, so parsing fails after the Trying line has been printed. Both lines
    // show the text as typed, quotes included.
    EXPECT_EQ(prints(r),
              (std::vector<std::string>{nul("[Trying: \"10.0.0.5:27a10\".]\n"),
                                        nul("[Bad Server Address: \"10.0.0.5:27a10\".]\n")}));
    EXPECT_TRUE(awaits_host(alice.state()));

    r = alice.command("say \"10.0.0.5:27910\"");
    EXPECT_EQ(prints(r), (std::vector<std::string>{nul("[Trying: \"10.0.0.5:27910\".]\n"),
                                                   nul("[Connecting To: \"10.0.0.5:27910\".]\n")}));
    EXPECT_EQ(stuffed(r), std::vector<std::string>{nul("reconnect\n")});
    // The quotes are dropped for the address itself, although the prints above keep them.
    EXPECT_TRUE(plays_on(alice.state(), test::addr("10.0.0.5", 27910)));
    EXPECT_FALSE(awaits_host(alice.state()));
    EXPECT_EQ(bob.state().reliable_buf.size(), 0u) << "the typed address is not chat";
}

TEST_F(Menu, CustomIsForTheAdminOnly) {
    // The password differs in its last digit only. Such a client may still open the server page;
    // the check comes when an action on it is used.
    enter(alice, test::userinfo_of("Alice", "4456"));
    alice.command("invprev");
    alice.command("invuse");
    point_at(alice, 5);
    const client_reply r = alice.command("invuse");
    EXPECT_EQ(prints(r), std::vector<std::string>{denied});
    EXPECT_TRUE(stuffed(r).empty());
    EXPECT_FALSE(awaits_host(alice.state()));
}

TEST_F(Menu, AnAddressInChatIsChatUnlessTheClientWasAskedForOne) {
    enter(alice, test::userinfo_of("Alice", "4455"));
    enter(bob, test::userinfo_of("Bob"));
    const std::string line = nul("[Bob: \"10.0.0.5:27910\"]\n");
    client_reply r = bob.command("say \"10.0.0.5:27910\"");
    EXPECT_EQ(prints(r), std::vector<std::string>{line});
    // Alice gets what was queued for her with her next packet: first the greeting for Bob, then
    // his chat line, in the order they arose.
    EXPECT_EQ(prints(alice.exchange(client_packet().move())),
              (std::vector<std::string>{nul("[Bob Connected.]\n"), line}));
    EXPECT_FALSE(is_player(bob.state()));

    // Any later menu action ends the question.
    alice.command("invprev");
    alice.command("invuse");
    point_at(alice, 5);
    alice.command("invuse");
    ASSERT_TRUE(awaits_host(alice.state()));
    alice.command("invnext");  // onto <-Back: moving the cursor leaves the question open
    EXPECT_TRUE(awaits_host(alice.state()));
    // The cursor is on <-Back, so this both returns to page 1 and closes the question.
    alice.command("invuse");
    EXPECT_FALSE(awaits_host(alice.state()));
    EXPECT_EQ(alice.state().menu_page, 1);
    // The colon is the ninth character, late enough for an address, so only the closed question
    // makes this line chat.
    r = alice.command("say 10.0.0.5:27910");
    EXPECT_EQ(prints(r), std::vector<std::string>{nul("[Alice: 10.0.0.5:27910]\n")});
    EXPECT_FALSE(is_player(alice.state()));
}

TEST_F(Menu, TheAdminCheckComparesTheConfiguredPasswordExactly) {
    struct row {
        std::string configured;
        std::string userinfo;
        bool allowed;
    };
    // A differing digit, a missing password and a difference in case are all refused. An empty
    // configured password admits nobody, neither a client without the key nor one that sends it
    // empty.
    const std::vector<row> rows = {
        {"4455", test::userinfo_of("Ann", "4455"), true},
        {"4455", test::userinfo_of("Ann", "4456"), false},
        {"4455", test::userinfo_of("Ann"), false},
        {"abc", test::userinfo_of("Ann", "ABC"), false},
        {"", test::userinfo_of("Ann"), false},
        {"", "\\name\\Ann\\password\\", false},
    };
    int port = 6000;
    for (const row& r : rows) {
        px.settings.admin_password = r.configured;
        // The rising port makes each row a new client to the proxy, so nothing carries over from
        // the client before it.
        scripted_client ann(t, "10.0.0.9", ++port);
        enter(ann, r.userinfo);
        point_at(ann, 1);
        ann.command("invuse");  // the server page
        point_at(ann, 5);
        const client_reply custom = ann.command("invuse");
        EXPECT_EQ(prints(custom),
                  std::vector<std::string>{r.allowed ? nul("[Server: Enter Host:Port]\n") : denied})
            << "Custom, " << r.configured << " " << r.userinfo;
        EXPECT_EQ(awaits_host(ann.state()), r.allowed);
        // From Custom, item 5, the cursor passes <-Back and wraps to item 1. In the allowed row
        // the question for an address is still open here, and using the server entry must connect
        // all the same.
        point_at(ann, 1);
        const client_reply entry = ann.command("invuse");  // the first server entry
        // This address comes from the menu entry and not from a typed line, so it is printed
        // without quotes.
        const std::vector<std::string> connecting = {nul("[Trying: 127.0.0.1:27910.]\n"),
                                                     nul("[Connecting To: 127.0.0.1:27910.]\n")};
        EXPECT_EQ(prints(entry), r.allowed ? connecting : std::vector<std::string>{denied})
            << "server entry, " << r.configured << " " << r.userinfo;
        // A refused row must leave the slot unbound, so the same expression checks both outcomes.
        EXPECT_EQ(plays_on(ann.state(), test::addr("127.0.0.1", 27910)), r.allowed);
        reset_slot(px, ann.slot());  // out of the way of the next row's one-admin check
    }
}

TEST_F(Menu, OnlyOneAdminAtATime) {
    make_alice_the_player();
    // Bob has the right password, so it is the player already present that stops him and not the
    // password check.
    enter(bob, test::userinfo_of("Bob", "4455"));
    point_at(bob, 1);
    bob.command("invuse");
    // Item 1 is a server entry and item 5 is Custom. Both ways to become the player have to ask
    // whether there already is one.
    for (int item : {1, 5}) {
        point_at(bob, item);
        const client_reply r = bob.command("invuse");
        EXPECT_EQ(prints(r), std::vector<std::string>{nul(
                                 "[Server: There is already an admin connected by the name "
                                 "of Alice. You may forcefully remove them using the Varrow "
                                 "admin software.]\n")})
            << item;
        EXPECT_FALSE(is_player(bob.state()));
        EXPECT_FALSE(awaits_host(bob.state()));
        EXPECT_EQ(bob.state().menu_page, 2) << "the menu stays where it was";
    }
}

// The one-admin rule is checked again when the address arrives, because another client can become
// the player between the question and the answer.
TEST_F(Menu, AnAddressTypedAfterAnotherBecameThePlayerMakesNoSecondPlayer) {
    enter(bob, test::userinfo_of("Bob", "4455"));
    point_at(bob, 1);
    bob.command("invuse");
    point_at(bob, 5);
    bob.command("invuse");  // Custom: Bob is asked for an address
    ASSERT_TRUE(awaits_host(bob.state()));
    make_alice_the_player();
    bob.exchange(client_packet().move());  // takes the news of Alice's arrival

    const client_reply r = bob.command("say 10.0.0.5:27911");
    EXPECT_EQ(prints(r), std::vector<std::string>{
                             nul("[Server: There is already an admin connected by the name of "
                                 "Alice. You may forcefully remove them using the Varrow admin "
                                 "software.]\n")});
    EXPECT_FALSE(is_player(bob.state()));
    // The refusal also closes the question, so a further address from Bob would be plain chat.
    EXPECT_FALSE(awaits_host(bob.state()));
    // Alice's binding to her own server must survive Bob's attempt.
    EXPECT_TRUE(plays_on(alice.state(), test::addr("127.0.0.1", 27910)));
}

TEST_F(Menu, ChatReachesEveryoneButThePlayer) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    scripted_client carol(t, "10.0.0.3", 5003);
    enter(carol, test::userinfo_of("Carol"));
    scripted_client dave(t, "10.0.0.4", 5004);
    dave.handshake(test::userinfo_of("Dave"));  // connected, not yet in the lobby
    bob.exchange(client_packet().move());       // deliver the greetings
    carol.exchange(client_packet().move());
    // Alice's buffer may already hold something, so its size is noted here and compared later
    // instead of expecting zero.
    const size_t player_pending = alice.state().reliable_buf.size();
    dave.state().reliable_buf.clear();

    const std::vector<std::pair<std::string, std::string>> rows = {
        {"say hello there", "[Bob: hello there]\n"},
        {"say \"hi\"", "[Bob: \"hi\"]\n"},
    };
    for (const auto& [command, line] : rows) {
        EXPECT_EQ(prints(bob.command(command)), std::vector<std::string>{nul(line)})
            << "the sender too";
        // Carol sees the line only in the answer to a packet of her own, so she sends an empty
        // move to fetch it.
        EXPECT_EQ(prints(carol.exchange(client_packet().move())),
                  std::vector<std::string>{nul(line)});
        // Dave sends nothing, so what reaches him stays in his buffer and is counted there.
        // Clearing it afterwards lets the next row expect exactly one message again.
        EXPECT_EQ(test::split_messages(dave.state().reliable_buf.bytes).size(), 1u);
        dave.state().reliable_buf.clear();
    }
    EXPECT_EQ(alice.state().reliable_buf.size(), player_pending) << "the player hears none of it";

    const client_reply team = bob.command("say_team psst");
    EXPECT_TRUE(team.messages.empty()) << "team chat of non-players is dropped";
    EXPECT_TRUE(prints(carol.exchange(client_packet().move())).empty());
}

TEST_F(Menu, ThePlayersChatGoesToItsServerOnceAndItsSpeclistStaysHere) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    // This takes the pending messages out of Bob's buffer, so the later check for zero bytes sees
    // only what Alice's chat would add.
    bob.exchange(client_packet().move());
    const size_t player_pending = alice.state().reliable_buf.size();
    t.server.sent.clear();

    // Both commands travel in one packet. The proxy has to pass on the first and take the second
    // out.
    alice.send(client_packet().command("say hi all").command("speclist"));
    ASSERT_EQ(t.server.sent.size(), 1u);
    const std::vector<uint8_t>& up = t.server.sent[0].bytes;
    // The first 10 bytes are the packet header: two 4-byte sequence words and the 2-byte qport.
    // Behind it only type byte 4 with the say command may be left.
    EXPECT_EQ(std::string(up.begin() + 10, up.end()), "\x04say hi all"s + '\0')
        << "once, and no speclist";
    // Nothing is sent to Alice at once. The list waits in her reliable buffer, which is why it is
    // read from there below.
    EXPECT_TRUE(alice.take().empty());
    EXPECT_EQ(bob.state().reliable_buf.size(), 0u) << "lobby clients do not hear the player's chat";
    // Splitting starts at the size noted before the packet, so older pending messages are not
    // counted.
    const auto pending = test::split_messages(alice.state().reliable_buf.bytes, player_pending);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].text, nul("Spectator List :\n1. Alice - Admin\n2. Bob\n"));
}

TEST_F(Menu, ThePlayersDisconnectSendsEveryoneElseThroughAReconnect) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    scripted_client carol(t, "10.0.0.3", 5003);
    carol.handshake(test::userinfo_of("Carol"));
    client_slot& c = carol.state();
    // Puts Carol straight into the state of a spectator in the game, without going through the
    // menu and the reconnect.
    test::watch_in_game(c, alice.slot());
    // No transition leaves a spectator in the game with its rejoin still set: set by hand, the
    // player's leaving must clear it too.
    c.join_pending = 1;
    // A count above zero is needed for the later check to show that the disconnect empties the
    // ring.
    alice.state().ring_count = px.settings.delay + 1;
    // Both buffers have to start empty, because their whole content is compared with a single
    // reconnect below.
    for (scripted_client* other : {&bob, &carol}) other->state().reliable_buf.clear();
    t.server.sent.clear();

    // A real client sends its "disconnect" three times; the others are told to reconnect once.
    for (int i = 0; i < 3; ++i) alice.send(client_packet().command_at_end("disconnect"));
    ASSERT_EQ(t.server.sent.size(), 3u) << "every disconnect goes on to the game server";
    const std::vector<uint8_t>& up = t.server.sent[0].bytes;
    // The literal is split because a hex escape takes in every hex digit after it, and the d of
    // "disconnect" is one. The command is the last thing in the packet and has no terminating NUL.
    EXPECT_EQ(std::string(up.begin() + 10, up.end()),
              "\x04"
              "disconnect");
    for (scripted_client* other : {&bob, &carol}) {
        const client_slot& o = other->state();
        // Three disconnects came in, yet the buffer holds exactly one reconnect. The first marks
        // the client as reconnecting, and the later ones must not queue it again.
        EXPECT_EQ(o.reliable_buf.bytes, test::bytes_of("\x0breconnect\n"s + '\0')) << other->port();
        EXPECT_TRUE(is_reconnecting(o));
        EXPECT_FALSE(is_spectator(o));
        EXPECT_FALSE(rejoins_at_next_begin(o));
    }
    // What the ring held belongs to the game that was left, so both the count and the content go.
    EXPECT_EQ(alice.state().ring_count, 0);
    EXPECT_TRUE(alice.state().ring.empty());
    EXPECT_TRUE(plays_on(alice.state(), test::addr("127.0.0.1", 27910)))
        << "the player stays bound to its server";

    // While told to reconnect, a client's own disconnect ends nothing.
    const client_reply r = bob.exchange(client_packet().command_at_end("disconnect"));
    EXPECT_EQ(bob.slot(), 2);
    EXPECT_EQ(stuffed(r), std::vector<std::string>{"reconnect\n"s + '\0'});
}

// A client on its way to watch the player (Spectate chosen, its reconnect not yet done) when the
// player leaves: it is not told again, and it comes back as a lobby client, not as a spectator
// of a slot that holds no game.
TEST_F(Menu, ThePlayersDisconnectTurnsAClientOnItsWayToWatchBackToTheLobby) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    scripted_client carol(t, "10.0.0.3", 5003);
    enter(carol, test::userinfo_of("Carol"));
    // Lets both Spectate commands below through at once instead of answering with a wait.
    alice.state().ring_count = px.settings.delay + 1;
    bob.command("invuse");
    ASSERT_TRUE(chose_to_watch(bob.state(), alice.slot()));
    // Carol's Spectate came through one more packet: her slot already names the player.
    carol.command("invuse");
    // An empty sequenced packet is enough to turn Carol's choice into an actual spectator slot,
    // while Bob stays one step earlier. The player's leaving has to undo both stages.
    carol.send(client_packet());
    ASSERT_TRUE(spectates(carol.state(), alice.slot()));
    // Removes the reconnect that Spectate itself queued. A buffer still empty after Alice's
    // disconnects then proves that no second one was added.
    for (scripted_client* other : {&bob, &carol}) other->state().reliable_buf.clear();

    for (int i = 0; i < 3; ++i) alice.send(client_packet().command_at_end("disconnect"));
    for (scripted_client* other : {&bob, &carol}) {
        const client_slot& o = other->state();
        EXPECT_TRUE(is_reconnecting(o)) << other->port();
        // With the choice and the rejoin both cleared, the reconnect that is already under way
        // ends in the lobby.
        EXPECT_FALSE(on_way_to_watch(o)) << other->port();
        EXPECT_FALSE(is_spectator(o)) << other->port();
        EXPECT_FALSE(rejoins_at_next_begin(o)) << other->port();
        EXPECT_EQ(o.reliable_buf.size(), 0u) << other->port() << ": told to reconnect once only";
    }
}

TEST_F(Menu, InventoryKeysAreTheLobbysOnly) {
    make_alice_the_player();
    const size_t player_pending = alice.state().reliable_buf.size();
    // Drops the traffic of Alice's own connection, so the one packet expected below is the one
    // with invnext.
    t.server.sent.clear();
    alice.send(client_packet().command("invnext"));
    ASSERT_EQ(t.server.sent.size(), 1u);
    EXPECT_EQ(std::string(t.server.sent[0].bytes.begin() + 10, t.server.sent[0].bytes.end()),
              "\x04invnext"s + '\0')
        << "the player's inventory key is its game's";
    EXPECT_EQ(alice.state().reliable_buf.size(), player_pending) << "no menu for the player";

    bob.handshake(test::userinfo_of("Bob"));
    // Makes Bob a spectator directly, so the ring and the delayed view don't have to be prepared
    // here.
    test::start_watching(bob.state(), alice.slot());
    const uint8_t cursor = bob.state().menu_cursor;
    const client_reply r = bob.command("invnext");
    EXPECT_TRUE(r.messages.empty()) << "nor for a spectator";
    // The cursor is compared as well, since a moved cursor with no menu drawn would not show in
    // the reply.
    EXPECT_EQ(bob.state().menu_cursor, cursor);
}

TEST_F(Menu, SpeclistNamesEveryNamedClientAndMarksTheAdmin) {
    make_alice_the_player();
    enter(bob, test::userinfo_of("Bob"));
    scripted_client nameless(t, "10.0.0.3", 5003);
    // Takes slot 3 with an empty name. The list leaves the client out but keeps slot numbers, so
    // it goes from 2 to 4.
    nameless.handshake(test::userinfo_of(""));
    scripted_client carol(t, "10.0.0.4", 5004);
    enter(carol, test::userinfo_of("Carol"));
    // Takes the greetings first, so that the reply to speclist holds a single message.
    bob.exchange(client_packet().move());
    const client_reply r = bob.command("speclist");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].level, 0);
    EXPECT_EQ(r.messages[0].text, nul("Spectator List :\n1. Alice - Admin\n2. Bob\n4. Carol\n"));
}

TEST_F(Menu, SpeclistIsCutPast720Characters) {
    // 36 clients have to fit at once, more than the fixture allows by default.
    px.settings.maxclients = 40;
    const std::string long_name(15, 'x');
    std::vector<scripted_client> clients;
    // Room for all 36 is reserved up front, so adding a client never moves the ones already
    // connected.
    clients.reserve(36);
    for (int i = 1; i <= 36; ++i) {
        clients.emplace_back(t, "10.0.1." + std::to_string(i), 5000 + i);
        clients.back().handshake(test::userinfo_of(long_name));
    }
    // 17 + 9 lines of 19 + 26 lines of 20 = 708; the 36th line passes 720.
    const client_reply r = clients.back().command("speclist");
    ASSERT_EQ(prints(r).size(), 1u);
    std::string expected = "Spectator List :\n";
    // The line that passes the limit is still written whole: 708 + 20 = 728. Only then does the
    // marker follow, here even though no further client is left to list.
    for (int i = 1; i <= 36; ++i) expected += std::to_string(i) + ". " + long_name + "\n";
    EXPECT_EQ(prints(r)[0], nul(expected + "....more\n"));
}

}  // namespace
}  // namespace varrow
