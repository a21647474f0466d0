// The relay of game-server datagrams.
#include "server_side/relay.hpp"

namespace varrow {

void relay_server_datagram(Proxy&, int a, memory_stream&) {
    if (a < 1) return;
}

}  // namespace varrow
