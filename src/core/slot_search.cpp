// Slot searches over the slots in use. Addresses compare as exact dotted-decimal text plus port.
#include "core/slot_search.hpp"

namespace varrow {

int find_client_slot(const Proxy& px, std::string_view ip, int port) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const Tclient& c = px.slot(i);
        if (c.client_ip == ip && c.client_port == port) return i;
    }
    return 0;
}

int find_server_slot(const Proxy& px, std::string_view ip, int port) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const Tclient& c = px.slot(i);
        if (c.server_ip == ip && c.server_port == port) return i;
    }
    return 0;
}

int find_free_slot(const Proxy& px) {
    for (int i = 1; i <= px.slots_in_use(); ++i)
        if (is_free(px.slot(i))) return i;
    return 0;
}

int find_unanswered_claim(const Proxy& px, int64_t now_ms) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const Tclient& c = px.slot(i);
        if (is_free(c) || c.connect_accepted) continue;
        if (now_ms - c.claimed_ms >= unanswered_claim_ms) return i;
    }
    return 0;
}

}  // namespace varrow
