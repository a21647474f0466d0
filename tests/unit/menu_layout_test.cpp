// The built-in menu table and the menu layout sent as config string 5.
#include "lobby/menu_layout.hpp"

#include <gtest/gtest.h>

#include "core/delay_ring.hpp"
#include "core/slot_reset.hpp"
#include "support/hex.hpp"
#include "support/test_proxy.hpp"

namespace varrow {
namespace {

using namespace std::string_literals;

// Each test gets a fresh proxy with two slots, the built-in menu table and a newly reset slot 1,
// so changes to px.menu or px.motd don't reach the next test. px refers into t, so t must stay
// declared before it.
struct MenuLayout : testing::Test {
    test::test_proxy t;
    Proxy& px = t.px;
    void SetUp() override {
        px.settings.maxclients = 2;
        menu_defaults(px);
        reset_slot(px, 1);
    }
};

// The tail of the items when no MOTD text is set: the title at y 112, then four empty lines at y
// 122 to 152. The cursor mark follows it as the last element.
const std::string motd_lines =
    "xv 64 yv 112 string2 \"          MOTD\" "
    "xv 58 yv 122 string2 \"\" xv 58 yv 132 string2 \"\" "
    "xv 58 yv 142 string2 \"\" xv 58 yv 152 string2 \"\" ";
const std::string head =
    "xv 32 yv 8 picn inventory xv 216 yv 13 string2 \"0.6\" "
    "xv 0 yv 24 cstring2 \"Varrow (beta)\" ";

TEST_F(MenuLayout, BuiltInTable) {
    // Columns are entry, text, item count and action. Only the first entry of a page carries a
    // count: entry 1 says 3 for entries 1 to 3, entry 7 says 6 for 7 to 12. Entries 4, 13 and 36
    // lie outside both pages and stay blank.
    const std::vector<std::tuple<int, std::string, int, int>> rows = {
        {1, "Admin Game", 3, 102},
        {2, "Spectate", 0, 2},
        {3, "Quit", 0, 3},
        {7, "127.0.0.1:27910", 6, 10},
        {8, "127.0.0.1:27910", 0, 10},
        {9, "127.0.0.1:27910", 0, 10},
        {10, "127.0.0.1:27910", 0, 10},
        {11, "Custom.....", 0, 1},
        {12, "<-Back", 0, 101},
        {4, "", 0, 0},
        {13, "", 0, 0},
        {36, "", 0, 0}};
    for (const auto& [entry, text, count, action] : rows) {
        EXPECT_EQ(px.menu(entry).text, text) << "entry " << entry;
        EXPECT_EQ(px.menu(entry).item_count, count) << "entry " << entry;
        EXPECT_EQ(px.menu(entry).action, action) << "entry " << entry;
    }
}

TEST_F(MenuLayout, FirstPageAfterAResetHasTheCursorOnSpectate) {
    draw_menu(px, 1);
    // The reset leaves the cursor on item 2, so the mark stands at y 42 + (2 - 1) * 10 = 52.
    const std::string expected =
        head +
        "xv 58 yv 42 string2 \"Admin Game\" xv 58 yv 52 string2 \"Spectate\" "
        "xv 58 yv 62 string2 \"Quit\" " +
        motd_lines + "xv 50 yv 52 string2 \"\xBD\"";
    std::string queued(px.slot(1).reliable_buf.bytes.begin(), px.slot(1).reliable_buf.bytes.end());
    // Type byte 0x0d, then index 5 as two bytes with the low one first, the layout and its NUL.
    // The s suffix keeps the embedded zero byte in the literal.
    EXPECT_EQ(queued, "\x0d\x05\x00"s + expected + "\0"s);
    EXPECT_TRUE(px.slot(1).menu_open);
}

TEST_F(MenuLayout, CursorWrapsWhenDrawn) {
    client_slot& c = px.slot(1);
    c.menu_cursor = 0;  // "invprev" on item 1
    menu_layout(px, 1);
    // menu_layout writes the wrapped cursor back to the slot: below 1 it becomes the page's item
    // count, here 3, and above the count it becomes 1.
    EXPECT_EQ(c.menu_cursor, 3);
    c.menu_cursor = 4;  // "invnext" on the last item
    const std::string layout = menu_layout(px, 1);
    EXPECT_EQ(c.menu_cursor, 1);
    EXPECT_TRUE(layout.ends_with("xv 50 yv 42 string2 \"\xBD\""));
}

TEST_F(MenuLayout, SecondPageListsServersAndMotdAsConfigured) {
    client_slot& c = px.slot(1);
    c.menu_page = 2;
    c.menu_cursor = 6;
    px.menu(7).text = "10.0.0.1:27910";
    px.motd(1) = "Welcome";
    px.motd(4) = "Bye";
    const std::string layout = menu_layout(px, 1);
    EXPECT_EQ(layout,
              head +
                  "xv 58 yv 42 string2 \"10.0.0.1:27910\" xv 58 yv 52 string2 \"127.0.0.1:27910\" "
                  "xv 58 yv 62 string2 \"127.0.0.1:27910\" xv 58 yv 72 string2 \"127.0.0.1:27910\" "
                  "xv 58 yv 82 string2 \"Custom.....\" xv 58 yv 92 string2 \"<-Back\" "
                  "xv 64 yv 112 string2 \"          MOTD\" "
                  "xv 58 yv 122 string2 \"Welcome\" xv 58 yv 132 string2 \"\" "
                  "xv 58 yv 142 string2 \"\" xv 58 yv 152 string2 \"Bye\" "
                  "xv 50 yv 92 string2 \"\xBD\"");
}

TEST_F(MenuLayout, DrawingAppendsBehindWhatIsPending) {
    px.slot(1).reliable_buf.bytes = {0x0a, 0x02, 'x', 0};
    px.slot(1).reliable_buf.position = 0;
    draw_menu(px, 1);
    const auto& bytes = px.slot(1).reliable_buf.bytes;
    // The four bytes of the pending print stay as they were, and the config string header starts
    // right behind its NUL.
    EXPECT_EQ(test::to_hex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7)),
              "0a 02 78 00 0d 05 00");
}

}  // namespace
}  // namespace varrow
