// `client_slot`, one client slot: everything the proxy knows about one connected game client.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/channel_state.hpp"
#include "core/chat_limit.hpp"
#include "core/endpoint.hpp"
#include "core/game_view.hpp"
#include "core/memory_stream.hpp"
#include "core/proxy_counters.hpp"
#include "core/records.hpp"

namespace varrow {

inline constexpr int max_slots = 128;
inline constexpr int configstring_count = view_configstring_count;
inline constexpr int entity_count = view_entity_count;
inline constexpr int max_delay = 600;
// The proxy's own clients, its cameras, keep their games in the slots behind the 128 client
// slots: camera k in slot 128 + k. No client is ever given one, and the scans over the slots in
// use never meet them.
inline constexpr int max_camera_slots = 8;
inline constexpr int table_slots = max_slots + max_camera_slots;
inline bool is_camera_slot(int slot) {
    return slot > max_slots && slot <= table_slots;
}

// Where a following spectator stands between two levels: told that the level changes (its join
// requests of the old level are not answered), or with its "new" waiting for the next level.
enum class level_wait { none, told, asked };

// One frame a spectator was sent, as its client holds it once it arrives: the view's frame of that
// number with its entities numbered below `below` (`every_entity`: all of them), `count` of them.
struct held_frame {
    int32_t number = 0;
    uint32_t below = 0;
    uint32_t count = 0;
};
inline constexpr uint32_t every_entity = 0xFFFFFFFF;

// One datagram from the player's game server waiting in the delay ring, and when it came.
struct ring_entry {
    int64_t stored_ms = 0;
    std::vector<uint8_t> bytes;
};

// What a slot is doing, one named state kept in the slot and changed only by the transitions in
// slot_phases.hpp. A client goes from claimed (its "connect" with a valid challenge, as it is
// taken) to the lobby (the "connect" accepted), and from there to the player or a joining
// spectator, which spectates from its "begin"; reconnecting is a client told to come back, whose
// next connectionless datagram starts a fresh connection as what it was told to come back for. A
// following spectator waits between two levels of the player's game on its connection, and joins
// the next level from the delayed view. Resetting the slot frees it.
enum class slot_phase {
    free,
    claimed,
    lobby,
    player,
    joining,
    spectating,
    following,
    reconnecting
};

struct client_slot {
    // What the slot is doing. The fields below keep the data of its phases: the player's server,
    // the slot a spectator watches, its join and its wait between levels, and whether a "connect"
    // was ever accepted (a claim told to reconnect comes back as a claim).
    slot_phase phase = slot_phase::free;
    int32_t idle_mark = 0;
    int32_t packets_in = 0;
    // The client's address, the sender of its datagrams: address 0 while the slot is free, and a
    // port of 0 only for a claim by a sender that gave none, which occupies nothing.
    net_address client;
    // The game server of the player; address 0 for every other slot.
    net_address server;
    int32_t challenge = 0;
    uint16_t qport = 0;
    // The two header words of the latest packet from the client, as they came: a player's pass on
    // to its game server unchanged.
    int32_t cl_seq = 0;
    int32_t cl_ack = 0;
    // The server's reliable blocks in the player's stream, counted as the server's channel counts
    // them: the parity of the latest block it started, and the parity the player acknowledges in
    // its newest packet (sequence `player_newest`). A reliable datagram from the server while the
    // two differ carries the block in flight again, which the player did not get.
    uint32_t server_block_parity = 0;
    uint32_t player_block_parity = 0;
    uint32_t player_newest = 0;
    // The newest sequenced datagram from the server relayed to the player: its sequence number
    // and its word 2 as it came. The proxy's goodbye at shutdown is numbered after them.
    uint32_t server_newest = 0;
    uint32_t server_acknowledge = 0;
    // When the player's server was last heard from, and its datagrams counted, with their count
    // at the previous idle check: a server silent for a whole period sends its spectators back to
    // the lobby.
    int64_t server_heard_ms = 0;
    int32_t server_datagrams_in = 0;
    int32_t server_datagrams_mark = 0;
    // A spectator was last told that its player's server is silent at this time (0: never).
    int64_t silence_told_ms = 0;
    // The server's datagram that started its latest block, as it came.
    std::vector<uint8_t> server_block_datagram;
    // The proxy's own connection with a lobby or spectator client.
    channel_state chan;
    int32_t watch_slot = 0;  // 1 or more: a spectator of that slot
    // Messages queued for the client: a lobby or spectator client gets them in the channel's
    // reliable blocks, the player behind the packets relayed from its server.
    memory_stream reliable_buf;
    bool menu_open = false;
    uint8_t menu_cursor = 0;
    // The admin chose Custom: its next chat line is the Host:Port of its game server.
    bool awaiting_host = false;
    // A spectator's next "begin" joins it to the watched game.
    bool join_pending = false;
    // The slot a lobby client's Spectate chose: it watches that game once it is back from its
    // reconnect (0: none).
    int32_t pending_watch = 0;
    // The spectator's "begin" was taken: it is in the watched game.
    bool joined = false;
    // A spectator between two levels of the player's game: told that the level changes, then
    // with its "new" waiting until the delayed view holds the next level.
    level_wait awaiting = level_wait::none;
    // A "new" of this connection has been answered with a level of the watched game.
    bool level_given = false;
    // The count of the watched view's config string changes when this client's join read them:
    // what changed later still has to reach it, on its reliable channel.
    uint32_t configstrings_given = 0;
    // The slot's own level data: the protocol of its connect and the level key of its join.
    level_header server_data;
    std::string name;
    std::string userinfo;
    // The low byte of the fov the client's userinfo asks for (1 when it names none).
    int32_t fov = 0;
    client_move_type client_move;
    int32_t lobby_frame = 0;
    // The frames a spectator was sent on its level, the last 16 by number: its next frame is a
    // delta of the one of them its moves name, or a complete one.
    std::array<held_frame, view_frame_backup> held{};
    // How far the delay ring has filled: the datagrams stored since it started over, up to the
    // delay, and one more than the delay once datagrams leave it (in seconds mode, from the first
    // that left).
    int32_t ring_count = 0;
    // The delay ring, oldest first: each entry holds its datagram's bytes in an allocation of
    // their own size, freed when the datagram leaves. `ring_bytes` is what the entries hold.
    std::deque<ring_entry> ring;
    size_t ring_bytes = 0;
    // The player has left while its ring still held the last of its game: the ring plays out to
    // its spectators (and the demo) at the pace the datagrams came, `play_out_shift_ms` after
    // they came, and takes nothing more; then they go back to the lobby.
    bool playing_out = false;
    int64_t play_out_shift_ms = 0;
    // In seconds mode, the countdown's seconds last shown in the menu (-1: none yet).
    int32_t countdown_shown = -1;
    // The player's game as its spectators see it, fed by the datagrams that leave the ring; held
    // only while the slot is connected upstream.
    std::unique_ptr<game_view> view;
    // Server Data messages in the player's own stream since it connected upstream.
    int32_t levels_seen = 0;
    int32_t menu_page = 0;
    // Every datagram from the client, connectionless ones included, and its value at the previous
    // idle check: a slot whose client falls silent is freed by them.
    int32_t contacts_in = 0;
    int32_t contacts_mark = 0;
    // The slot's outgoing sequence and the client's acknowledge at the previous idle check: a
    // spectator sent datagrams that acknowledges none of them in a whole period is freed.
    uint32_t sent_mark = 0;
    uint32_t acknowledged_mark = 0;
    // Whether those two were taken on the client's current connection: a connection that began
    // after the previous idle check has had no whole period yet.
    bool marks_on_connection = false;
    // Whether a "connect" of its client has been accepted.
    bool connect_accepted = false;
    // The player's handshake with its game server is under way (from the choice of its server,
    // a restart of it or the player's "disconnect", to the player's first sequenced packet): only
    // then do the server's connectionless answers other than client_connect enter the delay ring.
    bool upstream_handshake = false;
    // The client has given the right admin password in the menu: it is not refused again for
    // tries spent.
    bool admin_proven = false;
    // The client has said "disconnect" (a real client says it three times): logged once.
    bool disconnect_logged = false;
    // When a spectator's first "begin" on this connection was taken (0: not watching yet); a
    // spectator that follows the player to its next level keeps it.
    int64_t watching_since_ms = 0;
    // The player's datagrams from its game server since the slot was last freed.
    traffic_count from_server;
    // The client's recent lobby chat, against its flood limit.
    chat_limit chat;
    // Fresh starts given because what the client must get did not fit what may wait for it.
    int32_t fresh_starts = 0;
};

// The phases of a spectator on its own connection: joining, in the game, or between two levels.
inline bool watches(slot_phase p) {
    return p == slot_phase::joining || p == slot_phase::spectating || p == slot_phase::following;
}

// Role tests. A slot's phase says what it is; a client told to reconnect is what it comes back as:
// the player when it is bound to a game server, a spectator when it watches a game.
inline bool is_free(const client_slot& c) {
    return c.client == net_address{};
}
inline bool is_occupied(const client_slot& c) {
    return c.client.port > 0;
}
inline bool is_player(const client_slot& c) {
    return c.phase == slot_phase::player ||
           (c.phase == slot_phase::reconnecting && c.server.port > 0);
}
inline bool is_spectator(const client_slot& c) {
    return watches(c.phase) || (c.phase == slot_phase::reconnecting && c.watch_slot >= 1);
}
inline bool is_lobby_client(const client_slot& c) {
    return is_occupied(c) && !is_player(c) && !is_spectator(c);
}

// The player's count of its server's reliable blocks starts over, as with a fresh channel.
inline void forget_server_blocks(client_slot& c) {
    c.server_block_parity = c.player_block_parity = c.player_newest = 0;
    c.server_newest = c.server_acknowledge = 0;
    c.server_block_datagram.clear();
}

// Whether the proxy itself is the client's game server: its packets go through the slot's own
// channel. The player's words are its game server's business once its client has left the lobby:
// until its fresh handshake, the client is still on its lobby connection, which brings it the
// "reconnect" (sent again until it arrives).
inline bool has_own_channel(const client_slot& c) {
    return !is_player(c) || c.phase == slot_phase::reconnecting;
}

// A spectator of slot `player`'s game, at any step of its watching.
inline bool spectates(const client_slot& c, int player) {
    return is_spectator(c) && c.watch_slot == player;
}
// A spectator whose "begin" was taken and that is not between two levels: it is in the game.
inline bool in_watched_game(const client_slot& c) {
    return c.phase == slot_phase::spectating && c.joined && c.awaiting == level_wait::none;
}
// A lobby client whose Spectate was taken (of slot `player`): it comes back as that spectator.
inline bool on_way_to_watch(const client_slot& c) {
    return c.pending_watch >= 1;
}
inline bool chose_to_watch(const client_slot& c, int player) {
    return on_way_to_watch(c) && c.pending_watch == player;
}
// The admin's Custom entry waits for the Host:Port it types.
inline bool awaits_host(const client_slot& c) {
    return c.awaiting_host;
}
// The player, bound to the game server at `server`.
inline bool plays_on(const client_slot& c, const net_address& server) {
    return is_player(c) && c.server == server;
}
// A following spectator between two levels of the player's game; told that the level changes
// (its join requests of the old level go unanswered), or with its "new" waiting until the
// delayed view holds the next level.
inline bool between_levels(const client_slot& c) {
    return c.phase == slot_phase::following;
}
inline bool told_of_next_level(const client_slot& c) {
    return between_levels(c) && c.awaiting == level_wait::told;
}
inline bool waits_for_next_level(const client_slot& c) {
    return is_spectator(c) && c.awaiting == level_wait::asked;
}
// A spectator whose next "begin" joins it to the watched game again.
inline bool rejoins_at_next_begin(const client_slot& c) {
    return c.join_pending;
}
// A client told to come back: its next connectionless datagram starts a fresh connection.
inline bool is_reconnecting(const client_slot& c) {
    return c.phase == slot_phase::reconnecting;
}
// The player's delay ring holds the whole delay of `delay`: its datagrams leave it.
inline bool ring_full(const client_slot& c, int delay) {
    return c.ring_count > delay;
}

}  // namespace varrow
