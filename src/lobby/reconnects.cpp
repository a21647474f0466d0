// Sending a client back to the lobby, and telling a spectator that its game changes level.
#include "lobby/reconnects.hpp"

#include <string>

#include "codec/pending.hpp"
#include "core/event_log.hpp"
#include "core/slot_phases.hpp"

namespace varrow {

void send_to_lobby(Proxy& px, int client, std::string_view why) {
    client_slot& c = px.slot(client);
    if (!why.empty()) log_back_to_lobby(px, client, why);
    queue_stufftext(c, std::string("reconnect") + '\0');
    return_to_lobby(c);
}

void spectators_to_lobby(Proxy& px, int player, std::string_view why) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        client_slot& c = px.slot(i);
        if (i == player || !is_occupied(c) || (c.pending_watch != player && c.watch_slot != player))
            continue;
        // A client told to reconnect already (for Spectate, whose packets may have named the
        // player before its reconnect) comes back as a lobby client; the others are told now.
        if (c.phase == slot_phase::reconnecting) {
            forget_watched_game(c);
        } else {
            send_to_lobby(px, i, why);
        }
    }
}

void tell_level_change(client_slot& spectator) {
    start_level_change(spectator);
    queue_stufftext(spectator, std::string("changing\n") + '\0');
    queue_stufftext(spectator, std::string("reconnect\n") + '\0');
}

}  // namespace varrow
