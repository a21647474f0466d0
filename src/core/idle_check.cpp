// The idle check: a slot whose client has sent nothing at all for a whole timer period is reset.
#include "core/idle_check.hpp"

#include "core/delay_ring.hpp"
#include "core/event_log.hpp"
#include "lobby/menu.hpp"

namespace varrow {

void timeout_timerTimer(Proxy& px) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        Tclient& c = px.slot(i);
        if (is_free(c)) continue;
        // Any datagram counts as a sign of life: a client still handshaking (with the proxy, or
        // as the player with its game server) is kept as long as it keeps talking.
        const bool silent = c.packets_in == c.idle_mark && c.contacts_in == c.contacts_mark;
        if (silent) {
            log_freed_as_idle(px, i);
            // Nothing more of the player's game will come: its spectators must not wait for it.
            if (is_player(c)) spectators_to_lobby(px, i, "the player's slot was freed");
            reset_slot(px, i);
            continue;
        }
        c.idle_mark = c.packets_in;
        c.contacts_mark = c.contacts_in;
    }
}

}  // namespace varrow
