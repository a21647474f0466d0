// Building the spectators' datagrams once per released datagram.
//
// Each spectator's frame is a delta from the frame its latest move names, while its client still
// holds that one (see spectator_base), or a complete frame (delta -1, the whole player state with
// its own fov and every stat, every entity of the view against its baseline) when there is none,
// as a game server gives its clients. The player's state is a chase camera's. A delta that would
// not fit with every old_origin named goes as a game server's delta goes, without those of the
// entities in its base. A frame that cannot hold every entity below the datagram limit holds
// those that fit, in entity-number order; the next frame, a delta from that part, adds the
// entities still missing, so a large world is whole within a few frames. Spectators that name the
// same base with the same fov share one datagram, built once.
#include "server_side/feed.hpp"

#include <array>

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/pending.hpp"
#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "core/event_log.hpp"
#include "link/packet_io.hpp"
#include "lobby/countdown.hpp"
#include "lobby/lobby_state.hpp"
#include "lobby/menu.hpp"
#include "lobby/reconnects.hpp"
#include "server_side/demo_record.hpp"
#include "view/frame_deltas.hpp"
#include "view/join_answers.hpp"
#include "view/message_walk.hpp"
#include "view/released_frames.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

bool is_fed_spectator(const client_slot& c, int player) {
    return c.watch_slot == player && is_occupied(c) &&
           (c.phase == slot_phase::spectating || (c.joined && c.phase == slot_phase::reconnecting));
}

int32_t spectator_fov(const client_slot& c) {
    return c.fov != 0 ? c.fov : default_fov;
}

// Appends the released messages in [from, to) without those a spectator gets on its reliable
// channel instead.
void append_game(memory_stream& out, const std::vector<uint8_t>& b, size_t from, size_t to,
                 const std::vector<std::pair<size_t, size_t>>& off_feed) {
    for (const auto& [begin, end] : off_feed) {
        if (end <= from || begin >= to) continue;
        if (begin > from) append_bytes(out, b, from, begin);
        from = end;
    }
    if (from < to) append_bytes(out, b, from, to);
}

// The bytes append_game adds for [from, to).
size_t game_size(size_t from, size_t to, const std::vector<std::pair<size_t, size_t>>& off_feed) {
    size_t n = to - from;
    for (const auto& [begin, end] : off_feed) {
        if (end <= from || begin >= to) continue;
        n -= std::min(end, to) - std::max(begin, from);
    }
    return n;
}

// The config strings that changed in the view since the spectator last had them go on its
// reliable channel, with the values the view holds now.
void queue_configstring_changes(client_slot& c, const game_view& v) {
    if (c.configstrings_given >= v.configstring_changes) return;
    memory_stream message;
    for (int i = 0; i < view_configstring_count; ++i) {
        if (v.configstring_changed_at[static_cast<size_t>(i)] <= c.configstrings_given) continue;
        message.clear();
        write_configstring(message, static_cast<uint16_t>(i),
                           v.configstrings[static_cast<size_t>(i)]);
        queue_messages(c, message);
    }
    c.configstrings_given = v.configstring_changes;
}

// The released datagram for spectators whose client holds `base` of the view (no frame: none),
// with field of view `fov`: the game's messages without what goes on their reliable channel, and
// the view's frame for the released one as a delta from the base. When the view could not
// rebuild the frame, or the datagram would not fit below the limit, it goes without a frame.
void build_spectator_datagram(const feed_buffers& feed, const game_view& v, const walk_marks& m,
                              const view_frame* latest, view_frame_part base, int32_t fov,
                              const built_feed* same_base, built_feed& d) {
    const std::vector<uint8_t>& b = feed.messages.bytes;
    memory_stream& out = d.datagram;
    out.clear();
    d.has_frame = false;
    const auto game = [&](size_t from, size_t to) { append_game(out, b, from, to, feed.off_feed); };
    if (!m.whole_frame()) {
        game(0, b.size());
        return;
    }
    const auto without_frame = [&] {
        out.clear();
        game(0, m.frame_begin);
        game(m.frame_end, b.size());
    };
    if (!latest || latest->number != m.frame) return without_frame();
    const size_t after = game_size(m.frame_end, b.size(), feed.off_feed);
    game(0, m.frame_begin);
    const size_t frame_at = out.size();
    entities_written held;
    if (same_base) {
        // Another fov of the same base: the same frame with a PlayerInfo of its own, whose size
        // does not depend on the fov, so the same entities fit.
        append_frame_header(out, b, m, same_base->frame_delta);
        write_spectator_playerinfo(out, same_base->frame_delta < 0 ? nullptr : base.frame, *latest,
                                   fov);
        d.entities_at = out.size();
        append_bytes(out, same_base->datagram.bytes, same_base->entities_at,
                     same_base->entities_end);
        d.entities_end = out.size();
        held = {same_base->below, same_base->count, true};
        d.frame_delta = same_base->frame_delta;
        game(m.frame_end, b.size());
        if (packet_header_size + out.size() >= max_client_datagram) return without_frame();
        d.has_frame = true;
        d.below = held.below;
        d.count = held.count;
        return;
    }
    d.frame_delta = base.frame ? base.frame->number : -1;
    append_frame_header(out, b, m, d.frame_delta);
    write_spectator_playerinfo(out, base.frame, *latest, fov);
    d.entities_at = out.size();
    if (base.frame && base.frame->number == m.delta && base.below == every_entity) {
        // The server's own delta takes a client from that base to this frame.
        append_bytes(out, b, m.playerinfo_end, m.frame_end);
        held.count = static_cast<uint32_t>(latest->entities.size());
    } else {
        const size_t used = packet_header_size + out.size() + after + 1;
        const size_t budget = used < max_client_datagram ? max_client_datagram - used : 0;
        held = write_packet_entities(out, v, base, *latest, budget);
        if (held.below != every_entity && base.frame) {
            // The old_origins of a base older than the frame before can cost what the frame
            // needs: without them, as a game server gives its deltas, it may fit whole.
            out.truncate(d.entities_at);
            held = write_packet_entities(out, v, base, *latest, budget,
                                         old_origins::as_a_server_writes);
        }
        if (!held.usable) {
            // Not even the entities the base holds fit: a complete frame instead.
            out.truncate(frame_at);
            d.frame_delta = -1;
            append_frame_header(out, b, m, -1);
            write_spectator_playerinfo(out, nullptr, *latest, fov);
            d.entities_at = out.size();
            const size_t again = packet_header_size + out.size() + after + 1;
            held = write_packet_entities(
                out, v, {}, *latest, again < max_client_datagram ? max_client_datagram - again : 0);
        }
    }
    d.entities_end = out.size();
    game(m.frame_end, b.size());
    if (packet_header_size + out.size() >= max_client_datagram) return without_frame();
    d.has_frame = true;
    d.below = held.below;
    d.count = held.count;
}

// The datagram for spectators whose client holds `base`, with `fov`: built by the first of them,
// with the entities of an earlier one of the same base when there is one.
const built_feed& spectator_datagram(feed_buffers& feed, const game_view& v, const walk_marks& m,
                                     const view_frame* latest, view_frame_part base, int32_t fov) {
    const int32_t base_number = base.frame ? base.frame->number : -1;
    for (size_t i = 0; i < feed.built_count; ++i) {
        const built_feed& d = feed.built[i];
        if (d.base == base_number && d.base_below == base.below && d.fov == fov) return d;
    }
    if (feed.built_count == feed.built.size()) feed.built.emplace_back();
    const size_t index = feed.built_count++;
    const built_feed* same_base = nullptr;
    for (size_t i = 0; i < index && !same_base; ++i) {
        const built_feed& e = feed.built[i];
        if (e.base == base_number && e.base_below == base.below && e.has_frame) same_base = &e;
    }
    built_feed& d = feed.built[index];
    d.base = base_number;
    d.base_below = base.below;
    d.fov = fov;
    build_spectator_datagram(feed, v, m, latest, base, fov, same_base, d);
    return d;
}

// What of the released datagram goes on the spectators' reliable channel: its Config Strings
// (queued from the view), and the notices of the server's reliable block. Notices outside the
// block were sent unreliably and stay so.
void sort_reliable_parts(feed_buffers& feed, const walk_marks& m, bool server_block) {
    feed.off_feed.clear();
    feed.notices.clear();
    const size_t block_end = server_block ? m.reliable_block_end(feed.messages.size()) : 0;
    const std::vector<uint8_t>& b = feed.messages.bytes;
    auto c = m.configstrings.begin();
    for (const auto& [begin, end] : m.notices) {
        if (end > block_end) break;
        for (; c != m.configstrings.end() && c->first < begin; ++c) feed.off_feed.push_back(*c);
        feed.off_feed.emplace_back(begin, end);
        write_bytes(feed.notices, b.data() + begin, end - begin);
    }
    feed.off_feed.insert(feed.off_feed.end(), c, m.configstrings.end());
}

// A spectator whose link keeps its waiting messages from draining gets no more of the game's
// notices once they fill half of what may wait: the rest is kept for what the proxy must tell
// it, such as a level change.
void queue_notices(client_slot& c, const feed_buffers& feed) {
    const size_t notices = feed.notices.size();
    if (notices > 0 && c.reliable_buf.size() + notices <= max_pending_bytes / 2)
        queue_messages(c, feed.notices);
}

// The released datagram ends the level: the notices of its reliable block (a match's last
// prints, its scores) reach the spectators holding the level before they are told to move on.
void queue_level_end_notices(Proxy& px, int player) {
    for (int j = 1; j <= px.slots_in_use(); ++j) {
        client_slot& c = px.slot(j);
        if (is_fed_spectator(c, player) && c.phase != slot_phase::reconnecting)
            queue_notices(c, px.feed);
    }
    px.feed.notices.clear();
}

void feed_one(Proxy& px, int spectator, const game_view& v, const walk_marks& m,
              const view_frame* latest) {
    client_slot& c = px.slot(spectator);
    feed_buffers& feed = px.feed;
    if (c.phase != slot_phase::reconnecting) {
        queue_configstring_changes(c, v);
        queue_notices(c, feed);
    }
    // A Server Data makes a client forget its frames, and the view starts over with it.
    if (m.new_level) c.held = {};
    const view_frame_part base = spectator_base(c, v, m.frame);
    const built_feed& d = spectator_datagram(feed, v, m, latest, base, spectator_fov(c));
    send_channel_packet(px, spectator, d.datagram.bytes, "cl <- pr: ", c.name);
    if (d.has_frame)
        c.held[static_cast<uint32_t>(m.frame) % view_frame_backup] = {m.frame, d.below, d.count};
}

// The released datagram ends the level its spectators hold: a "changing", the Reconnect
// message, or a Server Data that came without either.
bool ends_level(const walk_marks& m) {
    return m.map_change || m.restart || m.new_level;
}

// A spectator that has been given a level of the player's game, and so must be told that it ends.
bool holds_a_level(const client_slot& c, int player) {
    return c.watch_slot == player && is_occupied(c) && c.phase != slot_phase::reconnecting &&
           c.awaiting == level_wait::none && (c.joined || c.level_given);
}

// The player's datagram leaves before anything of its spectators'.
void send_reliable(Proxy& px, int spectator) {
    px.client->flush();
    send_channel_packet(px, spectator, {}, "cl <- pr: " + px.slot(spectator).name);
}

// The spectator is told that the level changes, at once. Until it has joined the next level it
// is fed nothing.
void move_to_next_level(Proxy& px, int spectator) {
    log_following(px, spectator);
    tell_level_change(px.slot(spectator));
    send_reliable(px, spectator);
}

void follow_level_change(Proxy& px, int player) {
    for (int j = 1; j <= px.slots_in_use(); ++j)
        if (holds_a_level(px.slot(j), player)) move_to_next_level(px, j);
}

// Why the level ends, as the event log says it when spectators go back to the lobby.
std::string_view level_end_reason(const walk_marks& m) {
    return m.restart ? "server restart" : "map change";
}

// Spectators that do not follow the player go back to the lobby when the level ends, each told
// "reconnect" in a packet of its own: nothing of the level's end (its "changing", the Reconnect
// message, the next level's Server Data) reaches them, so that each client leaves the game the
// one way, with a fresh connection to the proxy, which is then its lobby.
void level_end_to_lobby(Proxy& px, int player, std::string_view why) {
    std::array<bool, max_slots + 1> told_now{};
    for (int j = 1; j <= px.slots_in_use(); ++j) {
        const client_slot& c = px.slot(j);
        told_now[static_cast<size_t>(j)] =
            c.watch_slot == player && is_occupied(c) && c.phase != slot_phase::reconnecting;
    }
    spectators_to_lobby(px, player, why);
    for (int j = 1; j <= px.slots_in_use(); ++j)
        if (told_now[static_cast<size_t>(j)]) send_reliable(px, j);
}

// The view holds the next level: the "new"s that waited for it are answered.
void answer_waiting_joins(Proxy& px, int player) {
    for (int j = 1; j <= px.slots_in_use(); ++j) {
        const client_slot& c = px.slot(j);
        if (c.watch_slot != player || !is_occupied(c) || c.phase == slot_phase::reconnecting ||
            c.awaiting != level_wait::asked)
            continue;
        answer_waiting_new(px, j);
        send_reliable(px, j);
    }
}

}  // namespace

// Walks one datagram that left the ring of player slot `player_slot` into its view, and feeds the
// view's joined spectators from it.
void release_datagram(Proxy& px, int player_slot, const memory_stream& datagram) {
    read_cursor rc(datagram.bytes);
    client_slot& player = px.slot(player_slot);
    if (!player.view) player.view = std::make_unique<game_view>();
    game_view& v = *player.view;

    const bool follow = px.follows_levels(player_slot);
    // The player's own handshake in the ring carries nothing of the game; a "client_connect" in
    // it is its server taking it in afresh, as after a restart, and the level it had is over.
    const uint32_t sequence = static_cast<uint32_t>(read_long(rc));
    if (sequence == static_cast<uint32_t>(connectionless_marker)) {
        if (read_string(rc).starts_with("client_connect")) {
            view_end_level(v);
            if (follow) follow_level_change(px, player_slot);
        }
        return;
    }
    read_long(rc);

    bool any_fed = false;
    for (int j = 1; j <= px.slots_in_use() && !any_fed; ++j)
        any_fed = is_fed_spectator(px.slot(j), player_slot);
    // The player's datagram leaves before the view's walk and the spectators' datagrams.
    if (any_fed) px.client->flush();

    feed_buffers& feed = px.feed;
    feed.messages.clear();
    feed.complete_built = false;
    feed.complete_playerinfo.clear();
    feed.built_count = 0;
    walk_marks marks;
    feed.message_starts.clear();
    if (!px.demo.dir.empty()) marks.message_starts = &feed.message_starts;
    track_server_messages(rc, feed.messages, walk_redirect{}, &v, marks);
    const view_frame* latest = view_latest_valid(v);
    sort_reliable_parts(feed, marks, (sequence & reliable_bit) != 0);

    // The player's stream has gone into a proxy's lobby: the player watches through another
    // proxy, which has sent it back to its lobby. That is no game to show, whether spectators
    // follow map changes or not: they go back to this proxy's lobby before any of it reaches
    // them.
    if (marks.new_level && is_lobby_level(v.server_data)) {
        spectators_to_lobby(px, player_slot, "the player is in a proxy's lobby");
    } else if (follow && ends_level(marks)) {
        queue_level_end_notices(px, player_slot);
        follow_level_change(px, player_slot);
    } else if (!follow && (marks.map_change || marks.restart)) {
        queue_level_end_notices(px, player_slot);
        level_end_to_lobby(px, player_slot, level_end_reason(marks));
    }
    for (int j = 1; j <= px.slots_in_use() && any_fed; ++j) {
        if (is_fed_spectator(px.slot(j), player_slot)) feed_one(px, j, v, marks, latest);
    }
    if (follow && view_holds_level(v)) answer_waiting_joins(px, player_slot);
    if (!px.demo.dir.empty()) {
        // The player's and the spectators' datagrams leave before the demo file is written.
        px.client->flush();
        record_released(px, player_slot, released_datagram{v, marks, latest});
    }
}

void feed_spectators(Proxy& px, int player) {
    memory_stream& rc = px.relay_copy;
    // Each turn takes one datagram out of the ring, so this ends with the ring's datagrams.
    while (take_due_counting_down(px, player, rc)) release_datagram(px, player, rc);
    client_slot& p = px.slot(player);
    if (!p.playing_out || !p.ring.empty()) return;
    // The player's game has played out to the end: its spectators go back to the lobby.
    spectators_to_lobby(px, player, "the player left");
    ring_reset(px, player);
    p.ring_count = 0;
}

int64_t release_due_datagrams(Proxy& px) {
    if (px.ring_due_ms == 0) return 0;
    if (px.clock.now_ms() < px.ring_due_ms) return px.ring_due_ms;
    // The player's ring and the cameras' in seconds; a ring playing out after its player left.
    const bool seconds = px.settings.delay_seconds > 0;
    std::vector<int> rings;
    for (int a = 1; a <= px.slots_in_use(); ++a) {
        const client_slot& c = px.slot(a);
        if (is_player(c) && (seconds || c.playing_out)) rings.push_back(a);
    }
    if (seconds)
        for (const camera_state& k : px.cameras) rings.push_back(k.slot);
    for (const int a : rings) feed_spectators(px, a);
    int64_t next = 0;
    for (const int a : rings) {
        const int64_t due = ring_due_ms(px, a);
        if (due != 0 && (next == 0 || due < next)) next = due;
    }
    px.ring_due_ms = next;
    return next;
}

}  // namespace varrow
