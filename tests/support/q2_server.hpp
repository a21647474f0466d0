// A scripted protocol-34 game server on loopback for end-to-end tests: the game core (handshake,
// join, world and delta frames) behind a UDP socket, ten frames a second in a thread of its own.
// It records every datagram it sends and receives, and stops by itself after its lifetime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/game_core.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {

using namespace std::chrono_literals;

struct server_options {
    std::string level_name = "Scripted Arena";
    std::string map_file = "maps/e2e_arena.bsp";
    std::string game_dir;      // empty, as a server of the original game sends it
    bool frames_held = false;  // no frames until hold_frames(false)
    std::chrono::milliseconds frame_interval = 100ms;
    std::chrono::seconds lifetime = 120s;
    uint32_t seed = 34;
    int moving_entities = 4;
    bool big_world = false;  // see game_options
};

class q2_server {
  public:
    explicit q2_server(server_options options = {});
    ~q2_server();
    q2_server(const q2_server&) = delete;
    q2_server& operator=(const q2_server&) = delete;

    int port() const { return port_; }

    // Control; safe to call while the server runs.
    // While held, the server sends nothing of its own: no frames, no keep-alives.
    void hold_frames(bool held);
    // "changing" with the next frame, then another level and "reconnect".
    void change_map(std::string level_name, std::string map_file);
    // The Reconnect message now; the client comes back with a fresh handshake.
    void restart();
    // A config string changes during the game, told on the reliable channel.
    void set_configstring(int index, std::string text);
    void stop();

    // Observation: copies, safe to take while the server runs.
    std::vector<std::vector<uint8_t>> sent() const;
    std::vector<std::vector<uint8_t>> received() const;
    std::vector<std::string> commands() const;  // the client's string commands, NUL removed
    size_t sent_count() const;
    int32_t last_frame() const;  // the latest frame sent, 0 before the first
    bool in_game() const;        // the client has sent "begin" for the current level
    int32_t level_key() const;
    std::string level_name() const;
    std::map<int, std::string> configstrings() const;
    std::map<int, std::vector<uint8_t>> baseline_messages() const;  // by entity number
    // The datagram that carried a frame, by frame number.
    std::optional<std::vector<uint8_t>> frame_datagram(int32_t frame) const;
    // The world as a frame showed it, and the frame it was a delta of (-1: complete).
    std::optional<game_frame> frame_state(int32_t frame) const;
    std::optional<int32_t> delta_of(int32_t frame) const;

    // Waits (polling) until `done` holds or the time is up; whether it held.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = 5s) const;

  private:
    void run();
    void handle(const received_datagram& d);
    void send_to_client(const std::vector<bytes>& datagrams);

    udp_peer socket_;
    int port_ = 0;
    std::chrono::milliseconds frame_interval_;
    std::chrono::seconds lifetime_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;

    // Everything below is guarded by mutex_.
    game_core core_;
    bool frames_held_ = false;
    int client_port_ = 0;  // 0: no client connected
    std::vector<std::vector<uint8_t>> sent_;
    std::vector<std::vector<uint8_t>> received_;
};

}  // namespace varrow::test
