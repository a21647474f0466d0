// A spectator's packets: its join into the watched player's game, served from the state the
// proxy recorded for that player, and its own commands.
#pragma once

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"
#include "core/read_cursor.hpp"

namespace varrow {

struct spectator_packet_result {
    bool left = false;  // the client has left the proxy with this packet
    // Whether the packet asks for an answer of its own. A joined spectator's moves and
    // keep-alives do not: the datagrams fed to it from its player's stream acknowledge them.
    bool wants_answer = true;
};

// `datagram` is positioned behind its 10-byte header; the answer is appended to `out`.
spectator_packet_result handle_spectator_packet(Proxy& px, int spectator, read_cursor& datagram,
                                                memory_stream& out);

}  // namespace varrow
