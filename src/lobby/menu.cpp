// Menu navigation and actions, chat, and the player's or a client's leaving.
#include "lobby/menu.hpp"

#include <algorithm>
#include <string>

#include "codec/info.hpp"
#include "codec/pending.hpp"
#include "codec/wire.hpp"
#include "core/chat_limit.hpp"
#include "core/delay_ring.hpp"
#include "core/event_log.hpp"
#include "core/game_view.hpp"
#include "core/slot_phases.hpp"
#include "core/slot_search.hpp"
#include "lobby/admin_connect.hpp"
#include "lobby/lobby_state.hpp"
#include "lobby/menu_layout.hpp"
#include "lobby/reconnects.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

std::string with_nul(std::string text) {
    text += '\0';
    return text;
}

void tell(client_slot& c, const std::string& text) {
    queue_print(c, 3, with_nul(text));
}

// A spectator that is in the player's game, and sees the rest of it when the player leaves.
bool watches_to_the_end(const client_slot& c, int player) {
    return c.watch_slot == player && c.phase == slot_phase::spectating && c.joined;
}

// The player's ring still holds the end of its game for spectators in it (or for the demo): it
// plays out at the pace its datagrams came, and nothing more enters it.
bool start_play_out(Proxy& px, int player) {
    client_slot& p = px.slot(player);
    // Its client says "disconnect" three times: the first starts the play-out.
    if (p.playing_out) return true;
    if (p.ring.empty() || p.ring_count <= px.settings.delay) return false;
    bool watched = is_recorded(px, player);
    for (int i = 1; i <= px.slots_in_use() && !watched; ++i)
        watched = i != player && is_occupied(px.slot(i)) && watches_to_the_end(px.slot(i), player);
    if (!watched) return false;
    p.playing_out = true;
    // The oldest datagram leaves now, the others as long after it as they came after it; in
    // seconds each leaves when it would have anyway.
    p.play_out_shift_ms = px.settings.delay_seconds > 0
                              ? int64_t{px.settings.delay_seconds} * 1000
                              : px.clock.now_ms() - p.ring.front().stored_ms;
    const int64_t due = ring_due_ms(px, player);
    if (px.ring_due_ms == 0 || due < px.ring_due_ms) px.ring_due_ms = due;
    return true;
}

// The admin is leaving its game: every other client goes back through a reconnect, and the
// player's ring starts over. Spectators in the game see what the ring still holds first: they
// go back to the lobby when it has played out.
void admin_leaves(Proxy& px, int player) {
    const bool playing_out = start_play_out(px, player);
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        client_slot& c = px.slot(i);
        if (i == player || !is_occupied(c)) continue;
        if (playing_out && watches_to_the_end(c, player)) continue;
        // A camera's spectators watch on.
        if (is_camera_slot(c.watch_slot) || is_camera_slot(c.pending_watch)) continue;
        // A client already told to reconnect is not told again: the admin's client sends its
        // "disconnect" three times, and three "reconnect" texts in one packet run together. One
        // on its way to watch this player comes back as a lobby client.
        if (c.phase == slot_phase::reconnecting) {
            if (c.pending_watch == player || c.watch_slot == player) forget_watched_game(c);
            continue;
        }
        // Every other client comes back as a lobby client, one back from its Spectate reconnect
        // that has not yet sent its first packet too: the game it was on its way to has gone.
        send_to_lobby(px, i, is_spectator(c) ? "the player left" : "");
    }
    if (playing_out) return;
    ring_reset(px, player);
    px.slot(player).ring_count = 0;
}

int lowest_player(const Proxy& px) {
    for (int i = 1; i <= px.slots_in_use(); ++i)
        if (is_player(px.slot(i))) return i;
    return 0;
}

// The password check, limited in tries per client address (apart from rcon's), and the
// one-admin rule of the admin actions; tells the client why not.
bool admin_allowed(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    std::string password;
    info_value(c.userinfo, "password", password);
    // An empty configured password turns admin access off, whatever the client sends.
    const bool right =
        !px.settings.admin_password.empty() && password == px.settings.admin_password;
    // A client that has shown the right password is taken with it whatever tries were spent.
    if (!(right && c.admin_proven)) {
        const int64_t now = px.clock.now_ms();
        token_bucket& tries = px.limits.wrong_admin_passwords.bucket(c.client, now);
        // Past the limit the password is not looked at, and the answer is the same as for a
        // wrong one, so that a guesser learns nothing from it.
        const bool checked = tries.ready(now);
        if (!checked || !right) {
            if (checked) {
                tries.take(now);
                log_bad_admin_password(px, slot);
            } else {
                ++px.counters.refused_password_checks;
            }
            tell(c, "[Server: You do not have admin privilages.]\n");
            return false;
        }
        c.admin_proven = true;
    }
    if (const int admin = lowest_player(px)) {
        tell(c, "[Server: There is already an admin connected by the name of " +
                    px.slot(admin).name +
                    ". You may forcefully remove them using the Varrow admin software.]\n");
        return false;
    }
    return true;
}

}  // namespace

bool takes_spectators(const Proxy& px, const client_slot& player) {
    // A full ring still holds the player's join at first: once the player's stream has carried
    // a level, spectators are taken only when its join and first frame have left the ring for
    // the delayed view, which a spectator's join copies (its Server Data alone would give half a
    // level). A player watching through another proxy may be in that proxy's lobby, which is no
    // game to show: spectators wait for the game it goes to.
    const bool view_behind = player.levels_seen > 0 &&
                             !(player.view && player.view->has_level && player.view->latest >= 0 &&
                               !is_lobby_level(player.view->server_data));
    return player.ring_count > px.settings.delay && !view_behind;
}

namespace {

void spectate(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    const int target = spectate_source(px);
    // A game whose player has left, playing out its last seconds, is over for a newcomer.
    if (target == 0 || px.slot(target).playing_out) {
        tell(c, "[Server: There is no one available to spectate.]\n");
        return;
    }
    // A camera that cannot watch says why.
    if (const camera_state* k = px.camera_of_slot(target); k && !k->fault.empty()) {
        tell(c, "[Server: There is no one available to spectate: camera " +
                    std::to_string(k->number) + ": " + k->fault + "]\n");
        return;
    }
    const client_slot& player = px.slot(target);
    if (!takes_spectators(px, player)) {
        tell(c, "[Server: Please wait " + std::to_string(ring_seconds_left(px, target)) +
                    " seconds, while data is buffered.]\n");
        c.pending_watch = 0;
        return;
    }
    tell(c, "[Server: Attempting to Spectate " + player.name + "]\n");
    set_off_to_watch(c, target);
    queue_stufftext(c, with_nul("reconnect\n"));
}

void menu_key(Proxy& px, int slot, std::string_view t) {
    client_slot& c = px.slot(slot);
    if (t.starts_with("invnext")) {
        ++c.menu_cursor;
        draw_menu(px, slot);
    } else if (t.starts_with("invprev")) {
        --c.menu_cursor;
        draw_menu(px, slot);
    } else if (t.starts_with("invuse")) {
        menu_action(px, slot);
    } else if (t.starts_with("inven")) {
        draw_menu(px, slot);
    }
}

}  // namespace

command_outcome handle_client_command(Proxy& px, int slot, memory_stream& out, std::string_view t) {
    client_slot& c = px.slot(slot);
    if (t.starts_with("disconnect") && c.phase != slot_phase::reconnecting) {
        if (!c.disconnect_logged) log_disconnected(px, slot);
        c.disconnect_logged = true;
        if (!is_player(c)) return command_outcome::client_leaves;
        admin_leaves(px, slot);
        // Its client may come back with a handshake of its own.
        c.upstream_handshake = true;
        // The player's "disconnect" also goes on to its game server.
        return command_outcome::not_taken;
    }
    if (t.starts_with("disconnect")) return command_outcome::not_taken;
    if (t.starts_with("say")) {
        handle_chat(px, slot, out, t);
        return command_outcome::taken;
    }
    if (!is_player(c) && !is_spectator(c) && t.starts_with("inv")) menu_key(px, slot, t);
    return command_outcome::not_taken;
}

void handle_chat(Proxy& px, int slot, memory_stream& out, std::string_view t) {
    client_slot& c = px.slot(slot);
    if (is_player(c)) {
        out.position = out.size();
        write_byte(out, clc_stringcmd);
        write_string(out, t);
        return;
    }
    const size_t colon = t.find(':');
    if (colon != std::string_view::npos && colon + 1 > 7 && c.awaiting_host) {
        // Another client may have become the player while this one typed: the admin rules are
        // checked again, so that there is never a second player.
        if (!admin_allowed(px, slot)) {
            c.awaiting_host = false;
            return;
        }
        // The typed text comes as "say <text>": the command word goes, the address stays.
        const size_t blank = t.find(' ');
        connect_slot(px, slot, blank == std::string_view::npos ? t : t.substr(blank + 1));
        return;
    }
    if (t.starts_with("say_team")) return;
    const chat_verdict verdict = take_chat_line(c.chat, px.clock.now_ms());
    if (!verdict.said) {
        if (!verdict.notice.empty()) tell(c, "[Server: " + verdict.notice + "]\n");
        return;
    }
    // "say " and the closing NUL come off; what is left is the chat text.
    std::string_view u = t.substr(std::min<size_t>(4, t.size()));
    if (!u.empty()) u.remove_suffix(1);
    const std::string line = with_nul("[" + c.name + ": " + std::string(u) + "]\n");
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        client_slot& other = px.slot(i);
        if (is_occupied(other) && !is_player(other)) queue_print(other, 3, line);
    }
}

void menu_action(Proxy& px, int slot) {
    client_slot& c = px.slot(slot);
    c.awaiting_host = false;
    const int item = c.menu_cursor;
    if (item < 1 || item > menu_page_size) return;
    const menu_type& chosen = px.menu(page_entry(current_page(c), item));
    const int a = chosen.action;
    if (a == action_custom_host) {
        if (!admin_allowed(px, slot)) return;
        c.awaiting_host = true;
        tell(c, "[Server: Enter Host:Port]\n");
        queue_stufftext(c, with_nul("wait;messagemode\n"));
    } else if (a == action_spectate) {
        spectate(px, slot);
    } else if (a == action_quit) {
        queue_stufftext(c, with_nul("disconnect\n"));
    } else if (a == action_connect) {
        if (!admin_allowed(px, slot)) return;
        connect_slot(px, slot, chosen.text);
    } else if (a >= action_first_page && a <= action_last_page) {
        c.menu_page = a - action_first_page + 1;
        c.menu_cursor = 1;
        draw_menu(px, slot);
    }
}

}  // namespace varrow
