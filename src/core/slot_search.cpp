// Slot searches over the slots in use. Addresses compare as numbers, address and port.
#include "core/slot_search.hpp"

namespace varrow {

int find_client_slot(const Proxy& px, net_address from) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        // A free slot keeps address 0, which names no client.
        if (!is_free(c) && c.client == from) return i;
    }
    return 0;
}

int find_server_slot(const Proxy& px, net_address from) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        // Only the player has a game server; every other slot keeps address 0.
        if (is_player(c) && c.server == from) return i;
    }
    return 0;
}

int find_free_slot(const Proxy& px) {
    for (int i = 1; i <= px.slots_in_use(); ++i)
        if (is_free(px.slot(i))) return i;
    return 0;
}

int spectate_source(const Proxy& px) {
    for (int i = 1; i <= px.slots_in_use(); ++i)
        if (is_player(px.slot(i))) return i;
    return px.cameras.empty() ? 0 : px.cameras.front().slot;
}

}  // namespace varrow
