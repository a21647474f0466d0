// The status requests and answers of the watched games' servers.
#include "app/status_poller.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/server_status_answer.hpp"
#include "http/watched_games.hpp"

namespace varrow {

namespace {

// Bounds one turn so that a busy socket cannot hold up the loop's other sources. The endpoint
// reads 16 datagrams at a time, so 64 is four full batches: stopping there leaves nothing in the
// endpoint's own buffer, where a poll of the descriptor could not see it.
constexpr int max_answers_per_turn = 64;

int make_second_timer() {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) throw proxy_error(std::string("cannot create a timer: ") + std::strerror(errno));
    itimerspec period{};
    period.it_interval.tv_sec = 1;
    // One millisecond rather than zero, because a zero it_value would leave the timer disarmed.
    period.it_value.tv_nsec = 1000000;  // the first look right after the start
    if (::timerfd_settime(fd, 0, &period, nullptr) != 0) {
        ::close(fd);
        throw proxy_error(std::string("cannot start a timer: ") + std::strerror(errno));
    }
    return fd;
}

}  // namespace

status_poller::status_poller(const Proxy& px, status_board& board)
    : px_(px), board_(board), timer_(make_second_timer()) {
    socket_.bind(0);
}

// The callbacks here and in ticks() capture this, so the poller must stay in place for as long as
// the loop may call them.
loop_source status_poller::answers() {
    return {socket_.descriptor(), [this] { take_answers(px_.clock.now_ms()); }, {}};
}

loop_source status_poller::ticks() {
    return {timer_.get(),
            [this] {
                uint64_t expirations = 0;
                // Reading the count is what makes the descriptor quiet again; without it the poll
                // would report it at once. Several missed ticks arrive as one count and lead to
                // one ask().
                if (::read(timer_.get(), &expirations, sizeof expirations) > 0)
                    ask(px_.clock.now_ms());
            },
            {}};
}

void status_poller::ask(int64_t now_ms) {
    std::vector<net_address> servers;
    for (const auto& g : watched_games(px_, now_ms)) servers.push_back(g.server);
    std::erase_if(board_.entries, [&](const status_board_entry& e) {
        return std::find(servers.begin(), servers.end(), e.server) == servers.end();
    });
    memory_stream request;
    const auto bytes = status_request();
    request.bytes.assign(bytes.begin(), bytes.end());
    for (const net_address server : servers) {
        status_board_entry* e = board_.find(server);
        if (e == nullptr) {
            // An asked_ms of 0 means never asked, so a new server gets its request in this same
            // pass.
            board_.entries.push_back({server, 0, 0, {}});
            e = &board_.entries.back();
        }
        // Also covers a server that two games share: its second turn in the list finds the time
        // just stored, a difference of 0, and sends nothing.
        if (e->asked_ms != 0 && now_ms - e->asked_ms < status_interval_ms) continue;
        // Stored before the send, so a send that throws also waits out the interval before the
        // next try.
        e->asked_ms = now_ms;
        socket_.send(request, server);
    }
}

void status_poller::take_answers(int64_t now_ms) {
    for (int i = 0; i < max_answers_per_turn; ++i) {
        net_address from;
        if (!socket_.receive(datagram_, from)) return;
        status_board_entry* e = board_.find(from);
        // One answer per request, and only from a server that was asked.
        if (e == nullptr || e->asked_ms == 0 || e->answered_ms >= e->asked_ms) continue;
        auto answer = read_status_answer(datagram_.bytes);
        // An answer that cannot be read leaves answered_ms alone, so a readable one to the same
        // request can still be taken.
        if (!answer) continue;
        e->answer = std::move(*answer);
        // Never lower than asked_ms, or the test above would let a second answer through. With a
        // request at 1000 and a clock that reads 990, 1000 is stored.
        e->answered_ms = std::max(now_ms, e->asked_ms);
    }
}

}  // namespace varrow
