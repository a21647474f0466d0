// The stock client's handling of server messages and frames: config strings, baselines, and each
// frame rebuilt from the baselines or from the stored frame its delta names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/server_message_reader.hpp"

namespace varrow::test {

struct client_frame {
    int32_t number = 0, delta = -1;
    bool valid = false;
    // The client's count of entities parsed before this frame: a delta from a frame more than
    // 896 entities back is refused ("Delta parse_entities too old").
    int64_t parse_start = 0;
    player_view player;
    std::map<int, entity_state> entities;
    // The origin each entity had in the base frame, for those the base held: an entity's
    // old_origin when its delta names none.
    std::map<int, std::array<int16_t, 3>> base_origins;
};

// The level as Server Data announced it; texts without their NUL.
struct server_info {
    int32_t protocol = 0, level_key = 0;
    int is_demo = 0;
    std::string game_dir;
    int playernum = 0;
    std::string map_name;
};

// A frame without delta is built from the baselines and its own Packet Entities list alone, with
// the player state zeroed; a frame with delta D from the stored frame D, whose entities not in
// the list carry over. A delta from a frame never received, overwritten among the last 16 ("Delta
// frame too old"), itself invalid, or with more than 896 entities parsed since its own start
// ("Delta parse_entities too old") gives an invalid frame, and the client's moves name -1 while
// its latest frame is invalid.
class client_frames {
  public:
    // The server messages of one accepted datagram (behind the 8-byte header).
    void take(std::span<const uint8_t> messages);
    // What a stock client names in its next move: the latest frame when valid, else -1.
    int32_t move_last_frame() const;
    // Null before the first Frame.
    const client_frame* latest() const;
    // Among the last 16, by number.
    const client_frame* stored(int32_t number) const;
    // Every frame taken since the last Server Data, as it was rebuilt.
    const std::map<int32_t, client_frame>& history() const { return history_; }
    // Lets go of the history below frame `number`, for a client that runs long.
    void forget_history_before(int32_t number) {
        history_.erase(history_.begin(), history_.lower_bound(number));
    }
    const std::map<int, std::string>& configstrings() const { return configstrings_; }
    const std::map<int, entity_state>& baselines() const { return baselines_; }
    const server_info& server() const { return server_; }
    int server_data_count() const { return server_data_count_; }
    // Everything seen, NUL removed.
    const std::vector<std::string>& stufftexts() const { return stufftexts_; }
    const std::vector<std::string>& prints() const { return prints_; }
    const std::vector<std::string>& centerprints() const { return centerprints_; }
    // The messages of the datagram taken last, as read.
    const std::vector<server_message>& last_messages() const { return last_; }
    int invalid_frames() const { return invalid_frames_; }
    // A message cut short, a type a stock client refuses, a number out of range, or frame data
    // out of place.
    bool malformed() const { return !malformed_why_.empty(); }
    const std::string& malformed_why() const { return malformed_why_; }
    int reconnects() const { return reconnects_; }
    int disconnects() const { return disconnects_; }

  private:
    void take_message(const server_message& m);
    void begin_frame(const server_message& m);
    void take_player(const server_message& m);
    void take_entities(const server_message& m);
    void mark_malformed(std::string why);

    enum class frame_part { none, player, entities };

    std::array<std::optional<client_frame>, 16> ring_;
    std::map<int32_t, client_frame> history_;
    std::optional<int32_t> latest_;
    client_frame building_;
    const client_frame* building_from_ = nullptr;
    frame_part expecting_ = frame_part::none;

    std::map<int, std::string> configstrings_;
    std::map<int, entity_state> baselines_;
    server_info server_;
    int server_data_count_ = 0;
    std::vector<std::string> stufftexts_, prints_, centerprints_;
    std::vector<server_message> last_;
    int invalid_frames_ = 0;
    int64_t parse_entities_ = 0;
    std::string malformed_why_;
    int reconnects_ = 0;
    int disconnects_ = 0;
};

// Field by field, for test failure messages: empty when equal, else what differs. The frame
// numbers and validity are compared; the delta is not, since two streams reach the same frame by
// different deltas. With `spectator`, `got` is a spectator's frame of the player's `want`: its fov
// is its own, and its movement type and flags are those a spectator's stream gives the player's
// (see client_camera.hpp), and an entity of its base may keep the base's origin as its
// old_origin, as a game server's delta leaves it (the client draws from it only for an entity its
// previous frame did not hold).
std::string compare_frames(const client_frame& want, const client_frame& got, bool spectator);
// The entities alone, for two clients that each have a view of their own.
std::string compare_frame_entities(const client_frame& want, const client_frame& got);

}  // namespace varrow::test
