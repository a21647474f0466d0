// The cameras' handshake, join, moves, chase and faults.
#include "server_side/camera.hpp"

#include <algorithm>

#include "codec/message_types.hpp"
#include "codec/move_checksum.hpp"
#include "codec/pending.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "core/event_log.hpp"
#include "core/slot_phases.hpp"
#include "core/slot_reset.hpp"
#include "link/camera_channel.hpp"
#include "link/channel.hpp"
#include "lobby/countdown.hpp"
#include "lobby/menu.hpp"
#include "lobby/reconnects.hpp"
#include "server_side/feed.hpp"
#include "view/message_walk.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

constexpr int player_names = 1312;  // config string 1312 + n: player n's "name\skin"
constexpr int most_players = 256;
// The stat at this index names the chased player by config string index: 1315 means player 3, and
// a value outside the names means that nobody is chased.
constexpr int chase_stat = 16;
constexpr uint8_t attack_button = 0x01;
// The waits after a press of attack and after an "invnext" leave the server time to show the
// result in a frame before steer_chase takes another step.
constexpr int64_t attack_pause_ms = 1000;
constexpr int64_t cycle_pause_ms = 600;
constexpr int64_t joining_send_ms = 1000;
constexpr uint8_t command_msec = 33;
// A camera's first qport; the others follow it.
constexpr uint16_t first_qport = 27100;

// A text without a NUL comes back whole, since find then gives npos and substr takes all there is.
std::string_view up_to_nul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Player n's name in the config strings of `v`, empty when the slot holds nobody.
std::string player_name(const game_view& v, int number) {
    // The range check keeps the index inside the block of name strings. From "Ann\male/grunt" the
    // part before the backslash, "Ann", is returned.
    if (number < 0 || number >= most_players) return {};
    const std::string_view text =
        up_to_nul(v.configstrings[static_cast<size_t>(player_names + number)]);
    return std::string(text.substr(0, text.find('\\')));
}

std::string camera_title(const camera_state& k) {
    return "camera " + std::to_string(k.number);
}

std::string server_text(const camera_state& k) {
    return address_text(k.server);
}

void send(camera_state& k, const memory_stream& out) {
    if (k.socket) k.socket->send(out, k.server);
}

void send_connectionless(camera_state& k, std::string_view text) {
    memory_stream out;
    write_long(out, static_cast<uint32_t>(connectionless_marker));
    write_bytes(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    send(k, out);
}

std::string userinfo(const Proxy& px) {
    const Settings& s = px.settings;
    // A server with a spectator password takes a spectator whose "spectator" value is that
    // password; any other value than empty or "0" asks to be a spectator on a server without one.
    const std::string spectator = s.camera_password.empty() ? "1" : s.camera_password;
    return "\\fov\\90\\hand\\0\\msg\\1\\name\\" + s.camera_name +
           "\\rate\\25000\\skin\\male/grunt" + "\\spectator\\" + spectator;
}

// The phase picks the text, so callers set it first. A repeated "connect" carries the same
// challenge and qport as the one before. The count and the time set here are what tick_one uses to
// repeat a request or to give up.
void send_request(Proxy& px, camera_state& k) {
    if (k.phase == camera_phase::challenging) {
        send_connectionless(k, "getchallenge\n");
    } else {
        send_connectionless(k, "connect 34 " + std::to_string(k.qport) + " " +
                                   std::to_string(k.challenge) + " \"" + userinfo(px) + "\"\n");
    }
    ++k.requests_sent;
    k.next_try_ms = px.clock.now_ms() + camera_request_interval_ms;
}

// What the camera held of its connection goes; its slot's game starts over empty.
void forget_connection(Proxy& px, camera_state& k) {
    // The fault, its pause and the list of players not to chase are left alone: they have to
    // outlast a connection. Commands queued before this call are lost, so a new connection queues
    // its "new" afterwards.
    k.chan = channel_state{};
    k.queued.clear();
    if (k.live) view_reset(*k.live);
    k.last_frame = -1;
    k.player_number = -1;
    k.chased = -1;
    k.target = -1;
    k.cycle_steps = 0;
    k.press_attack = false;
    k.last_buttons = 0;
    ring_reset(px, k.slot);
    client_slot& c = px.slot(k.slot);
    c.ring_count = 0;
    c.levels_seen = 0;
    // Two views are emptied: k.live, which follows the server's packets as they arrive, and the
    // slot's own view, which runs behind by the delay and is what spectators join from.
    if (c.view) view_reset(*c.view);
}

void start_handshake(Proxy& px, camera_state& k) {
    // The old channel, ring and views stay until the server answers with "client_connect", where
    // take_connectionless clears them.
    k.phase = camera_phase::challenging;
    k.requests_sent = 0;
    send_request(px, k);
}

// The camera cannot watch: said once in the event log, its spectators go back to the lobby with
// the reason, and it tries again after a pause that grows with each fault.
void camera_fault(Proxy& px, camera_state& k, const std::string& why) {
    // The pause starts at the first value and doubles up to the longest one. take_frame sets it
    // back to 0 with the first valid frame, so a server that accepts the camera but never shows a
    // frame still meets growing pauses.
    k.pause_ms =
        k.pause_ms == 0 ? camera_first_pause_ms : std::min(k.pause_ms * 2, camera_longest_pause_ms);
    // While this is set, spectate() in the menu shows it to a client that picks the camera.
    k.fault = why;
    // The same reason on every new try is logged once. Another reason, or a fault after a spell of
    // watching, is logged again.
    if (k.logged_fault != why) {
        log_event(px, camera_title(k) + " on " + server_text(k) + ": " + loggable(why, 200) +
                          "; trying again in " + std::to_string(k.pause_ms / 1000) + " s");
        k.logged_fault = why;
    }
    // The reason is queued ahead of spectators_to_lobby, which queues the "reconnect", so that
    // each client gets the text before it is sent away.
    const std::string line = "[Server: " + camera_title(k) + ": " + why + "]\n" + '\0';
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        client_slot& c = px.slot(i);
        if (is_occupied(c) && (c.watch_slot == k.slot || c.pending_watch == k.slot))
            queue_print(c, 2, line);
    }
    spectators_to_lobby(px, k.slot, camera_title(k) + ": " + why);
    forget_connection(px, k);
    k.phase = camera_phase::waiting;
    k.next_try_ms = px.clock.now_ms() + k.pause_ms;
}

// A refusal reads "print\n<reason>\nConnection refused.\n": its lines, joined.
std::string refusal_words(std::string_view text) {
    // "print\nServer is full.\nConnection refused.\n" becomes "Server is full. Connection
    // refused." Each line break turns into one blank, none is put at the start, and those at the
    // end are dropped.
    if (text.starts_with("print\n")) text.remove_prefix(6);
    std::string out;
    for (char ch : up_to_nul(text)) {
        if (ch == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? "refused without a reason" : out;
}

void take_connectionless(Proxy& px, camera_state& k, read_cursor& d) {
    const std::string text = read_string(d);
    // Each answer is taken only in the phase that waits for it. A second "challenge" or
    // "client_connect", as a repeated request can bring, finds the phase already moved on and is
    // ignored.
    if (text.starts_with("challenge") && k.phase == camera_phase::challenging) {
        const size_t blank = text.find(' ');
        int64_t n = 0;
        // Reads the digits after the first blank: "challenge 123 p=34" gives 123, and a text
        // without a blank gives 0. The 64-bit sum stops growing once it reaches 0x7FFFFFFF and is
        // then cut to that, so a long number cannot overflow.
        for (size_t i = blank == std::string::npos ? text.size() : blank + 1;
             i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 0x7FFFFFFF; ++i)
            n = n * 10 + (text[i] - '0');
        k.challenge = static_cast<int32_t>(std::min<int64_t>(n, 0x7FFFFFFF));
        k.phase = camera_phase::connecting;
        k.requests_sent = 0;
        send_request(px, k);
        return;
    }
    if (text.starts_with("client_connect") && k.phase == camera_phase::connecting) {
        // This comes first because it empties the command queue and the ring: the "new" and the
        // stored datagram below must be the first things in them.
        forget_connection(px, k);
        k.phase = camera_phase::joining;
        k.heard_ms = px.clock.now_ms();
        camera_queue_command(k.queued, "new");
        // The slot's game starts afresh: what its view held before is over.
        store_counting_down(px, k.slot, d.bytes);
        feed_spectators(px, k.slot);
        return;
    }
    // A connectionless print counts as a refusal during the handshake only. Once the camera is
    // joining or in the game it is ignored.
    if (text.starts_with("print") &&
        (k.phase == camera_phase::challenging || k.phase == camera_phase::connecting)) {
        camera_fault(px, k, refusal_words(text));
    }
}

// One command of a StuffText, as a client's console runs it.
void run_stuffed(Proxy& px, camera_state& k, std::string_view command) {
    while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
    if (command.starts_with("cmd ")) {
        camera_queue_command(k.queued, command.substr(4));
    } else if (command == "precache" || command.starts_with("precache ")) {
        // "precache " is nine characters long, so "precache 77" is answered with "begin 77". A
        // bare "precache" gives an empty key.
        const std::string key(command.size() > 9 ? command.substr(9) : std::string_view{});
        camera_queue_command(k.queued, "begin " + key + "\n");
        k.phase = camera_phase::in_game;
        // A last frame of -1 in a move tells the server that there is no frame to build a delta
        // on, so it sends a full one.
        k.last_frame = -1;
        (void)px;
    } else if (command == "changing") {
        // Back in the joining phase, tick_one sends no moves and steers no chase until the next
        // "precache".
        k.phase = camera_phase::joining;
        k.last_frame = -1;
    } else if (command == "reconnect") {
        // A level change: the next level's join on the same connection.
        k.phase = camera_phase::joining;
        k.last_frame = -1;
        camera_queue_command(k.queued, "new");
    }
}

// Commands end at a line break or a semicolon: "changing\nreconnect\n" runs as two. The empty
// pieces between separators match no command and do nothing.
void run_stufftext(Proxy& px, camera_state& k, std::string_view text) {
    text = up_to_nul(text);
    while (!text.empty()) {
        const size_t end = text.find_first_of("\n;");
        run_stuffed(px, k, text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The last Print in the walked messages, for the reason of a Disconnect.
std::string last_print(const memory_stream& walked, const walk_marks& m) {
    std::string text;
    // Each range starts at the message's type byte, with the print level after it, so the text
    // begins two bytes in. Later prints overwrite earlier ones, and ranges too short to hold both
    // bytes are passed over.
    for (const auto& [begin, end] : m.notices) {
        if (walked.bytes[begin] != svc_print || end < begin + 2) continue;
        text.assign(reinterpret_cast<const char*>(walked.data() + begin + 2), end - begin - 2);
    }
    std::string out;
    for (char ch : up_to_nul(text)) out += ch == '\n' ? ' ' : ch;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A frame is acknowledged only if the live view holds it as its newest valid one. Otherwise
// last_frame becomes -1 and the next move asks for a full frame instead of a delta on one that the
// camera cannot use.
void take_frame(Proxy& px, camera_state& k, const walk_marks& m) {
    if (!m.whole_frame()) return;
    const view_frame* latest = view_latest_valid(*k.live);
    const bool valid = latest && latest->number == m.frame;
    k.last_frame = valid ? m.frame : -1;
    if (!valid) return;
    const int chased = chased_player(k);
    // The slot is renamed only when the chased player changes, so that it bears the name of the
    // player it shows.
    if (chased != k.chased) {
        k.chased = chased;
        px.slot(k.slot).name = camera_subject(px, k);
    }
    // A valid frame, not the mere connection, ends a fault: only now is the camera known to see
    // the game, and the pause starts small again next time.
    if (!k.fault.empty() || k.pause_ms != 0) {
        log_event(px, camera_title(k) + " watches " + server_text(k));
        k.fault.clear();
        k.logged_fault.clear();
        k.pause_ms = 0;
    }
}

void take_sequenced(Proxy& px, camera_state& k, read_cursor& d) {
    if (k.phase != camera_phase::joining && k.phase != camera_phase::in_game) return;
    if (d.size() < packet_header_size) return;
    const uint32_t sequence = static_cast<uint32_t>(read_long(d));
    const uint32_t acknowledge = static_cast<uint32_t>(read_long(d));
    // Packets that the channel turns down go no further and do not count as heard, so they cannot
    // put off the timeout in tick_one.
    if (!channel_process(k.chan, sequence, acknowledge)) return;
    k.heard_ms = px.clock.now_ms();
    // The offsets in marks point into this buffer, which is shared through px. It must stay as it
    // is until the stuffed texts and the last print have been read from it.
    memory_stream& walked = px.relay_out;
    walked.clear();
    walk_marks marks;
    track_server_messages(d, walked, walk_redirect{}, k.live.get(), marks);
    if (marks.new_level) {
        ++px.slot(k.slot).levels_seen;
        // The camera's own player number on this level. chase_candidates leaves it out, so that no
        // camera is given another camera to chase.
        k.player_number = k.live->server_data.entity;
        k.chased = -1;
    }
    take_frame(px, k, marks);
    // The game goes on to the camera's spectators as the server sent it.
    store_counting_down(px, k.slot, d.bytes);
    // The byte skipped at the start of each range is the message type.
    for (const auto& [begin, end] : marks.stufftexts) {
        const std::string_view text(reinterpret_cast<const char*>(walked.data() + begin + 1),
                                    end - begin - 1);
        run_stufftext(px, k, text);
    }
    // The reason is copied out before the feed runs, and the feed runs before camera_fault, which
    // empties the ring that the feed takes its data from.
    std::string reason = marks.disconnect ? last_print(walked, marks) : std::string{};
    feed_spectators(px, k.slot);
    if (marks.disconnect) {
        camera_fault(px, k, reason.empty() ? "the server dropped the camera" : reason);
        return;
    }
    // A restart is not a fault: there is no pause, and spectators are not sent to the lobby here.
    // The handshake simply begins again.
    if (marks.restart) {
        log_event(px, camera_title(k) + " on " + server_text(k) + ": the server restarted");
        start_handshake(px, k);
        return;
    }
    // The join goes on at once rather than with the next move.
    if (!k.queued.empty() && k.chan.reliable.empty()) {
        // This is done only when no reliable data awaits its acknowledgement, as the queued
        // commands travel reliably. Moving next_move_ms on keeps tick_one from sending again
        // straight away.
        memory_stream& out = px.relay_copy;
        camera_transmit(k.chan, k.queued, k.qport, {}, out);
        send(k, out);
        k.next_move_ms = px.clock.now_ms() + camera_tick_ms;
    }
}

// The players the cameras share out: every name in the config strings but the cameras' own and
// those found not to be chased (other spectators), in player-number order.
std::vector<int> chase_candidates(const Proxy& px, const camera_state& k) {
    std::vector<int> out;
    for (int n = 0; n < most_players; ++n) {
        // The names come from this camera's own live view. Cameras share out the players without
        // overlap as long as their views list the same names.
        if (player_name(*k.live, n).empty()) continue;
        bool skip = false;
        for (const camera_state& other : px.cameras) {
            if (other.player_number == n) skip = true;
            // An entry holds while the player's whole config string still reads as it did when it
            // was noted. A new name, a new skin or a new player in the slot makes the number a
            // candidate again.
            for (const auto& [number, text] : other.not_chased)
                if (number == n &&
                    text == k.live->configstrings[static_cast<size_t>(player_names + n)])
                    skip = true;
        }
        if (!skip) out.push_back(n);
    }
    return out;
}

// The chase: the attack button starts it, "invnext" goes on to the next player until the camera
// chases the one it was given. A camera without a player waits.
void steer_chase(Proxy& px, camera_state& k) {
    // Without a valid frame the chase stat is not known, so no step is taken.
    if (k.phase != camera_phase::in_game || k.last_frame < 0) return;
    const int64_t now = px.clock.now_ms();
    const std::vector<int> players = chase_candidates(px, k);
    // Camera 1 gets the first candidate, camera 2 the second. With players 2, 5 and 7, camera 3 is
    // given 7 and a fourth camera gets -1 and waits. The share is worked out anew at each move, so
    // it shifts when players come or go.
    const size_t index = static_cast<size_t>(k.number - 1);
    k.target = index < players.size() ? players[index] : -1;
    if (k.target < 0 || k.chased == k.target) {
        k.cycle_steps = 0;
        return;
    }
    // A step waits for its pause to pass and for the last reliable data to be acknowledged, so
    // that "invnext" commands do not pile up and overshoot the target.
    if (now < k.next_chase_ms || !k.chan.reliable.empty()) return;
    if (k.chased < 0) {
        // send_move, which tick_one calls right after this, puts the press into the same turn's
        // move.
        k.press_attack = true;
        k.next_chase_ms = now + attack_pause_ms;
        return;
    }
    // Round the whole cycle and more without meeting it: the one given is no player to chase
    // (another spectator), and the cameras leave it out until its slot changes hands.
    if (k.cycle_steps > 2 * static_cast<int>(players.size()) + 2) {
        // With four candidates the limit is 10, so the target is given up after 11 steps. The
        // string is kept beside the number to tell when the slot has changed.
        k.not_chased.emplace_back(
            k.target, k.live->configstrings[static_cast<size_t>(player_names + k.target)]);
        if (k.not_chased.size() > static_cast<size_t>(most_players))
            k.not_chased.erase(k.not_chased.begin());
        k.cycle_steps = 0;
        return;
    }
    camera_queue_command(k.queued, "invnext");
    ++k.cycle_steps;
    k.next_chase_ms = now + cycle_pause_ms;
}

// A move: three commands (the last two as before, the newest with this turn's buttons), each a
// delta from the one before it, behind the checksum that the packet's sequence number keys.
void send_move(Proxy& px, camera_state& k) {
    const uint8_t buttons = k.press_attack ? attack_button : 0;
    // The press lasts for one move; the next one releases the button, so a later press is seen as
    // a new one.
    k.press_attack = false;
    client_move_type m;
    m.last_frame = k.last_frame;
    uint8_t before = 0;
    // With attack pressed after a turn without it, the buttons are 0, 0, 1 and only the third
    // command carries them. The next move has 1, 1, 0, where the first and the third do.
    const std::array<uint8_t, 3> pressed = {k.last_buttons, k.last_buttons, buttons};
    for (size_t i = 0; i < 3; ++i) {
        move_command_type& c = m.commands[i];
        c.buttons = pressed[i];
        c.bits = c.buttons != before ? move_has_buttons : 0;
        c.msec = command_msec;
        before = c.buttons;
    }
    k.last_buttons = buttons;
    memory_stream body;
    write_byte(body, clc_move);
    write_client_move(body, m);
    // The number is read before camera_transmit sends the packet, because the checksum has to be
    // keyed by the number this very packet bears.
    const uint32_t sequence = k.chan.outgoing_sequence & sequence_number_bits;
    // Byte 0 is the message type and byte 1 the checksum's place. The sum covers what follows, so
    // it is filled in after the commands have been written.
    body.bytes[1] = move_checksum(std::span<const uint8_t>(body.bytes).subspan(2), sequence);
    memory_stream& out = px.relay_copy;
    camera_transmit(k.chan, k.queued, k.qport, body.bytes, out);
    send(k, out);
}

void tick_one(Proxy& px, camera_state& k) {
    const int64_t now = px.clock.now_ms();
    switch (k.phase) {
        case camera_phase::waiting:
            if (now >= k.next_try_ms) start_handshake(px, k);
            return;
        case camera_phase::challenging:
        case camera_phase::connecting:
            if (now < k.next_try_ms) return;
            // The count starts anew for the challenge and for the connect, so each of the two gets
            // its full number of tries.
            if (k.requests_sent >= camera_requests) {
                camera_fault(px, k, "no answer from the server");
                return;
            }
            send_request(px, k);
            return;
        case camera_phase::joining:
        case camera_phase::in_game:
            break;
    }
    // heard_ms is set by "client_connect" and by each packet the channel accepts, so the limit
    // holds while joining as well as in the game.
    if (now - k.heard_ms > camera_timeout_ms) {
        camera_fault(px, k,
                     "timed out: nothing from the server for " +
                         std::to_string(camera_timeout_ms / 1000) + " s");
        return;
    }
    if (now < k.next_move_ms) return;
    if (k.phase == camera_phase::in_game) {
        // The chase is steered first, since the press or the "invnext" it decides on leaves with
        // the move below.
        steer_chase(px, k);
        send_move(px, k);
        // The wait is a quarter shorter than the tick, so that a call coming slightly early still
        // sends its move rather than leaving it to the next call.
        k.next_move_ms = now + camera_tick_ms - camera_tick_ms / 4;
        return;
    }
    memory_stream& out = px.relay_copy;
    camera_transmit(k.chan, k.queued, k.qport, {}, out);
    send(k, out);
    // While reliable data awaits its acknowledgement the camera sends at tick pace, so that a lost
    // command is soon repeated. With nothing outstanding, one packet a second keeps the connection
    // going.
    k.next_move_ms = now + (k.chan.reliable.empty() ? joining_send_ms : camera_tick_ms);
}

}  // namespace

// Gives -1 without a live view, without a valid frame, or when the stat lies outside 1312 to 1567.
// A stat of 1315 gives 3.
int chased_player(const camera_state& k) {
    if (!k.live) return -1;
    const view_frame* latest = view_latest_valid(*k.live);
    if (!latest) return -1;
    const int value = latest->player.stats[chase_stat];
    return value >= player_names && value < player_names + most_players ? value - player_names : -1;
}

// A camera waiting after a fault is shown as down before anything else is looked at. A chased
// number whose name string is empty falls through to "(no player)".
std::string camera_subject(const Proxy& px, const camera_state& k) {
    (void)px;
    if (k.phase == camera_phase::waiting) return camera_title(k) + " (down)";
    if (k.chased >= 0 && k.live) {
        const std::string name = player_name(*k.live, k.chased);
        if (!name.empty()) return name;
    }
    return camera_title(k) + " (no player)";
}

void setup_cameras(Proxy& px, std::span<endpoint* const> sockets) {
    px.cameras.clear();
    px.cameras.reserve(sockets.size());
    for (size_t i = 0; i < sockets.size() && i < static_cast<size_t>(max_cameras); ++i) {
        camera_state& k = px.cameras.emplace_back();
        k.number = static_cast<int>(i) + 1;
        // Camera slots lie just above the client slots: camera 1 has max_slots + 1. Sockets beyond
        // max_cameras are left unused.
        k.slot = max_slots + k.number;
        k.socket = sockets[i];
        k.server = px.settings.camera_server;
        // The first camera uses 27100, the second 27101, so each has a qport of its own toward the
        // server they share.
        k.qport = static_cast<uint16_t>(first_qport + i);
        k.live = std::make_unique<game_view>();
        k.next_try_ms = px.clock.now_ms();
        client_slot& c = px.slot(k.slot);
        // The slot is reset before it is given its camera role, view, ring and name, which the
        // reset would otherwise undo.
        reset_slot(px, k.slot);
        play_as_camera(c, k.server);
        c.view = std::make_unique<game_view>();
        ring_reset(px, k.slot);
        c.name = camera_subject(px, k);
    }
}

void camera_datagram(Proxy& px, int number, std::span<const uint8_t> bytes, net_address from) {
    if (number < 1 || number > static_cast<int>(px.cameras.size())) return;
    camera_state& k = px.cameras[static_cast<size_t>(number - 1)];
    // Only the camera's own server speaks on its socket.
    if (from != k.server || bytes.size() < 4) return;
    read_cursor datagram(bytes);
    const uint32_t first = static_cast<uint32_t>(read_long(datagram));
    if (first == static_cast<uint32_t>(connectionless_marker)) {
        take_connectionless(px, k, datagram);
        return;
    }
    // The word just read is the sequence number here, so take_sequenced has to read it again from
    // the start.
    datagram.rewind();
    take_sequenced(px, k, datagram);
}

// Everything that depends on time happens here: new tries, repeated requests, the timeout and the
// moves. It has to be called at least as often as moves are due.
void camera_tick(Proxy& px) {
    for (camera_state& k : px.cameras) tick_one(px, k);
}

void cameras_leave(Proxy& px) {
    for (camera_state& k : px.cameras) {
        // A camera still in its handshake, or waiting after a fault, has no connection to leave.
        if (k.phase != camera_phase::joining && k.phase != camera_phase::in_game) continue;
        const std::string_view word = "disconnect";
        std::vector<uint8_t> bye{clc_stringcmd};
        bye.insert(bye.end(), word.begin(), word.end());
        memory_stream& out = px.relay_copy;
        // An empty queue stands in for k.queued, so that no waiting command is sent along with the
        // goodbye.
        std::vector<uint8_t> none;
        // It is sent three times because a datagram can be lost and no answer is waited for.
        for (int i = 0; i < 3; ++i) {
            camera_transmit(k.chan, none, k.qport, bye, out);
            send(k, out);
        }
    }
}

}  // namespace varrow
