// The slot searches: lowest match, exact address and port, the limit of maxclients.
#include "core/slot_search.hpp"

#include <gtest/gtest.h>

#include "core/delay_ring.hpp"
#include "core/slot_phases.hpp"
#include "core/slot_reset.hpp"
#include "support/address.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

// Fills slots directly, with no handshake, and limits the searches to slots 1 to 4. A search
// answers with a slot number, and 0 means that none matched.
struct SlotSearch : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    void SetUp() override { px.settings.maxclients = 4; }
    void occupy(int s, const std::string& ip, int port) {
        test::claim_slot(px.slot(s), test::addr(ip, port));
    }
};

TEST_F(SlotSearch, SameAddressOtherPortIsAnotherClient) {
    occupy(1, "10.0.0.1", 5000);
    occupy(2, "10.0.0.1", 5001);
    EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.1", 5000)), 1);
    EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.1", 5001)), 2);
    EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.1", 5002)), 0);
    EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.10", 5000)), 0);
}

TEST_F(SlotSearch, LowestMatchWins) {
    // The higher slot is filled first, so the answer 2 comes from the slot's number and not from
    // the order of arrival; the players below go into 4 before 3 for the same reason.
    occupy(3, "10.0.0.1", 5000);
    occupy(2, "10.0.0.1", 5000);
    EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.1", 5000)), 2);
    become_player(px.slot(4), test::addr("10.9.9.9", 27910));
    become_player(px.slot(3), test::addr("10.9.9.9", 27910));
    EXPECT_EQ(find_server_slot(px, test::addr("10.9.9.9", 27910)), 3);
    EXPECT_EQ(find_server_slot(px, test::addr("10.9.9.9", 27911)), 0);
}

// Slot 5 is the first past the limit of 4 and matches both lookups, so a bound that is off by one
// would return 5 instead of 0.
TEST_F(SlotSearch, ScansStopAtMaxclients) {
    occupy(5, "10.0.0.5", 5005);  // stale data above the slots in use
    become_player(px.slot(5), test::addr("10.9.9.9", 27910));
    EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.5", 5005)), 0);
    EXPECT_EQ(find_server_slot(px, test::addr("10.9.9.9", 27910)), 0);
}

TEST_F(SlotSearch, FreeSlotIsTheLowestAndResetSlotsAreReused) {
    EXPECT_EQ(find_free_slot(px), 1);
    for (int s = 1; s <= 4; ++s) occupy(s, "10.0.0.1", 5000 + s);
    EXPECT_EQ(find_free_slot(px), 0);
    // Slot 3 comes free before slot 2, yet 2 is the answer: the lowest number counts, not the
    // longest free.
    reset_slot(px, 3);
    reset_slot(px, 2);
    EXPECT_EQ(find_free_slot(px), 2);
}

// Free slots and the slots that are not the player keep address 0; a sender that names no
// address still finds none of them.
TEST_F(SlotSearch, AddressZeroFindsNoFreeSlotAndNoServer) {
    occupy(2, "10.0.0.2", 5002);
    for (int s = 1; s <= 4; ++s) {
        // These checks make sure that address 0 really equals what the slots store; otherwise the
        // searches below could return 0 just because nothing was equal.
        ASSERT_EQ(px.slot(s).server, net_address{}) << "slot " << s;
        ASSERT_EQ(px.slot(s).client == net_address{}, s != 2) << "slot " << s;
    }
    EXPECT_EQ(find_client_slot(px, net_address{}), 0);
    EXPECT_EQ(find_server_slot(px, net_address{}), 0);
    EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.2", 5002)), 2);
}

TEST_F(SlotSearch, NoSlotInUseFindsNothing) {
    occupy(1, "10.0.0.1", 5000);
    // Slot 1 still matches and others are free, so only the limit can give 0. A negative limit
    // must act like zero; converted to unsigned it would become a huge bound.
    for (int maxclients : {0, -1}) {
        px.settings.maxclients = maxclients;
        EXPECT_EQ(find_client_slot(px, test::addr("10.0.0.1", 5000)), 0);
        EXPECT_EQ(find_free_slot(px), 0);
        EXPECT_EQ(find_server_slot(px, net_address{}), 0);
    }
}

}  // namespace
}  // namespace varrow
