// The menu table's built-in items and the menu layout in the game's layout language.
#include "lobby/menu_layout.hpp"

#include <algorithm>

#include "codec/message_types.hpp"
#include "codec/pending.hpp"
#include "codec/wire.hpp"
#include "core/version.hpp"

namespace varrow {

namespace {

// The count matters on a page's first entry alone: menu_layout reads it there as the number of
// items to draw for the whole page, so the other entries carry 0.
void set_item(Proxy& px, int entry, std::string text, int item_count, int action) {
    px.menu(entry) = menu_type{std::move(text), item_count, action};
}

// For example 58, 42 and "Admin Game" give: xv 58 yv 42 string2 "Admin Game". The closing blank
// parts it from the next piece, as the pieces are simply strung together.
std::string string2_line(int x, int y, std::string_view text) {
    std::string line = "xv " + std::to_string(x) + " yv " + std::to_string(y) + " string2 \"";
    line += text;
    line += "\" ";
    return line;
}

}  // namespace

void menu_defaults(Proxy& px) {
    for (int entry = 1; entry <= menu_size; ++entry) px.menu(entry) = menu_type{};
    // The count 3 covers entries 1 to 3, and action 102 makes menu_action open page 2.
    set_item(px, 1, "Admin Game", 3, action_first_page + 1);
    set_item(px, 2, "Spectate", 0, action_spectate);
    set_item(px, 3, "Quit", 0, action_quit);
    // The count 6 covers entries 7 to 12, down to the way back to page 1.
    set_item(px, 7, "127.0.0.1:27910", 6, action_connect);
    for (int entry = 8; entry <= 10; ++entry)
        set_item(px, entry, "127.0.0.1:27910", 0, action_connect);
    set_item(px, 11, "Custom.....", 0, action_custom_host);
    set_item(px, 12, "<-Back", 0, action_first_page);
}

int current_page(const client_slot& c) {
    return (c.menu_page >= 1 && c.menu_page <= menu_size / menu_page_size) ? c.menu_page : 1;
}

std::string menu_layout(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    const int page = current_page(c);
    const int count = std::clamp(px.menu(page_entry(page, 1)).item_count, 0, menu_page_size);
    // The menu keys step the cursor unchecked, and this wraps it. On a page of three items,
    // "invprev" from 1 gives 0, which becomes 3, and "invnext" from 3 gives 4, which becomes 1.
    if (c.menu_cursor == 0) {
        c.menu_cursor = static_cast<uint8_t>(count);
    } else if (c.menu_cursor > count) {
        c.menu_cursor = 1;
    }

    std::string layout = "xv 32 yv 8 picn inventory ";
    layout += "xv 216 yv 13 string2 \"" VARROW_VERSION "\" ";
    layout += "xv 0 yv 24 cstring2 \"Varrow (beta)\" ";
    for (int i = 1; i <= count; ++i)
        layout += string2_line(58, 32 + 10 * i, px.menu(page_entry(page, i)).text);
    layout += string2_line(64, 112, "          MOTD");
    for (int j = 1; j <= 4; ++j) layout += string2_line(58, 112 + 10 * j, px.motd(j));
    // Item i is drawn at y 32 + 10 * i, so the mark for cursor 2 stands at 52, in the row of item
    // 2.
    layout += "xv 50 yv " + std::to_string(42 + 10 * (c.menu_cursor - 1)) + " string2 \"\xBD\"";
    return layout;
}

void draw_menu(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    c.menu_open = true;
    queue_configstring(c, menu_configstring, menu_layout(px, slot) + '\0');
}

}  // namespace varrow
