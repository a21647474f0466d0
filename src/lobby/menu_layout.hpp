// The shared lobby menu table with its built-in items, and the drawing of a slot's menu as the
// layout text of config string 5.
#pragma once

#include <string>

#include "core/proxy.hpp"

namespace varrow {

// Action codes of menu items.
inline constexpr int action_custom_host = 1;
inline constexpr int action_spectate = 2;
inline constexpr int action_quit = 3;
inline constexpr int action_connect = 10;
inline constexpr int action_first_page = 101;
inline constexpr int action_last_page = 106;

inline constexpr int menu_configstring = 5;

void menu_defaults(Proxy& px);

// The page a slot's menu shows (1 when its page number is out of range), and the menu entry of
// item `item` on page `page`.
int current_page(const client_slot& c);
inline int page_entry(int page, int item) {
    return (page - 1) * menu_page_size + item;
}

// The layout text of `slot`'s current page, with the cursor normalised to the page first.
std::string menu_layout(Proxy& px, int slot);
// Queues the layout as config string 5 in the slot's pending buffer and marks the menu open.
void draw_menu(Proxy& px, int slot);

}  // namespace varrow
