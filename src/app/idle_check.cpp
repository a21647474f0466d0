// The idle check: a slot whose client has sent nothing at all for a whole timer period is reset,
// and so is a spectator that has taken nothing of what it was sent in that time.
#include "app/idle_check.hpp"

#include "core/delay_ring.hpp"
#include "core/event_log.hpp"
#include "core/slot_reset.hpp"
#include "lobby/menu.hpp"
#include "lobby/reconnects.hpp"
#include "server_side/silent_server.hpp"

namespace varrow {

void free_silent_slots(Proxy& px) {
    send_spectators_of_silent_servers_to_lobby(px);
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        client_slot& c = px.slot(i);
        if (is_free(c)) continue;
        // Any datagram counts as a sign of life: a client still handshaking (with the proxy, or
        // as the player with its game server) is kept as long as it keeps talking.
        // A player's slot whose ring plays out the end of its game to spectators is kept until
        // then.
        const bool silent =
            c.packets_in == c.idle_mark && c.contacts_in == c.contacts_mark && !c.playing_out;
        // A spectator whose client still talks but has taken nothing of what was sent to it over
        // the whole period (its acknowledge stands while datagrams went out) is as good as gone:
        // it would cost a datagram of every released one for as long as it keeps talking. A
        // connection younger than the period is judged at the next check.
        const bool deaf = watches(c.phase) && c.marks_on_connection &&
                          c.chan.outgoing_sequence != c.sent_mark &&
                          c.chan.incoming_acknowledged == c.acknowledged_mark;
        if (silent || deaf) {
            if (silent) {
                log_freed_as_idle(px, i);
            } else {
                log_freed_as_deaf(px, i);
            }
            // Nothing more of the player's game will come: its spectators must not wait for it.
            if (is_player(c)) spectators_to_lobby(px, i, "the player's slot was freed");
            reset_slot(px, i);
            continue;
        }
        c.idle_mark = c.packets_in;
        c.contacts_mark = c.contacts_in;
        c.sent_mark = c.chan.outgoing_sequence;
        c.acknowledged_mark = c.chan.incoming_acknowledged;
        c.marks_on_connection = true;
    }
}

}  // namespace varrow
