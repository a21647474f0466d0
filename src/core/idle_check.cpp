// The idle check: a slot that has received sequenced packets and then none for a whole timer
// period is reset, and so is a claimed slot that has heard nothing at all for a whole period.
#include "core/idle_check.hpp"

#include "core/delay_ring.hpp"

namespace varrow {

void timeout_timerTimer(Proxy& px) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        Tclient& c = px.slot(i);
        if (c.packets_in == 0) {
            // Claimed but not yet playing: freed after a whole period without any datagram.
            if (is_free(c)) continue;
            if (c.contacts_in == c.contacts_mark) {
                reset_slot(px, i);
            } else {
                c.contacts_mark = c.contacts_in;
            }
            continue;
        }
        if (c.packets_in == c.idle_mark) {
            reset_slot(px, i);
        } else {
            c.idle_mark = c.packets_in;
        }
    }
}

}  // namespace varrow
