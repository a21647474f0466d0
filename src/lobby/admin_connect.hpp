// Pointing a lobby slot at a game server named by a Host:Port text: the slot becomes the player.
#pragma once

#include <string>
#include <string_view>

#include "core/proxy.hpp"

namespace varrow {

// Checks the address, points the slot and the server endpoint at it, tells the client what
// happens and makes it reconnect. A bad address is only reported to the client.
void connect_slot(Proxy& px, int slot, std::string_view text);

// The host of a Host:Port text (its first character dropped when that is not a digit), or the
// whole text when it has no colon.
std::string host_part(std::string_view text);
// The port digits of a Host:Port text (one trailing non-digit dropped), or empty.
std::string port_part(std::string_view text);

}  // namespace varrow
