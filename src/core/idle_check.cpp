// The idle check: a slot that has received sequenced packets and then none for a whole timer
// period is reset.
#include "core/idle_check.hpp"

#include "core/delay_ring.hpp"

namespace varrow {

void timeout_timerTimer(Proxy& px) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        Tclient& c = px.slot(i);
        const int32_t n = c.packets_in;
        if (n == 0) continue;
        if (n == c.idle_mark) {
            reset_slot(px, i);
        } else {
            c.idle_mark = n;
        }
    }
}

}  // namespace varrow
