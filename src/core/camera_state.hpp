// `camera_state`, one of the proxy's own clients on a game server: a camera whose game goes into a
// slot of its own, as the player's does, so that spectators can watch it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/channel_state.hpp"
#include "core/endpoint.hpp"
#include "core/game_view.hpp"

namespace varrow {

inline constexpr int max_cameras = 8;

// Where a camera stands: waiting for its next try, asking for a challenge, asking to connect,
// joining a level (from "new" to "begin"), or in the game.
enum class camera_phase { waiting, challenging, connecting, joining, in_game };

struct camera_state {
    int number = 0;  // 1..8, as the start-up report and the event log name it
    int slot = 0;    // the slot in the table that holds its game
    endpoint* socket = nullptr;
    net_address server;
    uint16_t qport = 0;
    camera_phase phase = camera_phase::waiting;
    int32_t challenge = 0;
    // Waiting: when the next try starts. Asking: when the request goes again.
    int64_t next_try_ms = 0;
    int requests_sent = 0;
    // The pause before the next try after a fault; it doubles with each fault up to its limit and
    // starts over once the camera is in the game.
    int64_t pause_ms = 0;
    int64_t heard_ms = 0;  // the latest datagram from the server
    // Why the camera is not in the game, in the server's words where it gave any; empty while it
    // is. `logged_fault` is the last one the event log said, so that a repeat is not said again.
    std::string fault;
    std::string logged_fault;
    channel_state chan;
    std::vector<uint8_t> queued;  // string commands for the next reliable block
    // The game as the camera has it now (not delayed): its frames name the latest frame in each
    // move, and its config strings and player state say whom it chases.
    std::unique_ptr<game_view> live;
    int32_t last_frame = -1;
    int32_t player_number = -1;  // its own, from Server Data
    // Whom it chases (a player number, -1 for nobody) and whom it was given.
    int chased = -1;
    int target = -1;
    int64_t next_chase_ms = 0;
    int cycle_steps = 0;  // "invnext"s since it last chased its target
    // Players the cycle never reached (other spectators), with their config string then.
    std::vector<std::pair<int, std::string>> not_chased;
    bool press_attack = false;
    uint8_t last_buttons = 0;
    int64_t next_move_ms = 0;
};

}  // namespace varrow
