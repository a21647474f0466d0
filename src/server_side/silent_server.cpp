// The silence of a player's game server as its spectators are told of it.
#include "server_side/silent_server.hpp"

#include <string>

#include "codec/pending.hpp"
#include "lobby/menu.hpp"
#include "lobby/reconnects.hpp"

namespace varrow {

namespace {

// When the spectators' delayed stream runs dry: the server's last datagram leaves the ring at
// once in packet mode (nothing pushes it out), its delay later in seconds mode.
int64_t stream_dry_ms(const Proxy& px, const client_slot& player) {
    return player.server_heard_ms + int64_t{px.settings.delay_seconds} * 1000;
}

bool has_spectators(const Proxy& px, int player) {
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (i != player && is_occupied(c) && (c.watch_slot == player || c.pending_watch == player))
            return true;
    }
    return false;
}

bool ring_drained(const Proxy& px, const client_slot& player) {
    return px.settings.delay_seconds <= 0 || player.ring.empty();
}

}  // namespace

void note_server_heard(Proxy& px, int player) {
    client_slot& c = px.slot(player);
    c.server_heard_ms = px.clock.now_ms();
    ++c.server_datagrams_in;
}

void tell_of_silent_server(Proxy& px, int spectator) {
    client_slot& c = px.slot(spectator);
    const int a = c.watch_slot;
    if (a < 1 || a > px.slots_in_use() || a == spectator || c.phase == slot_phase::reconnecting)
        return;
    const client_slot& player = px.slot(a);
    if (!is_player(player) || player.server_heard_ms == 0) return;
    const int64_t now = px.clock.now_ms();
    const int64_t silent_ms = now - stream_dry_ms(px, player);
    if (silent_ms < silence_notice_ms) return;
    // Told during this silence a moment ago: not yet again.
    if (c.silence_told_ms > player.server_heard_ms && now - c.silence_told_ms < silence_notice_ms)
        return;
    c.silence_told_ms = now;
    queue_centerprint(c, "No word from the game server\nfor " + std::to_string(silent_ms / 1000) +
                             " seconds.\nWaiting for it...\n" + '\0');
}

void send_spectators_of_silent_servers_to_lobby(Proxy& px) {
    for (int a = 1; a <= px.slots_in_use(); ++a) {
        client_slot& player = px.slot(a);
        if (!is_player(player)) continue;
        const bool silent = player.server_datagrams_in == player.server_datagrams_mark &&
                            player.server_heard_ms != 0;
        player.server_datagrams_mark = player.server_datagrams_in;
        if (!silent || !ring_drained(px, player) || !has_spectators(px, a)) continue;
        for (int i = 1; i <= px.slots_in_use(); ++i) {
            client_slot& c = px.slot(i);
            if (i == a || !is_occupied(c) || c.watch_slot != a) continue;
            if (c.phase == slot_phase::reconnecting) continue;
            queue_print(c, 3,
                        std::string("[Server: The game server has fallen silent: back to the "
                                    "lobby.]\n") +
                            '\0');
        }
        spectators_to_lobby(px, a, "its game server fell silent");
    }
}

}  // namespace varrow
