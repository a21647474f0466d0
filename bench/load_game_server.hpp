// The load tool's scripted game server on loopback: the handshake and join of one client, a
// slow stream of frames while the clients get ready, and the measured bursts of stamped frames
// at a fixed rate, all sent from one thread of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varrow::load {

// The slow stream of frames while the clients get ready: one every 20 ms.
inline constexpr int setup_frame_interval_ms = 20;

// One measured burst: the packets, prepared ahead with their sequence numbers, and the moment
// each one left. The first `measured` packets count; the trailing ones push every measured packet
// through the proxy's delay ring.
struct burst {
    uint32_t first_sequence = 0;
    size_t measured = 0;
    std::vector<std::vector<uint8_t>> packets;  // time digits of the stamp still zero
    size_t stamp_offset = 0;                    // the same in every packet
    size_t size = 0;                            // every packet has this many bytes
    int64_t interval_ns = 0;
    std::unique_ptr<std::atomic<int64_t>[]> sent_ns;  // wall clock at the send; 0 until then
    std::atomic<size_t> sent{0};
    std::atomic<size_t> send_errors{0};
    std::atomic<bool> done{false};
    int destination_port = 0;

    size_t count() const { return packets.size(); }
    // The stamp's distance from the end of a packet.
    size_t stamp_tail() const { return size - stamp_offset; }
};

// The largest number of entities (at most 45) that leaves room for the stamp in a packet of
// `size` bytes; -1 when even none does.
int entities_for_size(size_t size);

class load_game_server {
  public:
    load_game_server();
    ~load_game_server();
    load_game_server(const load_game_server&) = delete;
    load_game_server& operator=(const load_game_server&) = delete;

    // False when the socket could not be opened; `error()` says why.
    bool ready() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }

    // The client's "begin" has come, and how many frames went out since.
    bool in_game() const { return in_game_; }
    size_t frames_in_game() const { return frames_in_game_; }
    // Where the connected client sends from (the proxy's server-side port); 0 before "connect".
    int client_port() const { return client_port_; }

    // The slow stream of frames to the connected client while it is in the game.
    void stream_frames(bool on) { streaming_ = on; }

    // Takes the next `measured` + `trailing` sequence numbers for a burst of `size`-byte packets.
    std::shared_ptr<burst> plan_burst(size_t measured, size_t trailing, size_t size,
                                      int64_t interval_ns);
    // Hands the burst to the server's thread, which sends it to 127.0.0.1:`port` (0: to the
    // connected client); `done` is set once it has gone out.
    void start_burst(const std::shared_ptr<burst>& b, int port);

    void stop();

  private:
    void run();
    void drain_incoming();
    void handle(const uint8_t* data, size_t size, int from_port);
    void handle_connectionless(const std::string& text, int from_port);
    void handle_sequenced(const uint8_t* data, size_t size);
    void handle_command(const std::string& command);
    void transmit(const std::vector<uint8_t>& messages);
    void reply(const std::string& text, int port);
    void send_setup_frame();
    void send_burst(burst& b);
    uint32_t ack_word() const;
    int32_t delta_base() const;

    int fd_ = -1;
    int port_ = 0;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> streaming_{true};
    std::atomic<bool> in_game_{false};
    std::atomic<size_t> frames_in_game_{0};
    std::atomic<int> client_port_{0};

    std::mutex mutex_;  // the packet state below, and the burst hand-over
    std::shared_ptr<burst> pending_;
    int32_t challenge_ = 0;
    int32_t level_key_ = 0;
    uint32_t outgoing_sequence_ = 1;
    uint32_t incoming_sequence_ = 0;
    uint32_t incoming_reliable_sequence_ = 0;
    int32_t client_last_frame_ = -1;          // what the client's latest move named
    std::array<uint32_t, 16> sent_frames_{};  // the numbers of the last 16 frames sent
};

}  // namespace varrow::load
