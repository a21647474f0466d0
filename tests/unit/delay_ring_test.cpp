// The delay ring's order and countdown, the slot reset and the idle check.
#include "core/delay_ring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/idle_check.hpp"
#include "core/slot_reset.hpp"
#include "lobby/countdown.hpp"
#include "lobby/menu_layout.hpp"
#include "support/address.hpp"
#include "support/hex.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

// Three bytes that all carry the tag, so a failed comparison shows which datagram came out, and
// each one adds exactly 3 to ring_bytes.
memory_stream datagram(uint8_t tag) {
    return memory_stream(std::vector<uint8_t>{tag, tag, tag});
}

// Slot 1 plays and fills the ring, slot 2 waits in the lobby and shows the countdown, and slot 3
// stays unoccupied. Tests drive the ring through store_counting_down and take(), then look at the
// menu text and at the messages queued for slot 2.
struct DelayRing : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    static constexpr int player = 1;
    static constexpr int waiting = 2;  // a lobby client with its menu open

    // Tests call this first. It leaves the delay counted in packets; the tests of a delay in
    // seconds set delay_seconds afterwards.
    void start(int delay) {
        px.settings.delay = delay;
        px.settings.maxclients = 3;
        menu_defaults(px);
        // The resets come before the claims, because reset_slot frees a slot and would undo them.
        for (int s = 1; s <= 3; ++s) reset_slot(px, s);
        client_slot& p = px.slot(player);
        test::claim_slot(p, test::addr("10.0.0.1", 5001));
        test::play_from_start(p, test::addr("10.0.0.9", 27910));
        p.name = "Alice";
        ring_reset(px, player);
        client_slot& w = px.slot(waiting);
        test::claim_slot(w, test::addr("10.0.0.2", 5002));
        w.menu_open = true;
    }
    // The number of menus queued for the waiting client since the last call.
    int redraws() {
        // A redraw is recognised by its first three bytes: message type 13, then index 5 as two
        // bytes, low byte first.
        memory_stream& buf = px.slot(waiting).reliable_buf;
        int n = 0;
        // Adding 2 to the index, rather than subtracting it from the size, makes an empty buffer
        // give no pass at all.
        for (size_t i = 0; i + 2 < buf.size(); ++i)
            if (buf.bytes[i] == 13 && buf.bytes[i + 1] == 5 && buf.bytes[i + 2] == 0) ++n;
        // Emptying the buffer makes the next call count only what was queued after this one.
        buf.clear();
        return n;
    }
    // This is the text the proxy holds, whether or not a redraw has been queued for the client.
    std::string spectate_text() { return px.menu(2).text; }
    // The datagram that leaves the ring now, or none.
    const std::vector<uint8_t> none;
    // No datagram is reported as an empty vector, so the tests store only datagrams with bytes in
    // them. Taking can also change the menu: in seconds mode the first release replaces the
    // countdown with the player's name.
    std::vector<uint8_t> take() {
        memory_stream out;
        return take_due_counting_down(px, player, out) ? out.bytes : none;
    }
    // What the ring holds, oldest first.
    std::vector<std::vector<uint8_t>> held() const {
        std::vector<std::vector<uint8_t>> bytes;
        for (const ring_entry& e : px.slot(player).ring) bytes.push_back(e.bytes);
        return bytes;
    }
};

// With a delay of 3, nothing leaves until the fourth datagram. By then the ring keeps only the
// newest three, so datagram 1 is never handed out and datagram 2 leaves, two behind the newest.
TEST_F(DelayRing, OldestEntryTrailsByDelayMinusOne) {
    start(3);
    for (uint8_t d = 1; d <= 3; ++d) {
        store_counting_down(px, player, datagram(d));
        EXPECT_EQ(take(), none) << "ring not yet full after d" << int(d);
    }
    store_counting_down(px, player, datagram(4));
    EXPECT_EQ(px.slot(player).ring_count, 4);
    EXPECT_EQ(take(), datagram(2).bytes);
    // Datagrams 3 and 4 remain, one short of the three that packet mode needs before it releases,
    // so the next store has to come first.
    EXPECT_EQ(take(), none) << "one datagram leaves for each stored";
    store_counting_down(px, player, datagram(5));
    EXPECT_EQ(take(), datagram(3).bytes);
    // What is left: the datagrams that have not yet waited their turn.
    EXPECT_EQ(held(), (std::vector<std::vector<uint8_t>>{datagram(4).bytes, datagram(5).bytes}));
}

// The smallest trail is 1 - 1 = 0. The second store pushes datagram 1 out and datagram 2 leaves at
// once, which empties the ring.
TEST_F(DelayRing, DelayOneFeedsTheDatagramJustStored) {
    start(1);
    store_counting_down(px, player, datagram(1));
    store_counting_down(px, player, datagram(2));
    EXPECT_EQ(take(), datagram(2).bytes);
    EXPECT_EQ(spectate_text(), "Spectate - Alice");
    EXPECT_TRUE(held().empty());
}

// The text fits (delay - stored) / 10 in whole numbers: 99 / 10 gives 9 after the first datagram,
// 89 / 10 gives 8 after the eleventh, and 0 is reached at 100. Datagram 101 is the first past the
// delay and brings the name.
TEST_F(DelayRing, CountdownTextAndRedrawsWithDelay100) {
    start(100);
    std::vector<int> redrawn_after;
    for (int d = 1; d <= 103; ++d) {
        store_counting_down(px, player, datagram(static_cast<uint8_t>(d)));
        if (d == 1) {
            EXPECT_EQ(spectate_text(), "Spectate in 9");
        }
        if (d == 11) {
            EXPECT_EQ(spectate_text(), "Spectate in 8");
        }
        if (d == 100) {
            EXPECT_EQ(spectate_text(), "Spectate in 0");
        }
        if (d == 101) {
            EXPECT_EQ(spectate_text(), "Spectate - Alice");
        }
        // Called once per datagram, so a menu is put down to the datagram that caused it.
        if (redraws() > 0) redrawn_after.push_back(d);
    }
    EXPECT_EQ(redrawn_after, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 101}));
    // After 103 datagrams the count stands at delay + 1, where it stops; it tells a full ring from
    // a filling one and is no total.
    EXPECT_EQ(px.slot(player).ring_count, 101);
    // The player's own menu is never redrawn by its ring.
    EXPECT_EQ(px.slot(player).reliable_buf.size(), 0u);
}

// Datagram 106 fills this ring and changes the text to the name, but 105 is no multiple of ten, so
// no menu is queued for it. With a delay of 100 the matching datagram, 101, does queue one.
TEST_F(DelayRing, NoRedrawAtTheFullRingWhenDelayIsNotAMultipleOfTen) {
    start(105);
    std::vector<int> redrawn_after;
    for (int d = 1; d <= 106; ++d) {
        store_counting_down(px, player, datagram(1));
        if (redraws() > 0) redrawn_after.push_back(d);
    }
    EXPECT_EQ(redrawn_after, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(spectate_text(), "Spectate - Alice");
}

// Each slot fails one condition: slot 3 has an open menu but no client, slot 2 a client but a
// closed menu. Ten datagrams reach the first point where a redraw would be due.
TEST_F(DelayRing, OnlyOpenMenusOfOccupiedSlotsAreRedrawn) {
    start(10);
    px.slot(3).menu_open = true;  // not occupied: client_port 0
    px.slot(waiting).menu_open = false;
    for (int d = 1; d <= 10; ++d) store_counting_down(px, player, datagram(1));
    EXPECT_EQ(redraws(), 0);
    EXPECT_EQ(px.slot(3).reliable_buf.size(), 0u);
}

// Seven stores leave the count at its ceiling of 5 + 1 = 6, and the reset keeps it there. A full
// count alone releases nothing: the emptied ring must hold five datagrams again, so datagram 1
// leaves only after the fifth store.
TEST_F(DelayRing, ResetEmptiesTheRingButKeepsTheCount) {
    start(5);
    for (int d = 1; d <= 7; ++d) store_counting_down(px, player, datagram(1));
    ring_reset(px, player);
    const client_slot& p = px.slot(player);
    EXPECT_EQ(p.ring_count, 6);
    EXPECT_TRUE(p.ring.empty());
    EXPECT_EQ(p.ring_bytes, 0u);
    // The ring fills again before anything leaves it.
    for (uint8_t d = 1; d <= 4; ++d) store_counting_down(px, player, datagram(d));
    EXPECT_EQ(take(), none);
    store_counting_down(px, player, datagram(5));
    EXPECT_EQ(take(), datagram(1).bytes);
}

// ring_bytes adds up sizes, 1400 + 3 = 1403. Spare capacity carried over from a larger buffer
// would be memory that this sum does not show.
TEST_F(DelayRing, EntriesHoldTheirOwnBytesOnly) {
    start(3);
    store_counting_down(px, player, memory_stream(std::vector<uint8_t>(1400, 7)));
    store_counting_down(px, player, datagram(2));
    const client_slot& p = px.slot(player);
    EXPECT_EQ(p.ring_bytes, 1403u);
    EXPECT_EQ(p.ring.back().bytes.capacity(), 3u);
}

// A delay in seconds: the clock decides what leaves, however many datagrams came since.
TEST_F(DelayRing, SecondsModeReleasesEachDatagramItsDelayAfterItCame) {
    start(3);
    // The packet delay of 3 stays set, to show that it no longer decides anything.
    px.settings.delay_seconds = 90;
    store_counting_down(px, player, datagram(1));
    EXPECT_EQ(spectate_text(), "Spectate in 90");
    EXPECT_EQ(px.ring_due_ms, t.start_ms + 90000);
    // Arrival times from the start: datagram 1 at 0 ms, datagrams 2 to 9 at 500 ms, datagram 10 at
    // 89,500 ms.
    px.clock.advance_ms(500);
    for (uint8_t d = 2; d <= 9; ++d) store_counting_down(px, player, datagram(d));
    EXPECT_EQ(take(), none) << "nine datagrams in a ring of delay 3 packets: seconds decide";
    // In seconds mode the count stays at 0 until the first datagram is released.
    EXPECT_EQ(px.slot(player).ring_count, 0);
    px.clock.advance_ms(89000);
    store_counting_down(px, player, datagram(10));
    // The 500 ms still to go are rounded up to a whole second.
    EXPECT_EQ(spectate_text(), "Spectate in 1");
    EXPECT_EQ(take(), none);
    px.clock.advance_ms(500);
    EXPECT_EQ(take(), datagram(1).bytes);
    EXPECT_EQ(spectate_text(), "Spectate - Alice");
    // The first release lifts the count above the delay, the same sign of a full ring as in packet
    // mode.
    EXPECT_GT(px.slot(player).ring_count, px.settings.delay);
    EXPECT_EQ(take(), none) << "datagram 2 came 500 ms later";
    px.clock.advance_ms(500);
    // Eight datagrams leave in a row with no store between them, since all of them came due at
    // 90,500 ms.
    for (uint8_t d = 2; d <= 9; ++d) EXPECT_EQ(take(), datagram(d).bytes);
    EXPECT_EQ(take(), none);
    EXPECT_EQ(held(), (std::vector<std::vector<uint8_t>>{datagram(10).bytes}));
    EXPECT_EQ(ring_due_ms(px, player), t.start_ms + 90000 + 500 + 89000);
}

// The machine's time of day is corrected while datagrams wait (an NTP step, a machine woken from
// sleep): a step forward must not let the ring go early, nor a step back hold it.
TEST_F(DelayRing, SecondsModeKeepsItsDelayWhenTheTimeOfDayIsStepped) {
    int64_t time_of_day = 1'800'000'000'000;  // 2027-01-15
    int64_t monotonic = 5'000;
    // The lambdas capture by reference, so adding to either variable moves that clock. The clock
    // is replaced before anything is stored, so every arrival is stamped by it.
    px.clock = proxy_clock([&] { return time_of_day; }, [&] { return monotonic; });
    start(3);
    px.settings.delay_seconds = 10;
    store_counting_down(px, player, datagram(1));
    monotonic += 1'000;
    time_of_day += 1'000 + 3'600'000;  // an hour ahead
    store_counting_down(px, player, datagram(2));
    EXPECT_EQ(take(), none) << "one second of the ten has passed";
    // Now 9.5 seconds have passed on the monotonic clock since datagram 1 came, at 5,000; it is
    // due at 15,000 and datagram 2 at 16,000.
    monotonic += 8'500;
    time_of_day += 8'500 - 7'200'000;  // an hour behind the real time now
    EXPECT_EQ(take(), none);
    monotonic += 500;
    time_of_day += 500;
    EXPECT_EQ(take(), datagram(1).bytes) << "ten seconds after it came";
    EXPECT_EQ(take(), none);
    // Only the monotonic clock moves here, and that is enough to release datagram 2.
    monotonic += 1'000;
    EXPECT_EQ(take(), datagram(2).bytes);
    EXPECT_EQ(px.clock.wall_ms(), time_of_day) << "timestamps still name the time of day";
}

// Stores come every 100 ms, from 0 to 5,900 ms. Rounding up shows 5 until 1,000 ms, where exactly
// 4 seconds are left, and 0 from 5,000 ms on, so sixty stores queue six menus.
TEST_F(DelayRing, SecondsModeCountdownRedrawsWhenItsSecondsChange) {
    start(100);
    px.settings.delay_seconds = 5;
    std::vector<std::string> shown;
    for (int d = 1; d <= 60; ++d) {
        store_counting_down(px, player, datagram(1));
        if (redraws() > 0) shown.push_back(spectate_text());
        px.clock.advance_ms(100);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Spectate in 5", "Spectate in 4", "Spectate in 3",
                                               "Spectate in 2", "Spectate in 1", "Spectate in 0"}));
    // Nothing was taken during the loop, so the first datagram is overdue. Its release queues the
    // menu with the name, without a store.
    ASSERT_NE(take(), none);
    EXPECT_EQ(redraws(), 1);
    EXPECT_EQ(spectate_text(), "Spectate - Alice");
}

TEST_F(DelayRing, SecondsModeLetsDatagramsGoEarlyOnlyPastItsByteLimit) {
    start(3);
    px.settings.delay_seconds = 1800;
    const memory_stream big(std::vector<uint8_t>(1 << 20, 1));
    // The clock stands still in this test, so only the byte limit can release anything. The sums
    // rely on max_ring_bytes being a whole multiple of the 1 MiB datagram.
    for (size_t n = 0; n < max_ring_bytes / big.size(); ++n) store_counting_down(px, player, big);
    EXPECT_EQ(take(), none) << "exactly at the limit";
    store_counting_down(px, player, datagram(2));
    // Three bytes over the limit release one big datagram, which brings the ring back under it, so
    // the next take gets nothing.
    EXPECT_EQ(take(), big.bytes);
    EXPECT_EQ(take(), none);
    EXPECT_EQ(px.slot(player).ring_bytes, max_ring_bytes - big.size() + 3);
}

TEST_F(DelayRing, SlotResetFreesTheSlotAndKeepsTheGameState) {
    start(5);
    client_slot& p = px.slot(player);
    for (int d = 1; d <= 7; ++d) store_counting_down(px, player, datagram(1));
    // These fields get values that differ from those expected after the reset, so a field left
    // alone would show.
    p.watch_slot = 3;
    p.joined = 1;
    p.menu_cursor = 5;
    p.menu_page = 2;
    p.view = std::make_unique<game_view>();
    p.fov = 90;
    p.server_data.map_name = "q2dm1";
    p.reliable_buf.bytes = {0x0b, 'r', 0};
    // p refers to the slot itself and is read again below, so the reset has to work on the slot in
    // place.
    reset_slot(px, player);
    EXPECT_TRUE(is_free(p));
    EXPECT_EQ(p.client.port, 0);
    EXPECT_EQ(p.server.port, 0);
    EXPECT_EQ(p.server, net_address{});
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.watch_slot, 0);
    EXPECT_FALSE(p.joined);
    // Unlike ring_reset, which keeps the count, freeing the slot takes it back to 0, so the next
    // player's countdown starts afresh.
    EXPECT_EQ(p.ring_count, 0);
    EXPECT_EQ(p.menu_page, 1);
    EXPECT_EQ(p.menu_cursor, 2);
    EXPECT_TRUE(p.ring.empty());
    EXPECT_EQ(p.ring_bytes, 0u);
    // Nothing pending for the old client reaches the next one.
    EXPECT_EQ(p.reliable_buf.size(), 0u);
    // The delayed view goes with the player; the level data are left as they were.
    EXPECT_EQ(p.view, nullptr);
    EXPECT_EQ(p.fov, 0);
    EXPECT_EQ(p.server_data.map_name, "q2dm1");
}

// Three claimed slots, each with its own address and port. Each call of free_silent_slots stands
// for one tick of the idle check.
struct IdleCheck : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    void SetUp() override {
        px.settings.maxclients = 3;
        for (int s = 1; s <= 3; ++s) {
            reset_slot(px, s);
            test::claim_slot(px.slot(s), test::addr("10.0.0." + std::to_string(s), 5000 + s));
        }
    }
};

// The first check sees 4 packets against the old mark and only notes the 4; the second finds the
// count unchanged and frees the slot.
TEST_F(IdleCheck, ASlotSilentForAWholePeriodIsReset) {
    px.slot(1).packets_in = 4;
    free_silent_slots(px);
    EXPECT_FALSE(is_free(px.slot(1)));
    EXPECT_EQ(px.slot(1).idle_mark, 4);
    free_silent_slots(px);
    EXPECT_TRUE(is_free(px.slot(1)));
}

TEST_F(IdleCheck, AClientThatKeepsTalkingIsNeverReset) {
    for (int tick = 0; tick < 10; ++tick) {
        px.slot(2).packets_in += 3;
        free_silent_slots(px);
        ASSERT_FALSE(is_free(px.slot(2))) << "reset at tick " << tick;
    }
}

TEST_F(IdleCheck, AClaimedSlotThatHearsNothingMoreIsFreed) {
    // Slot 3 was claimed by a "getchallenge" and then fell silent; slot 2's client keeps
    // repeating its connectionless requests without ever sending a sequenced packet.
    px.slot(3).contacts_in = 1;
    // Contacts are counted apart from packets_in, and a growing contact count alone must keep a
    // slot.
    px.slot(2).contacts_in = 1;
    free_silent_slots(px);
    EXPECT_FALSE(is_free(px.slot(3)));
    for (int tick = 0; tick < 5; ++tick) {
        ++px.slot(2).contacts_in;
        free_silent_slots(px);
        EXPECT_TRUE(is_free(px.slot(3)));
        ASSERT_FALSE(is_free(px.slot(2))) << "reset at tick " << tick;
    }
}

// With maxclients at 3, slot 4 lies outside the check, although its equal counters look like
// silence. The whole address is compared because the port is 0 both before and after a reset.
TEST_F(IdleCheck, SlotsAboveMaxclientsAreNotTouched) {
    client_slot& stale = px.slot(4);
    test::claim_slot(stale, test::addr("10.0.0.4", 0));
    stale.packets_in = 7;
    stale.idle_mark = 7;
    free_silent_slots(px);
    EXPECT_EQ(stale.client, test::addr("10.0.0.4", 0));
}

}  // namespace
}  // namespace varrow
