// The proxy's single-threaded event loop: datagrams on the two endpoints and the cameras'
// sockets, the idle timer's and the cameras' ticks, the stop signals and any further sources (the
// HTTP pages), handled one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/idle_check.hpp"
#include "app/udp_endpoint.hpp"
#include "core/proxy.hpp"

struct epoll_event;

namespace varrow {

// Blocks SIGINT, SIGTERM and SIGHUP, so that they wait for the event loop instead of ending the
// process. Call it before start-up: a stop requested during start-up then ends the loop at its
// first turn.
void block_stop_signals();

// A descriptor that closes itself.
class owned_fd {
  public:
    owned_fd() = default;
    explicit owned_fd(int fd) : fd_(fd) {}
    ~owned_fd();
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    // Takes over `fd`, closing the descriptor held before.
    void reset(int fd);
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// What the loop calls for each event; the proxy's own handlers unless a test puts others in.
struct event_handlers {
    using datagram_handler =
        std::function<void(Proxy&, std::span<const uint8_t> datagram, net_address from)>;
    datagram_handler server_datagram;       // receive_server_datagram
    datagram_handler client_datagram;       // receive_client_datagram
    std::function<void(Proxy&)> idle_tick;  // free_silent_slots
    std::function<void(Proxy&)> stopping;   // say_goodbye, before the loop ends
    // A datagram on camera k's socket (k from 1), and the cameras' 100 ms clock.
    std::function<void(Proxy&, int, std::span<const uint8_t> datagram, net_address from)>
        camera_datagram;
    std::function<void(Proxy&)> camera_tick;
    // Feeds what is due to leave the rings; when the next is due (ms), 0 for never.
    std::function<int64_t(Proxy&)> release_due;     // release_due_datagrams
    int idle_interval_ms = idle_timer_interval_ms;  // above 0
};

event_handlers proxy_handlers();

// A further descriptor the loop watches beside the proxy's own: `ready` runs on its thread when
// the descriptor can be read, and also once `due_ms` (when given) says that no more time may
// pass before it runs (0), even without input; -1 from `due_ms` sets no limit.
struct loop_source {
    int descriptor = -1;
    std::function<void()> ready;
    std::function<int()> due_ms;
};

class event_loop {
  public:
    // At most this many datagrams are taken from one endpoint before the loop looks at its other
    // sources again, so that a flood on one socket cannot hold off a stop signal or the timer.
    static constexpr int max_datagrams_per_turn = 256;

    // Sets up the poll set, the idle timer and the signal descriptor (blocking the stop signals);
    // throws proxy_error when the system refuses one of them.
    event_loop(Proxy& px, udp_endpoint& server, udp_endpoint& client,
               event_handlers handlers = proxy_handlers(), std::vector<udp_endpoint*> cameras = {});

    // Runs until SIGINT, SIGTERM or SIGHUP arrives, lets the stopping handler send its last
    // datagrams, and returns that signal's number. An error
    // raised while one event is handled is printed on stderr and ends that event only.
    int run();

    // Watches one more source from the next turn on; throws proxy_error when the poll refuses it.
    void add_source(loop_source source);

  private:
    // Waits for the next events, at most `timeout_ms` (-1: no limit); while demo blocks wait in
    // memory, a moment without events writes them first.
    int wait(epoll_event* events, int max_events, int timeout_ms);
    // Sends what is due to leave the rings; the ms until the next is due, -1 for none.
    int release_due();
    void drain(udp_endpoint& from, bool from_server);
    void drain_camera(size_t k);
    void camera_tick();
    // Sends what the handlers of this turn left held in the endpoints' batches.
    void flush_sends();
    void tick();
    void stop();
    int take_signal();
    // The longest the next wait may last for the sources' sake, in ms; -1: no limit.
    int wait_limit_ms() const;
    void run_source(loop_source& source);
    // Runs the sources whose time has come, after a turn's events.
    void run_due_sources();

    Proxy& px_;
    udp_endpoint& server_;
    udp_endpoint& client_;
    event_handlers handlers_;
    owned_fd poll_;
    owned_fd timer_;
    owned_fd signals_;
    std::vector<udp_endpoint*> cameras_;
    owned_fd camera_timer_;
    std::span<const uint8_t> datagram_;  // the datagram in hand, in its endpoint's buffer
    std::vector<loop_source> sources_;
};

}  // namespace varrow
