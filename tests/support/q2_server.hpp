// A scripted protocol-34 game server on loopback for end-to-end tests: the handshake, the join
// with config strings and baselines in batches, ten frames a second with moving entities, sounds,
// temp entities and prints, and a map change on request. It runs in a thread of its own, records
// every datagram it sends and receives, and stops by itself after its lifetime.
#pragma once

#include <array>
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
};

// The stats every PlayerInfo of a frame carries the values of: 0, 2, 6 and 11 never change, 1
// (health) and 3 (ammunition) change with the frame; the rest stay 0 and are never sent.
std::array<int16_t, 32> stats_for_frame(int32_t frame);
inline constexpr uint32_t sent_stats =
    (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6) | (1u << 11);

class q2_server {
  public:
    explicit q2_server(server_options options = {});
    ~q2_server();
    q2_server(const q2_server&) = delete;
    q2_server& operator=(const q2_server&) = delete;

    int port() const { return port_; }

    // Control; safe to call while the server runs.
    void hold_frames(bool held);
    // "changing" now; once the client has it, another level and "reconnect".
    void change_map(std::string level_name, std::string map_file);
    void stop();

    // Observation: copies, safe to take while the server runs.
    std::vector<std::vector<uint8_t>> sent() const;
    std::vector<std::vector<uint8_t>> received() const;
    std::vector<std::string> commands() const;  // the client's string commands, NUL removed
    size_t sent_count() const;
    int32_t last_frame() const;  // 0 before the first frame
    bool in_game() const;        // the client has sent "begin" for the current level
    int32_t level_key() const;
    std::string level_name() const;
    std::map<int, std::string> configstrings() const;
    std::map<int, std::vector<uint8_t>> baseline_messages() const;  // by entity number
    // The datagram that carried a frame, by frame number.
    std::optional<std::vector<uint8_t>> frame_datagram(int32_t frame) const;

    // Waits (polling) until `done` holds or the time is up; whether it held.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = 5s) const;

  private:
    void run();
    void handle(const received_datagram& d);
    void handle_connectionless(const std::string& text, const received_datagram& d);
    void handle_sequenced(const std::vector<uint8_t>& d);
    void handle_command(const std::string& text);
    std::vector<uint8_t> server_data_answer() const;
    std::vector<uint8_t> configstrings_answer(int index) const;
    std::vector<uint8_t> baselines_answer(int index) const;
    std::vector<uint8_t> begin_answer() const;
    void take_ack(uint32_t ack_word);
    void transmit(const std::vector<uint8_t>& unreliable = {});
    void send_raw(const std::vector<uint8_t>& datagram);
    void reply_connectionless(const std::string& text, int to_port);
    void send_frame();
    void new_level();
    void queue_reliable(const std::vector<uint8_t>& message);
    void advance_map_change();

    server_options options_;
    udp_peer socket_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;

    // Everything below is guarded by mutex_.
    bool frames_held_ = false;
    std::vector<std::vector<uint8_t>> sent_;
    std::vector<std::vector<uint8_t>> received_;
    std::vector<std::string> commands_;
    std::map<int32_t, size_t> frame_index_;  // frame number -> index into sent_

    int32_t challenge_ = 0;
    int client_port_ = 0;  // 0: no client connected
    std::string client_name_;
    bool in_game_ = false;
    int32_t client_last_frame_ = 0;  // the frame the client's latest move acknowledges

    // Packet state toward the one client.
    uint32_t outgoing_sequence_ = 1;
    uint32_t incoming_sequence_ = 0;
    uint32_t incoming_acknowledged_ = 0;
    uint32_t incoming_reliable_acknowledged_ = 0;
    uint32_t incoming_reliable_sequence_ = 0;
    uint32_t reliable_sequence_ = 0;
    uint32_t last_reliable_sequence_ = 0;
    std::vector<uint8_t> message_;
    std::vector<uint8_t> reliable_;

    // The level.
    int32_t level_key_ = 0;
    std::map<int, std::string> configstrings_;
    std::map<int, std::vector<uint8_t>> baselines_;
    int32_t frame_ = 1000;
    int32_t level_first_frame_ = 0;
    int map_change_stage_ = 0;  // 1: "changing" on its way; 0: none
    std::string next_level_name_;
    std::string next_map_file_;
    uint32_t random_state_ = 0;
};

}  // namespace varrow::test
