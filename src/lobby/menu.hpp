// The string commands every client role shares: leaving, chat and the menu keys, and the menu's
// actions.
#pragma once

#include <string_view>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// What became of a client's string command.
enum class command_outcome {
    not_taken,      // not handled here: a player's caller forwards it to the game server
    taken,          // handled here
    client_leaves,  // a client that is not the player is leaving
};

// Handles one string command of `slot` (its text as read, with its NUL). `out` is the packet
// being built toward the game server, used only for the player.
command_outcome handle_client_command(Proxy& px, int slot, memory_stream& out, std::string_view t);
void handle_chat(Proxy& px, int slot, memory_stream& out, std::string_view t);
// Performs the action of the highlighted menu item.
void menu_action(Proxy& px, int slot);

// Whether the player's game can be watched now: its ring is full and its delayed view shows a
// level of the game (not the lobby of a proxy it plays through).
bool takes_spectators(const Proxy& px, const client_slot& player);

}  // namespace varrow
