// A lossy link on loopback for the real-program tests: a small UDP relay between a client and the
// proxy that drops datagrams each way, drawn from a seed, on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "support/udp_peer.hpp"

namespace varrow::test {

struct loss_counts {
    int up_passed = 0, up_lost = 0;      // client to proxy
    int down_passed = 0, down_lost = 0;  // proxy to client
};

class loss_relay {
  public:
    // Listens on a free loopback port and forwards to 127.0.0.1:`target_port`, losing `loss` of
    // the datagrams each way (the way back from a seed of its own). Serves the first client that
    // sends to it; it stops by itself after `lifetime`.
    loss_relay(int target_port, double loss, uint64_t seed,
               std::chrono::seconds lifetime = std::chrono::seconds(180));
    ~loss_relay();
    loss_relay(const loss_relay&) = delete;
    loss_relay& operator=(const loss_relay&) = delete;

    // Where the client sends.
    int port() const { return front_.port(); }
    // What crossed so far.
    loss_counts counts() const;

  private:
    void run(double loss, uint64_t seed, std::chrono::seconds lifetime);

    int target_port_;
    udp_peer front_;  // the client's side
    udp_peer back_;   // the proxy's side
    std::atomic<bool> stop_{false};
    std::atomic<int> up_passed_{0}, up_lost_{0}, down_passed_{0}, down_lost_{0};
    std::thread thread_;
};

}  // namespace varrow::test
