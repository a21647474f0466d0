// The epoll loop over the two UDP sockets, the idle timerfd and the stop-signal signalfd; demo
// blocks go to their file in its quiet moments, and a delay in seconds sets how long it waits.
#include "app/event_loop.hpp"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/idle_check.hpp"
#include "app/process_events.hpp"
#include "core/demo_file.hpp"
#include "server_side/camera.hpp"
#include "server_side/feed.hpp"
#include "server_side/goodbye.hpp"

namespace varrow {

namespace {

// Runs the proxy on one thread that sleeps in epoll_wait and learns from the tag stored with each
// descriptor what became ready. A turn of run() first releases the datagrams that are due, which
// also sets how long the wait may last, then handles the ready events one by one and last runs the
// added sources whose time has come. Handlers leave their datagrams held in the endpoints'
// batches, so flush_sends() has to follow them before the loop sleeps or returns. A std::exception
// from a handler is reported and the loop goes on; a stop signal or a failing wait ends it.
enum source : uint32_t {
    server_socket,
    client_socket,
    idle_timer,
    stop_signal,
    camera_timer,
    first_camera_socket,
    // The added sources, well above the cameras' sockets.
    first_added = 1024
};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A closed terminal or a service manager's hang-up stops the proxy as cleanly as SIGTERM.
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void fail(const char* what) {
    throw proxy_error(std::string(what) + ": " + std::strerror(errno));
}

// The error text of one event on one line of stderr.
void report(const std::exception& e) {
    // Works on a copy of the text, where line breaks become spaces so that one error cannot look
    // like several lines.
    std::string text = e.what();
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "varrow: %s\n", text.c_str());
    std::fflush(stderr);
}

int make_poll() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) fail("cannot create the event poll");
    return fd;
}

int make_idle_timer(int interval_ms) {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) fail("cannot create the idle timer");
    itimerspec period{};
    // Splits the milliseconds into whole seconds and the rest in nanoseconds: 1500 gives 1 s and
    // 500000000 ns.
    period.it_interval.tv_sec = interval_ms / 1000;
    period.it_interval.tv_nsec = (interval_ms % 1000) * 1000000L;
    // A zero first expiry would leave the timer disarmed, so the first tick is set one full
    // interval from now.
    period.it_value = period.it_interval;
    if (::timerfd_settime(fd, 0, &period, nullptr) != 0) {
        ::close(fd);
        fail("cannot start the idle timer");
    }
    return fd;
}

int make_signal_fd() {
    // A signalfd only receives signals that are blocked; unblocked, SIGTERM would end the process
    // by its default action. Blocking them a second time changes nothing.
    block_stop_signals();
    const sigset_t set = stop_signal_set();
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) fail("cannot watch the stop signals");
    return fd;
}

// The shorter of two waits, where -1 is no limit.
int sooner(int a_ms, int b_ms) {
    // With -1 and 250 the result is 250, with 40 and 250 it is 40, and two unlimited waits stay
    // -1.
    if (a_ms < 0) return b_ms;
    if (b_ms < 0) return a_ms;
    return a_ms < b_ms ? a_ms : b_ms;
}

void watch(int poll_fd, int fd, uint32_t tag) {
    epoll_event ev{};
    // Without EPOLLET the watch is level-triggered: a descriptor left with unread input is
    // reported again at the next wait. The drains rely on this when they stop at their limit.
    ev.events = EPOLLIN;
    ev.data.u32 = tag;
    if (::epoll_ctl(poll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) fail("cannot watch a descriptor");
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_signal_set();
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) fail("cannot block the stop signals");
}

event_handlers proxy_handlers() {
    event_handlers h;
    h.server_datagram = receive_server_datagram;
    h.client_datagram = receive_client_datagram;
    h.idle_tick = varrow::idle_tick;
    h.stopping = say_goodbye;
    h.camera_datagram = camera_datagram;
    h.camera_tick = varrow::camera_tick;
    h.release_due = release_due_datagrams;
    return h;
}

owned_fd::~owned_fd() {
    if (fd_ >= 0) ::close(fd_);
}

void owned_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// The members are initialized in the order the class declares them, so the timer reads its
// interval from handlers_, already moved into place. If a later step throws, the descriptors
// opened so far are closed by their owned_fd members. The endpoints are kept by reference or
// pointer and must outlive the loop.
event_loop::event_loop(Proxy& px, udp_endpoint& server, udp_endpoint& client,
                       event_handlers handlers, std::vector<udp_endpoint*> cameras)
    : px_(px),
      server_(server),
      client_(client),
      handlers_(std::move(handlers)),
      poll_(make_poll()),
      timer_(make_idle_timer(handlers_.idle_interval_ms)),
      signals_(make_signal_fd()),
      cameras_(std::move(cameras)) {
    watch(poll_.get(), server_.descriptor(), server_socket);
    watch(poll_.get(), client_.descriptor(), client_socket);
    watch(poll_.get(), timer_.get(), idle_timer);
    watch(poll_.get(), signals_.get(), stop_signal);
    // Without cameras the timer is never created, so its tag cannot turn up in run().
    if (!cameras_.empty()) {
        camera_timer_.reset(make_idle_timer(camera_tick_ms));
        watch(poll_.get(), camera_timer_.get(), camera_timer);
    }
    for (size_t k = 0; k < cameras_.size(); ++k) {
        // The camera at index 2 gets the tag first_camera_socket + 2, and run() subtracts the same
        // base to find it again.
        watch(poll_.get(), cameras_[k]->descriptor(), static_cast<source>(first_camera_socket + k));
        cameras_[k]->set_batching(true);
    }
    // The handlers' datagrams are held and go out together at the end of each turn.
    server_.set_batching(true);
    client_.set_batching(true);
}

// The tag is the index the source is about to take, so watch() comes before push_back; if it
// throws, the list is unchanged. Sources are never removed, which keeps the indices in the tags
// valid.
void event_loop::add_source(loop_source source) {
    watch(poll_.get(), source.descriptor, first_added + static_cast<uint32_t>(sources_.size()));
    sources_.push_back(std::move(source));
}

int event_loop::run() {
    constexpr int max_events = 8;
    epoll_event events[max_events];
    for (;;) {
        // With a release due in 40 ms and a source in 500 ms, the wait lasts at most 40 ms. A
        // timeout gives n = 0, which skips the events and goes straight to the due sources.
        const int n = wait(events, max_events, sooner(release_due(), wait_limit_ms()));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot wait for events");
        }
        for (int i = 0; i < n; ++i) {
            switch (events[i].data.u32) {
                case server_socket:
                    drain(server_, true);
                    break;
                case client_socket:
                    drain(client_, false);
                    break;
                case idle_timer:
                    tick();
                    break;
                case camera_timer:
                    camera_tick();
                    break;
                case stop_signal: {
                    const int signal_number = take_signal();
                    // Zero means that no signal could be read, and the loop carries on.
                    if (signal_number != 0) {
                        stop();
                        // The farewell datagrams are still held in the batches; returning without
                        // this flush would leave them there. Events after the signal in the same
                        // turn are not handled.
                        flush_sends();
                        return signal_number;
                    }
                    break;
                }
                default:
                    // Tag 1026 stands for sources_[2]; the lower tags that reach this branch
                    // belong to cameras.
                    if (events[i].data.u32 >= first_added) {
                        run_source(sources_.at(events[i].data.u32 - first_added));
                    } else {
                        drain_camera(events[i].data.u32 - first_camera_socket);
                    }
                    break;
            }
            // Flushing after each event keeps its answers from waiting for the rest of the turn,
            // which may include long drains.
            flush_sends();
        }
        run_due_sources();
    }
}

// Takes the smallest limit that is not negative: sources answering -1, 300 and 120 give 120.
int event_loop::wait_limit_ms() const {
    int limit = -1;
    for (const auto& s : sources_) {
        if (!s.due_ms) continue;
        const int due = s.due_ms();
        if (due >= 0 && (limit < 0 || due < limit)) limit = due;
    }
    return limit;
}

void event_loop::run_source(loop_source& source) {
    try {
        source.ready();
    } catch (const std::exception& e) {
        report(e);
    }
}

void event_loop::run_due_sources() {
    for (auto& s : sources_) {
        // The due time is asked afresh, because the wait and the events have used up time and the
        // source may already have run in this turn.
        if (s.due_ms && s.due_ms() == 0) run_source(s);
    }
}

int event_loop::release_due() {
    if (!handlers_.release_due) return -1;
    int64_t due = 0;
    try {
        due = handlers_.release_due(px_);
    } catch (const std::exception& e) {
        // The datagram that failed has left its ring: the next turn goes on with the others.
        report(e);
        // What was released before the error still goes out, and the 0 makes the coming wait
        // return at once.
        flush_sends();
        return 0;
    }
    if (due == 0) return -1;
    // The released datagrams are only held in the batches so far and must leave before the loop
    // sleeps.
    flush_sends();
    // A wait is never longer than a minute, whatever the clock says.
    constexpr int64_t longest_wait_ms = 60000;
    // The due time is a point on the proxy's clock: due at 10250 with the clock at 10000 gives
    // 250, and a time already past gives 0. Clamping comes before the cast, so the value fits an
    // int.
    return static_cast<int>(std::clamp<int64_t>(due - px_.clock.now_ms(), 0, longest_wait_ms));
}

int event_loop::wait(epoll_event* events, int max_events, int timeout_ms) {
    // Polls with a zero timeout first, so demo blocks are written only when nothing is ready.
    // Events or an error go back to run() at once, with errno untouched.
    if (has_buffered_demo(px_)) {
        const int ready = ::epoll_wait(poll_.get(), events, max_events, 0);
        if (ready != 0) return ready;
        try {
            write_buffered_demo(px_);
        } catch (const std::exception& e) {
            report(e);
        }
    }
    return ::epoll_wait(poll_.get(), events, max_events, timeout_ms);
}

void event_loop::flush_sends() {
    // Each endpoint has its own try block, so a failed send on one does not hold back the others.
    const auto flush_one = [](udp_endpoint* endpoint) {
        try {
            endpoint->flush();
        } catch (const std::exception& e) {
            report(e);
        }
    };
    flush_one(&server_);
    flush_one(&client_);
    for (udp_endpoint* camera : cameras_) flush_one(camera);
}

void event_loop::drain(udp_endpoint& from, bool from_server) {
    for (int i = 0; i < max_datagrams_per_turn; ++i) {
        net_address sender;
        try {
            if (!from.receive(datagram_, sender)) return;
        } catch (const std::exception& e) {
            // A receive error ends this turn on the socket; its next readiness tries again.
            report(e);
            return;
        }
        // An empty datagram reaches no handler but still counts towards the turn's limit.
        if (datagram_.size() == 0) continue;
        try {
            auto& handle = from_server ? handlers_.server_datagram : handlers_.client_datagram;
            // An error here costs one datagram and the drain goes on, whereas a receive error ends
            // it.
            handle(px_, datagram_, sender);
        } catch (const std::exception& e) {
            report(e);
        }
    }
}

void event_loop::stop() {
    if (!handlers_.stopping) return;
    // Catching the error here lets run() still flush and return the signal's number.
    try {
        handlers_.stopping(px_);
    } catch (const std::exception& e) {
        report(e);
    }
}

void event_loop::tick() {
    uint64_t expirations = 0;
    // Reading resets the expiration count; left unread, the timer would stay ready and wake every
    // wait. After three missed periods the count is 3, yet the handler runs once.
    if (::read(timer_.get(), &expirations, sizeof expirations) != sizeof expirations) return;
    // Missed ticks are not made up: one check covers them all.
    try {
        handlers_.idle_tick(px_);
    } catch (const std::exception& e) {
        report(e);
    }
}

void event_loop::drain_camera(size_t k) {
    if (k >= cameras_.size()) return;
    for (int i = 0; i < max_datagrams_per_turn; ++i) {
        net_address sender;
        try {
            if (!cameras_[k]->receive(datagram_, sender)) return;
        } catch (const std::exception& e) {
            report(e);
            return;
        }
        // Without a camera handler the datagrams are still received and dropped, so that they do
        // not keep the socket ready.
        if (datagram_.size() == 0 || !handlers_.camera_datagram) continue;
        try {
            // Cameras are numbered from 1 for the handler, so index 0 is passed as 1.
            handlers_.camera_datagram(px_, static_cast<int>(k) + 1, datagram_, sender);
        } catch (const std::exception& e) {
            report(e);
        }
    }
}

void event_loop::camera_tick() {
    uint64_t expirations = 0;
    // The timer is read before the handler is looked for, so it is cleared even when there is
    // none.
    if (::read(camera_timer_.get(), &expirations, sizeof expirations) != sizeof expirations) return;
    if (!handlers_.camera_tick) return;
    try {
        handlers_.camera_tick(px_);
    } catch (const std::exception& e) {
        report(e);
    }
}

int event_loop::take_signal() {
    signalfd_siginfo info{};
    // One read takes one pending signal. The descriptor does not block, so finding nothing gives
    // 0, which is no signal's number.
    if (::read(signals_.get(), &info, sizeof info) != sizeof info) return 0;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace varrow
