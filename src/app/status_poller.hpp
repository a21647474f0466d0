// Asks the game server of each watched game for its status, at most once every 5 seconds, from a
// UDP socket of its own (so that no answer mixes with the player's stream), and keeps the answers
// on the status board that the pages read.
#pragma once

#include <cstdint>

#include "app/event_loop.hpp"
#include "app/udp_endpoint.hpp"
#include "core/proxy.hpp"
#include "http/status_board.hpp"

namespace varrow {

inline constexpr int64_t status_interval_ms = 5000;

class status_poller {
  public:
    // Opens the socket on a port the system chooses and a timer of one second; throws
    // proxy_error when the system refuses either.
    status_poller(const Proxy& px, status_board& board);

    // The socket and the timer, for the event loop.
    loop_source answers();
    loop_source ticks();

    // Sends the requests that are due at `now_ms` and forgets servers no game uses any more.
    void ask(int64_t now_ms);
    // Takes the waiting answers.
    void take_answers(int64_t now_ms);

  private:
    const Proxy& px_;
    status_board& board_;
    udp_endpoint socket_;
    owned_fd timer_;
    memory_stream datagram_;
};

}  // namespace varrow
