// The socket-free core of a scripted protocol-34 dedicated server for one client at a time: its
// channel, the join, a small world and frames written as deltas the way a stock server writes
// them; the caller feeds it datagrams and calls one server frame every 100 ms.
//
// Nothing in here reads a clock, opens a socket or starts a thread: `receive` takes one client
// datagram and returns what goes back at once, `run_frame` is one server frame. The join is
// answered at once (a stock server answers at its next frame, which only makes tests slower);
// everything in the game goes out with the frames.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/bytes.hpp"

namespace varrow::test {

// The scripted server numbers its frames from this one on; frames below are a lobby's own.
inline constexpr int32_t first_game_frame = 1001;

struct game_options {
    uint32_t seed = 34;
    std::string level_name = "Scripted Arena";
    std::string map_file = "maps/e2e_arena.bsp";
    std::string game_dir;  // empty, as a server of the original game sends it
    int moving_entities = 4;
    // A hundred pieces of debris that come into view a few a frame: every delta stays small, but
    // a complete frame of that world does not fit below 1 400 bytes. Once the debris is there, a
    // complete frame asked for is left out of its datagram, as a stock server drops a frame that
    // overflows, so a client that lost its frames gets none again.
    bool big_world = false;
    // The deathmatch game as the stock game has it toward spectators: this many players in the
    // world (player n is entity n + 1, its "name\\skin" in config string 1312 + n), and the
    // client's own player number. A client whose userinfo asks to be a spectator chases a player
    // after a move with the attack button, cycles with "invnext"/"invprev" while chasing, and its
    // player state then sits behind the chased player with the frozen movement type, "no
    // prediction", status value 16 = 1312 + n and 17 = 1.
    int chase_players = 0;
    int player_number = 0;
    // The player turns and walks every frame, ducks now and then, and in every 60 frames dies,
    // lies gibbed and respawns: its movement type, flags, view angles and origin all change.
    bool lively_player = false;
    // More debris for the big world (a hundred by default), numbered from 400 on.
    int debris = 100;
    // A deathmatch crowd of this many entities (at most 150), numbered from 100 on, all with
    // baselines: each strides on a beat of its own, and all of them surge together for twenty
    // frames in every forty, so that the frames swing between a few hundred bytes and a thousand
    // or more, as a busy game's do.
    int crowd = 0;
    // The crowd turns a little every frame, and in a surge changes its skins and effects too:
    // frames of a few hundred bytes between the surges and up to about 1 300 in them.
    bool busy_crowd = false;
};

// The names of the spectator game's players, by player number.
std::string chase_player_name(int n);

// The stats of the player state in a frame: 0, 2, 6 and 11 never change, 1 (health) and 3
// (ammunition) change with the frame; the rest stay 0.
std::array<int16_t, 32> stats_for_frame(int32_t frame);
inline constexpr uint32_t sent_stats =
    (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6) | (1u << 11);

// One entity as the server holds it, in wire units (positions in eighths, angles in 1/256 turns).
struct game_entity {
    uint16_t number = 0;
    uint8_t modelindex = 0, modelindex2 = 0, modelindex3 = 0, modelindex4 = 0;
    uint16_t frame = 0;
    uint32_t skin = 0, effects = 0, renderfx = 0;
    std::array<int16_t, 3> origin{};
    std::array<uint8_t, 3> angles{};
    std::array<int16_t, 3> old_origin{};
    uint8_t sound = 0;
    uint8_t event = 0;  // lasts one frame; sent whenever it is not 0
    uint16_t solid = 0;
    bool operator==(const game_entity&) const = default;
};

// The player state in wire units.
struct game_player_state {
    uint8_t move_type = 0;
    std::array<int16_t, 3> origin{}, velocity{};
    uint8_t move_time = 0, move_flags = 0;
    int16_t gravity = 0;
    std::array<int16_t, 3> delta_angles{};
    std::array<int8_t, 3> view_offset{};
    std::array<int16_t, 3> view_angles{};
    std::array<int8_t, 3> kick_angles{};
    uint8_t gun_index = 0, gun_frame = 0;
    std::array<int8_t, 3> gun_offset{}, gun_angles{};
    std::array<uint8_t, 4> blend{};
    uint8_t fov = 0, render_flags = 0;
    std::array<int16_t, 32> stats{};
    bool operator==(const game_player_state&) const = default;
};

// What one frame showed the client: the player state and every entity in view, by number.
struct game_frame {
    int32_t number = 0;
    game_player_state player;
    std::vector<game_entity> entities;  // ascending numbers
};

// Entity and player-state bits.
inline constexpr uint32_t u_origin1 = 1u << 0, u_origin2 = 1u << 1, u_angle2 = 1u << 2,
                          u_angle3 = 1u << 3, u_frame8 = 1u << 4, u_event = 1u << 5,
                          u_remove = 1u << 6, u_more1 = 1u << 7, u_number16 = 1u << 8,
                          u_origin3 = 1u << 9, u_angle1 = 1u << 10, u_modelindex = 1u << 11,
                          u_renderfx8 = 1u << 12, u_effects8 = 1u << 14, u_more2 = 1u << 15,
                          u_skin8 = 1u << 16, u_frame16 = 1u << 17, u_renderfx16 = 1u << 18,
                          u_effects16 = 1u << 19, u_modelindex2 = 1u << 20,
                          u_modelindex3 = 1u << 21, u_modelindex4 = 1u << 22, u_more3 = 1u << 23,
                          u_old_origin = 1u << 24, u_skin16 = 1u << 25, u_sound = 1u << 26,
                          u_solid = 1u << 27;
inline constexpr uint16_t ps_move_type = 1 << 0, ps_origin = 1 << 1, ps_velocity = 1 << 2,
                          ps_move_time = 1 << 3, ps_move_flags = 1 << 4, ps_gravity = 1 << 5,
                          ps_delta_angles = 1 << 6, ps_view_offset = 1 << 7,
                          ps_view_angles = 1 << 8, ps_kick_angles = 1 << 9, ps_blend = 1 << 10,
                          ps_fov = 1 << 11, ps_gun_index = 1 << 12, ps_gun_frame = 1 << 13,
                          ps_render_flags = 1 << 14;

// One entity delta from `from` to `to` as a stock server writes it: a field goes when it differs
// (widths by value), the event whenever it is set, old_origin when `new_entity`; nothing at all
// when no bit is set and `force` is off. Numbers from 256 on always set their number bit, so such
// an entity goes in every frame.
void put_entity_delta(bytes& out, const game_entity& from, const game_entity& to, bool force,
                      bool new_entity);
// The remove bit for entity `number`.
void put_entity_remove(bytes& out, uint16_t number);
// One PlayerInfo body (without its type byte) from `from` to `to`: changed fields and stats, and
// the gun index always.
void put_player_delta(bytes& out, const game_player_state& from, const game_player_state& to);
// One Packet Entities body (without its type byte): `now` against `old`, or every entity against
// its baseline when there is no old frame. Entities up to `last_client` are players: they carry
// old_origin in every update.
void put_packet_entities(bytes& out, const std::vector<game_entity>* old,
                         const std::vector<game_entity>& now,
                         const std::map<int, game_entity>& baselines, int last_client);

// The server's end of the channel: sequence words with the reliable top bit, the acknowledge word
// (the last incoming sequence with the parity of the reliable blocks received in its top bit),
// one reliable block in flight, sent again once the client acknowledges a later packet without
// its parity.
class server_channel {
  public:
    void setup();
    // Takes the header of an incoming sequenced datagram; false for a stale or duplicated one.
    bool process(std::span<const uint8_t> datagram);
    // Queues reliable data behind whatever waits.
    void queue(std::span<const uint8_t> message);
    // The next datagram: the reliable block when it is due, then `unreliable` unless the whole
    // would reach 1 400 bytes (then the unreliable part is left out, as a stock server does).
    bytes transmit(std::span<const uint8_t> unreliable = {});
    bool unreliable_dumped() const { return dumped_; }
    // Whether a transmit now would carry reliable data.
    bool reliable_due() const;
    bool idle() const { return message_.empty() && reliable_.empty(); }
    uint32_t outgoing_sequence() const { return outgoing_sequence_; }
    // How many datagrams carried a block that had gone out before.
    int blocks_sent_again() const { return sent_again_; }

  private:
    uint32_t outgoing_sequence_ = 1;
    uint32_t incoming_sequence_ = 0;
    uint32_t incoming_acknowledged_ = 0;
    uint32_t incoming_reliable_acknowledged_ = 0;
    uint32_t incoming_reliable_sequence_ = 0;
    uint32_t reliable_sequence_ = 0;
    uint32_t last_reliable_sequence_ = 0;
    bytes message_;   // waiting for the next block
    bytes reliable_;  // the block in flight
    bool dumped_ = false;
    int sent_again_ = 0;
};

// What the scripted server's status answer names: its host name, and the ping of its player.
inline const std::string status_host_name = "Scripted Server";
inline constexpr int status_ping = 17;

class game_core {
  public:
    explicit game_core(game_options options = {});

    // One datagram from the client; the datagrams that go back at once.
    std::vector<bytes> receive(std::span<const uint8_t> datagram);
    // One 100 ms server frame: the frame datagram while the client is in the game, otherwise
    // whatever reliable traffic or keep-alive is due (possibly nothing).
    std::vector<bytes> run_frame();
    // "changing" goes out with the next server frame, the last of this level; then the new level
    // is up and "reconnect" follows as the next reliable block.
    void change_level(std::string level_name, std::string map_file);
    // A restart of the game: "Server restarted" and the Reconnect message, twice, unreliably;
    // the client is dropped and a new level waits for its fresh handshake.
    std::vector<bytes> restart();
    // A config string changes during the game (a player's skin, a model): the client is told on
    // the reliable channel, as a game server tells every client in the game.
    void set_configstring(int index, std::string text);
    // A line printed to the client (a frag, a chat line) at print level `level`, on the reliable
    // channel, as a game server prints.
    void print(int level, const std::string& text);
    // A command stuffed into the client's console (`text` as it goes, line feed included), on the
    // reliable channel, as a game mod or an admin's `stuffcmd` sends one.
    void stuff(const std::string& text);

    // Observation.
    int32_t frame_number() const { return frame_; }  // the latest frame built
    bool connected() const { return connected_; }
    bool in_game() const { return in_game_; }
    int32_t level_key() const { return level_key_; }
    const std::string& level_name() const { return configstrings_.at(0); }
    const std::map<int, std::string>& configstrings() const { return configstrings_; }
    int blocks_sent_again() const { return channel_.blocks_sent_again(); }
    const std::map<int, bytes>& baseline_messages() const { return baseline_messages_; }
    const std::map<int, game_entity>& baselines() const { return baselines_; }
    const std::vector<std::string>& commands() const { return commands_; }
    // The last frame the client's moves named (-1: none, or it asked for a complete frame).
    int32_t client_last_frame() const { return client_last_frame_; }
    // The datagram that carried a frame, by frame number; none for a frame left out.
    std::optional<bytes> frame_datagram(int32_t frame) const;
    // Every frame built, as the client should see it once it has the frame, by number.
    std::optional<game_frame> frame_state(int32_t frame) const;
    // The frame a sent frame was a delta of (-1: complete).
    std::optional<int32_t> delta_of(int32_t frame) const;
    int32_t last_sent_frame() const { return last_sent_frame_; }  // 0 before the first
    // The spectator game: whether the client connected as a spectator, whom it chases (-1:
    // nobody), and whether a player is in the game (one who leaves empties its config string).
    bool spectator() const { return spectator_; }
    int chased() const { return chased_; }
    void set_player_present(int n, bool present);
    bool player_present(int n) const;
    // The userinfo of the client's latest connect, as it came.
    const std::string& userinfo() const { return userinfo_; }

  private:
    void handle_connectionless(const std::string& text, std::vector<bytes>& out);
    std::string status_answer() const;
    void handle_sequenced(std::span<const uint8_t> datagram, std::vector<bytes>& out);
    void handle_command(const std::string& text);
    void new_level();
    void leave_game();
    std::vector<game_entity> world_at(int t) const;
    game_frame build_frame() const;
    bytes frame_message(const game_frame& now, const game_frame* old) const;
    bytes server_data_answer() const;
    bytes configstrings_answer(int index) const;
    bytes baselines_answer(int index) const;
    bytes begin_answer() const;
    uint32_t next_random();
    game_player_state player_state_now() const;
    void take_buttons(uint8_t newest);
    void chase_step(int step);

    game_options options_;
    uint32_t random_state_;
    server_channel channel_;
    int32_t challenge_ = 0;
    bool connected_ = false;
    bool in_game_ = false;
    std::string client_name_ = "player";
    int32_t client_last_frame_ = -1;
    int frames_since_send_ = 0;
    std::vector<std::string> commands_;
    bool spectator_ = false;
    int chased_ = -1;
    uint8_t newest_buttons_ = 0;
    std::vector<bool> present_;
    std::string userinfo_;

    int32_t level_key_ = 0;
    std::map<int, std::string> configstrings_;
    std::map<int, game_entity> baselines_;
    std::map<int, bytes> baseline_messages_;
    int32_t frame_ = first_game_frame - 1;
    int32_t level_start_ = first_game_frame - 1;  // the frame before the level's first
    bool changing_ = false;  // "changing" is queued; the next frame is the level's last
    std::string next_level_name_;
    std::string next_map_file_;

    std::array<game_frame, 16> stored_{};  // the last 16 frames sent, at number % 16
    std::map<int32_t, game_frame> history_;
    std::map<int32_t, bytes> frame_datagrams_;
    std::map<int32_t, int32_t> deltas_;
    int32_t last_sent_frame_ = 0;
};

}  // namespace varrow::test
