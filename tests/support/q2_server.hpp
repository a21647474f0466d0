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
#include <random>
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
    bool big_world = false;   // see game_options
    int crowd = 0;            // see game_options
    bool busy_crowd = false;  // see game_options
    // The spectator game (see game_options::chase_players): with players, the server takes
    // several clients at once, each by its own port and with a game of its own, refuses them as
    // the stock server does ("Server is full.", "Server spectator limit is full.", "Spectator
    // password required or incorrect."), and loses datagrams both ways at `loss` (seeded).
    int chase_players = 0;
    int max_clients = 8;
    int max_spectators = 4;
    std::string spectator_password;
    double loss = 0;
    uint32_t loss_seed = 20;
};

// One client of the spectator game, as the server sees it.
struct game_client {
    int port = 0;
    int player_number = 0;
    bool spectator = false;
    bool in_game = false;
    int chased = -1;
    std::string userinfo;
    std::vector<std::string> commands;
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
    bool connected() const;      // a client is connected (it has not said "disconnect")
    int32_t level_key() const;
    std::string level_name() const;
    std::map<int, std::string> configstrings() const;
    std::map<int, std::vector<uint8_t>> baseline_messages() const;  // by entity number
    // The datagram that carried a frame, by frame number.
    std::optional<std::vector<uint8_t>> frame_datagram(int32_t frame) const;
    // The world as a frame showed it, and the frame it was a delta of (-1: complete).
    std::optional<game_frame> frame_state(int32_t frame) const;
    std::optional<int32_t> delta_of(int32_t frame) const;

    // The spectator game: its clients, the datagrams that reached one (sent and not lost), a
    // frame as that client should see it, and players coming and going.
    std::vector<game_client> clients() const;
    std::vector<std::vector<uint8_t>> delivered_to(int client_port) const;
    std::optional<game_frame> client_frame_state(int client_port, int32_t frame) const;
    void set_player_present(int n, bool present);
    // Loses the next datagram, whichever way it goes.
    void lose_next_datagram();
    // Nothing goes out or comes in while held: a server that stopped answering.
    void go_silent(bool silent);

    // Waits (polling) until `done` holds or the time is up; whether it held.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = 5s) const;

  private:
    void run();
    void handle(const received_datagram& d);
    void send_to_client(const std::vector<bytes>& datagrams);
    // The spectator game's traffic.
    void handle_many(const received_datagram& d);
    void run_many_frames();
    void send_to(int port, const std::vector<bytes>& datagrams);
    bool lost();
    std::optional<std::string> refusal(const std::string& connect_text, int port) const;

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
    server_options options_;
    struct client_entry {
        game_core core;
        std::vector<std::vector<uint8_t>> delivered;
    };
    std::map<int, client_entry> many_;  // by client port
    std::mt19937 loss_rng_;
    bool lose_next_ = false;
    bool silent_ = false;
    std::vector<int> absent_;  // players who left
};

}  // namespace varrow::test
