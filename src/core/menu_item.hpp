// `menu_type`, one item of the shared lobby menu table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varrow {

inline constexpr int menu_size = 36;
// The longest MOTD line the menu carries: with four such lines and the longest server entries
// the menu still rides in one datagram (a client shows about 32 characters of a line anyway).
inline constexpr size_t motd_line_limit = 200;
inline constexpr int menu_page_size = 6;
inline constexpr int first_server_entry = 7;  // menu entries 7..10 are the four server presets

struct menu_type {
    std::string text;        // caption; for a server entry also the Host:Port to connect to
    int32_t item_count = 0;  // on a page's first item: the number of items on that page
    int32_t action = 0;
};

}  // namespace varrow
