// The receiving side of a load measurement: the sockets of the player and every spectator read
// with epoll and recvmmsg by a few threads, each datagram counted, its sequence word checked for
// gaps and its stamp turned into latencies.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "load_game_server.hpp"

namespace varrow::load {

// One receiving socket and what its datagrams are compared with.
struct receiver_socket {
    int fd = -1;
    bool byte_exact = false;    // its copy of each packet must equal what the server sent
    size_t release_offset = 0;  // how many packets later the proxy releases a packet to it
    // Whether the stream is followed as a stock client takes it, for the client's moves, and the
    // state its channel and frames had when the receivers started.
    bool follow = false;
    uint32_t sequence = 0;
    uint32_t reliable_parity = 0;
    int32_t frame = 0;  // its latest frame; 0 for none
    bool frame_valid = false;
    // The frames it keeps to delta from (number, whole), the latest among them.
    std::vector<std::pair<int32_t, bool>> kept_frames;
};

// The stream as a stock client would have taken it: what its next datagram acknowledges and the
// last frame its next move names.
struct followed_stream {
    uint32_t sequence = 0;         // the newest sequenced datagram taken
    uint32_t reliable_parity = 0;  // of the reliable blocks taken
    uint32_t acknowledge = 0;      // that datagram's acknowledge word
    int32_t move_frame = -1;       // the latest frame when valid, else -1
};

// What one client received during a measurement.
struct client_tally {
    uint64_t datagrams = 0;  // everything that came
    uint64_t stamped = 0;    // with a stamp (the server's stream, in any phase)
    uint64_t measured = 0;   // packets of the measured burst, each counted once
    uint64_t duplicates = 0;
    uint64_t sequence_gaps = 0;  // sequence words skipped
    uint64_t out_of_order = 0;
    uint64_t exact = 0;  // byte-exact copies, where that is asked for
    uint64_t not_exact = 0;
    uint64_t bad_stamps = 0;  // a stamp whose time is not the one the server sent
    bool have_sequence = false;
    uint32_t last_sequence = 0;
    std::vector<int64_t> latency_ns;  // receive minus send of the same packet
    std::vector<int64_t> added_ns;    // receive minus send of the packet that released it
    std::vector<uint8_t> seen;        // by index in the burst
};

class receiver_pool {
  public:
    receiver_pool(std::vector<receiver_socket> sockets, const burst& b, int threads);
    ~receiver_pool();
    receiver_pool(const receiver_pool&) = delete;
    receiver_pool& operator=(const receiver_pool&) = delete;

    // False when the threads could not be set up (epoll); nothing is received then.
    bool start();
    void stop();

    // Datagrams received so far by all threads.
    uint64_t received() const;
    // Whether every datagram came with a kernel receive time.
    bool kernel_times() const { return user_times_ == 0; }
    const std::vector<client_tally>& tallies() const { return tallies_; }
    // For a followed client, its stream as read so far.
    std::optional<followed_stream> followed(size_t client) const;

  private:
    // A followed client's channel words and the validity of its last 16 frames, as its stock
    // client's channel and frame handling would hold them.
    struct follow_state {
        mutable std::mutex mutex;
        followed_stream stream;
        std::array<int32_t, 16> numbers{};
        std::array<bool, 16> valid{};
    };

    void run(int poll_fd);
    void follow(size_t client, const uint8_t* data, size_t size);
    void take(size_t client, const uint8_t* data, size_t size, int64_t received_ns);
    void take_stamp(size_t client, const uint8_t* data, size_t size, int64_t received_ns,
                    uint32_t sequence, int64_t sent_ns);
    bool same_as_sent(const uint8_t* data, size_t size, size_t index) const;

    std::vector<receiver_socket> sockets_;
    const burst& burst_;
    int thread_count_;
    std::vector<client_tally> tallies_;
    std::vector<std::unique_ptr<follow_state>> follows_;  // null where not followed
    std::vector<std::thread> threads_;
    std::vector<int> poll_fds_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> user_times_{0};
};

}  // namespace varrow::load
