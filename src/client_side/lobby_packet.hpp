// The lobby: a client that is neither the player nor a spectator joins the proxy's own game and
// uses the menu.
#pragma once

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"
#include "core/read_cursor.hpp"

namespace varrow {

// `datagram` is positioned behind its 10-byte header; the answer is appended to `out`. Returns
// false when the client said "disconnect": it has left, and the packet gets no answer.
bool handle_lobby_packet(Proxy& px, int slot, read_cursor& datagram, memory_stream& out);

// Takes "name" and "fov" from a userinfo text into the slot.
void take_userinfo(client_slot& c, std::string_view userinfo);

}  // namespace varrow
