// An HTTP flood for the load tool: threads that open connection after connection to the proxy's
// pages on loopback, each asking for a page and reading the answer, until stopped; bounded by a
// count of requests and by the caller's stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace varrow::load {

class http_flood {
  public:
    // At most this many requests in all, whatever the time.
    static constexpr uint64_t max_requests = 5'000'000;

    // Starts `threads` threads against 127.0.0.1:`port`.
    http_flood(int port, int threads);
    ~http_flood();
    http_flood(const http_flood&) = delete;
    http_flood& operator=(const http_flood&) = delete;

    void stop();
    uint64_t requests() const { return requests_.load(); }  // sent whole
    uint64_t answered() const { return answered_.load(); }  // with a status line back
    uint64_t refused() const { return refused_.load(); }    // no connection, or closed unanswered

  private:
    void run(int index);

    int port_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> refused_{0};
    std::vector<std::thread> threads_;
};

}  // namespace varrow::load
