// A lobby client that floods "say" during the load tool's measurement, to see what a chat flood
// costs the player and the spectators.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/q2_client.hpp"

namespace varrow::load {

// The flooder through the lobby up to its menu. Empty when it got there, else what went wrong.
std::string bring_flooder_in(test::q2_client& flooder);

// Sends `lines_per_second` "say" lines (fifty to a datagram) from the flooder in a thread of its
// own, for at most `seconds`, until stopped; it never reads what comes back.
class chat_flood {
  public:
    chat_flood(test::q2_client& flooder, int lines_per_second, int seconds);
    ~chat_flood();
    chat_flood(const chat_flood&) = delete;
    chat_flood& operator=(const chat_flood&) = delete;
    void stop();
    long lines_sent() const { return lines_; }

  private:
    void run(int lines_per_second, int seconds);

    test::q2_client& flooder_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> lines_{0};
    std::thread thread_;
};

}  // namespace varrow::load
