// Running one measurement phase and summing up what the receivers saw.
#include "load_phase.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "load_receivers.hpp"
#include "load_system.hpp"

namespace varrow::load {

namespace {

using namespace std::chrono_literals;

// wait_for_burst uses this both as the step of its schedule and as the pause between two looks at
// the burst's `done` flag.
constexpr int64_t move_interval_ns = 100'000'000;
constexpr int64_t settle_ns = 200'000'000;       // for the slow stream to arrive before a burst
// Must stay well above the 10 ms polling step of wait_until_quiet, or one late wake-up could pass
// for silence.
constexpr int64_t quiet_ns = 100'000'000;        // nothing received for this long: all is in
constexpr int64_t max_drain_ns = 2'000'000'000;  // after the burst, at most
// Comes on top of the burst's nominal length: 1000 packets 1 ms apart may take 1 s + 10 s before
// the phase is given up.
constexpr int64_t burst_grace_ns = 10'000'000'000;

// Takes the sample at the truncated rank and does not interpolate: with 200 samples, 0.99 * 199 =
// 197.01 picks index 197. nth_element puts just that one element in its sorted place, which is
// cheaper than a full sort but reorders the caller's vector. Samples are nanoseconds, the result
// microseconds.
std::optional<double> percentile_us(std::vector<int64_t>& samples, double fraction) {
    if (samples.empty()) return std::nullopt;
    const auto at = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.end());
    return static_cast<double>(samples[at]) / 1000.0;
}

// Takes its own copy because percentile_us reorders the samples. The second call may work on the
// reordered vector, since the set of values is the same.
percentiles percentiles_of(std::vector<int64_t> samples) {
    return {percentile_us(samples, 0.50), percentile_us(samples, 0.99)};
}

// Index i means the same client in `clients`, `fds`, the returned sockets and later the tallies;
// index 0 is the player. The player's copy is compared byte for byte in every phase and counts as
// released at once.
std::vector<receiver_socket> receiver_sockets(const std::vector<test::q2_client*>& clients,
                                              const std::vector<int>& fds,
                                              const phase_settings& s) {
    std::vector<receiver_socket> sockets;
    for (size_t i = 0; i < fds.size(); ++i) {
        const bool player = i == 0;
        receiver_socket r;
        r.fd = fds[i];
        r.byte_exact = player || s.all_exact;
        r.release_offset = player ? 0 : s.spectator_release;
        // There may be more sockets than clients; those beyond the last client are counted but not
        // followed.
        if (s.moves && i < clients.size()) {
            // The moves go on from where the client's channel and frames stand.
            const test::q2_client& c = *clients[i];
            r.follow = true;
            r.sequence = c.channel().incoming_sequence();
            r.reliable_parity = c.channel().incoming_reliable_parity();
            if (const auto* f = c.frames().latest()) {
                r.frame = f->number;
                r.frame_valid = f->valid;
                // Sixteen numbers, the latest and the 15 before it, to match the 16 slots the
                // receivers keep. Early in a stream the range reaches below 1: for frame 5 it
                // starts at -10, and only 1 to 5 are looked up.
                for (int32_t n = f->number - 15; n <= f->number; ++n) {
                    if (const auto* kept = n > 0 ? c.frames().stored(n) : nullptr)
                        r.kept_frames.emplace_back(kept->number, kept->valid);
                }
            }
        }
        sockets.push_back(r);
    }
    return sockets;
}

// Every client takes what has come for it, as a stock client does, so that its channel and
// frames are up to date when the receive threads take over.
void take_pending(const std::vector<test::q2_client*>& clients) {
    // Bounds the loop below, so that a client whose datagrams keep coming cannot hold up the
    // phase.
    constexpr int most = 10000;
    for (auto* c : clients) {
        for (int n = 0; n < most && c->receive(0ms); ++n) {
        }
    }
}

// Each move goes out with the acknowledge word and the last frame of the stream as the receive
// threads have read it.
void send_moves(const std::vector<test::q2_client*>& clients, const receiver_pool& pool,
                size_t stalled, phase_result& r) {
    for (size_t i = 0; i < clients.size(); ++i) {
        try {
            // With 10 clients and 3 stalled, clients 0 to 6 follow and 7 to 9 keep their old
            // state. Written as a sum because `clients.size() - stalled` would wrap if more were
            // stalled than exist.
            const bool follows = i + stalled < clients.size();
            if (const auto f = follows ? pool.followed(i) : std::nullopt) {
                // The client object reads nothing from its socket during the burst, so the state
                // read by the receive threads has to be put into it before send_move builds on it.
                clients[i]->follow(f->sequence, f->reliable_parity, f->acknowledge, f->move_frame);
                if (f->move_frame < 0) ++r.moves_without_frame;
            }
            clients[i]->send_move();
            ++r.moves;
        } catch (const std::exception&) {
            // A move that cannot go out is not a measurement; the next one will try again.
        }
    }
}

// Keeps the clients' moves going until the burst has gone out, or the time is up.
bool wait_for_burst(const burst& b, const std::vector<test::q2_client*>& clients,
                    const receiver_pool& pool, bool moves, size_t stalled, phase_result& r) {
    const int64_t start = monotonic_ns();
    const int64_t deadline =
        start + static_cast<int64_t>(b.count()) * b.interval_ns + burst_grace_ns;
    // The ticks lie on a fixed grid from `start`, so the time spent sending moves does not add up
    // into a slower rate. `done` is looked at once per tick, so the end of the burst can be
    // noticed up to one interval late.
    for (int64_t tick = start; !b.done.load(std::memory_order_acquire); tick += move_interval_ns) {
        if (monotonic_ns() > deadline) return false;
        if (moves) send_moves(clients, pool, stalled, r);
        sleep_until_ns(std::min(tick + move_interval_ns, deadline));
    }
    return true;
}

// Waits until the receivers have had nothing for a while.
void wait_until_quiet(const receiver_pool& pool) {
    // Caps the wait when datagrams never stop coming; without it a steady trickle would keep
    // resetting last_change.
    const int64_t deadline = monotonic_ns() + max_drain_ns;
    uint64_t seen = pool.received();
    int64_t last_change = monotonic_ns();
    while (monotonic_ns() < deadline) {
        std::this_thread::sleep_for(10ms);
        const uint64_t now_seen = pool.received();
        // Any change in the pool's total restarts the quiet period, whichever client the datagram
        // was for and whether or not it belongs to the burst.
        if (now_seen != seen) {
            seen = now_seen;
            last_change = monotonic_ns();
        } else if (monotonic_ns() - last_change >= quiet_ns) {
            return;
        }
    }
}

// Reads the tallies without a lock, so the pool must have been stopped first. Stalled clients
// still count in the delivery, gap and exactness sums; only their latencies are left out.
void add_tallies(phase_result& r, const receiver_pool& pool, const burst& b, size_t stalled) {
    std::vector<int64_t> player, spectators, added;
    const auto& tallies = pool.tallies();
    for (size_t i = 0; i < tallies.size(); ++i) {
        const client_tally& t = tallies[i];
        r.delivered += t.measured;
        r.sequence_gaps += t.sequence_gaps;
        r.out_of_order += t.out_of_order;
        r.duplicates += t.duplicates;
        r.bad_stamps += t.bad_stamps;
        r.exact += t.exact;
        r.not_exact += t.not_exact;
        r.stamped += t.stamped;
        r.datagrams += t.datagrams;
        // The player is taken before the stalled check, so its latencies are kept whatever
        // `stalled` is. With 10 clients and 3 stalled, the spectator figures come from clients 1
        // to 6.
        if (i == 0) {
            r.player_delivered = t.measured;
            player = t.latency_ns;
        } else if (i + stalled < tallies.size()) {
            spectators.insert(spectators.end(), t.latency_ns.begin(), t.latency_ns.end());
            added.insert(added.end(), t.added_ns.begin(), t.added_ns.end());
        }
    }
    // Stalled clients are part of this too, as they are of `delivered`, so the two can be
    // compared: 1000 measured packets to 10 sockets make 10000.
    r.expected = static_cast<uint64_t>(b.measured) * tallies.size();
    r.player = percentiles_of(std::move(player));
    r.spectators = percentiles_of(std::move(spectators));
    r.spectators_added = percentiles_of(std::move(added));
    r.kernel_times = pool.kernel_times();
}

void add_send_figures(phase_result& r, const burst& b) {
    r.packets_sent = b.sent.load();
    r.send_errors = b.send_errors.load();
    // Without measured packets there is no first or last send time, and `measured - 1` below would
    // wrap.
    if (b.measured == 0) return;
    const int64_t first = b.sent_ns[0].load();
    const int64_t last = b.sent_ns[b.measured - 1].load();
    // One interval is added because n sends span only n - 1 gaps: 1000 packets 1 ms apart lie 999
    // ms from first to last, and counting 1 s gives the true rate.
    r.send_seconds = static_cast<double>(last - first + b.interval_ns) / 1e9;
}

void add_cpu(phase_result& r, const cpu_sample& before, const cpu_sample& after) {
    r.cpu_stat_s = stat_seconds(after.stat_ticks - before.stat_ticks);
    // A negative clock_ns in either sample leaves cpu_clock_s empty, so that no difference is
    // formed from a missing reading.
    if (before.clock_ns >= 0 && after.clock_ns >= 0)
        r.cpu_clock_s = static_cast<double>(after.clock_ns - before.clock_ns) / 1e9;
}

}  // namespace

// The order matters: quiet the stream, empty the sockets, start the receivers, read the CPU time,
// and only then send. The slow stream is still off when this returns, whether the phase succeeded
// or not.
std::optional<phase_result> run_phase(load_game_server& server,
                                      const std::vector<test::q2_client*>& clients,
                                      const std::vector<int>& fds, const phase_settings& s,
                                      std::string& error) {
    server.stream_frames(false);
    sleep_until_ns(monotonic_ns() + settle_ns);
    if (s.moves) {
        // With moves, the clients must process what is waiting themselves, because
        // receiver_sockets copies their channel and frame state below. Without moves that state is
        // not used and the datagrams can be thrown away.
        take_pending(clients);
    } else {
        for (int fd : fds) discard_pending(fd);
    }

    // The pool keeps a reference to this burst, not a share of it. Declaring `b` before `pool`
    // makes it outlive the receive threads on every return path.
    const auto b = server.plan_burst(s.packets, s.trailing, s.size, s.interval_ns);
    receiver_pool pool(receiver_sockets(clients, fds, s), *b, s.receiver_threads);
    if (!pool.start()) {
        error = s.name + ": the receive threads could not watch the client sockets";
        return std::nullopt;
    }
    // Read after the draining and the thread setup, so that only the burst and its delivery fall
    // between the two samples.
    const auto before = read_cpu(s.pid);
    if (!before) {
        error = s.name + ": cannot read /proc/" + std::to_string(s.pid) + "/stat";
        return std::nullopt;
    }
    phase_result r;
    server.start_burst(b, s.destination_port);
    if (!wait_for_burst(*b, clients, pool, s.moves, s.stalled, r)) {
        error = s.name + ": the burst did not go out in time (" + std::to_string(b->sent.load()) +
                " of " + std::to_string(b->count()) + " packets sent)";
        return std::nullopt;
    }
    // The second CPU sample has to wait for the last deliveries, or part of the work on the burst
    // would be missed.
    wait_until_quiet(pool);
    const auto after = read_cpu(s.pid);
    r.rss_end_kb = resident_kb(s.pid);
    // Joins the receive threads, which makes the tallies final and readable for add_tallies.
    pool.stop();
    if (!after) {
        error = s.name + ": the process ended during the measurement";
        return std::nullopt;
    }
    r.name = s.name;
    r.clients = fds.size();
    add_send_figures(r, *b);
    add_tallies(r, pool, *b, s.stalled);
    add_cpu(r, *before, *after);
    return r;
}

}  // namespace varrow::load
