// The load tool's tree of proxies: the root with its player on the scripted server, relays whose
// players spectate the root's player through its lobby, spectators on every relay; the stream
// measured over a window and every spectator's frames judged against the root player's.
#include "load_tree.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "load_system.hpp"
#include "support/chain_game.hpp"
#include "support/client_frames.hpp"
#include "support/process.hpp"
#include "support/relay_game.hpp"

namespace varrow::load {

namespace {

using namespace std::chrono_literals;
using test::q2_client;

// A pump thread for every so many spectators, so that each reads its datagrams and answers with
// its moves about as soon as a stock client would.
constexpr int spectators_per_pump = 64;
constexpr int most_pumps = 16;
// Tries per spectator in join_spectator, the first included, so a client is retried at most three
// times before it counts as a failure.
constexpr int join_attempts = 4;
constexpr int relay_maxclients = 128;
// A pump thread sleeps this long after a turn that read nothing. It bounds the extra wait of a
// datagram that arrives just after its client was polled, and keeps an idle pump from spinning.
constexpr auto idle_pause = 500us;
// The frames each client keeps behind its latest beside the window's (at ten a second): the 2 s
// after the window and a margin.
constexpr int32_t frames_kept_beyond_window = 40;

// One client of the tree and the moment each frame number first reached it.
struct tree_client {
    std::unique_ptr<q2_client> owned;  // none for the root's player, whom the root game holds
    q2_client* client = nullptr;
    int relay = -1;   // the relay it spectates on; -1 for the root's player and the relays' players
    // An index into received(). For the backbone's clients it only grows, as their datagrams are
    // kept; for a spectator it goes back to 0 whenever the list is dropped.
    size_t read = 0;  // received() taken into first_seen so far
    size_t datagrams = 0;     // a spectator's, received and let go of
    int32_t frames_kept = 0;  // behind its latest frame
    // Keyed by frame number and filled with emplace, so a frame that arrives again keeps its first
    // time. Being ordered, it also yields the window's frame numbers in ascending order.
    std::map<int32_t, int64_t> first_seen;
};

// The kernel's receive time of the datagram, so that the figures are the proxies' and not the
// tool's own turns; the turn's time when the kernel gave none.
void note_frames(tree_client& c, int64_t now) {
    // Only the window's frames are judged: a thousand clients' whole histories would take
    // gigabytes.
    if (const int32_t latest = c.client->last_frame(); latest > c.frames_kept)
        c.client->forget_frames_before(latest - c.frames_kept);
    const auto& got = c.client->received();
    for (; c.read < got.size(); ++c.read)
        for (const auto& m : got[c.read].messages)
            if (m.type == test::svc::frame)
                c.first_seen.emplace(m.frame,
                                     got[c.read].kernel_ns >= 0 ? got[c.read].kernel_ns : now);
    // A spectator's datagrams, once noted, are its frames' business alone.
    if (c.relay >= 0) {
        // The count must be taken before forget_received empties the list that got refers to, and
        // read must restart at 0 or the next datagrams would be skipped. The root player's
        // datagrams are not dropped, since run_tree measures their sizes at the end.
        c.datagrams += got.size();
        c.client->forget_received();
        c.read = 0;
    }
}

// Keeps a set of clients going from a thread of its own: moves when due, every datagram read as
// soon as it waits.
class pump_group {
  public:
    pump_group() : thread_([this] { run(); }) {}
    ~pump_group() { stop(); }
    void add(tree_client* c) {
        // The pump thread holds this mutex for a whole turn, so a client enters between two turns.
        // From here on the pump's thread drives the client, and the caller must leave it alone
        // until stop() has returned.
        std::lock_guard lock(mutex_);
        clients_.push_back(c);
    }
    // The flag is looked at between turns, so a turn under way is finished first. Calling it twice
    // is harmless: after the first join the thread is no longer joinable, which lets the
    // destructor call it again.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // How long each turn that read something took: the most a spectator waited for its turn.
    const std::vector<int64_t>& turns() const { return turns_; }

  private:
  private:
    // Caps the memory a long run spends on samples; later turns are still made but no longer
    // timed.
    static constexpr size_t most_turns_kept = 1'000'000;

    void run() {
        while (!stopping_) {
            int read = 0;
            // Taken before the lock, so a turn's figure includes the wait for an add() in
            // progress.
            const int64_t t0 = monotonic_ns();
            {
                std::lock_guard lock(mutex_);
                for (tree_client* c : clients_) {
                    read += c->client->pump_ready();
                    note_frames(*c, realtime_ns());
                }
            }
            if (read > 0 && turns_.size() < most_turns_kept) turns_.push_back(monotonic_ns() - t0);
            // The sleep is outside the locked block, which gives add() its chance. After a turn
            // that read something there is no sleep, as more may already be waiting.
            if (read == 0) std::this_thread::sleep_for(idle_pause);
        }
    }

    std::mutex mutex_;
    std::vector<tree_client*> clients_;
    // Written by the pump thread without the lock, so turns() may be read only after stop() has
    // joined that thread.
    std::vector<int64_t> turns_;
    std::atomic<bool> stopping_{false};
    // Must stay the last member: the thread starts inside the constructor and uses the mutex, the
    // lists and the flag at once, so these have to be built before it.
    std::thread thread_;
};

// Kills the proxies by their pid and ends the tool when the run overstays.
class tree_watchdog {
  public:
    explicit tree_watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              // wait_for gives back the value of done_: true means the run ended in time, false
              // that the limit passed. In both cases the lock is held again, so pids_ can be read
              // below.
              if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
              std::fprintf(stderr, "varrow_load: the tree took longer than %lld s; stopping\n",
                           static_cast<long long>(limit.count()));
              for (pid_t pid : pids_) ::kill(pid, SIGKILL);
              // Leaves at once, without destructors or a flush of stdout, because the other
              // threads may be stuck and joining them could hang. Status 3 tells an overstayed run
              // from a failed set-up, which returns 1.
              std::_Exit(3);
          }) {}
    ~tree_watchdog() {
        {
            // done_ is set under the mutex so that the change cannot fall between the thread's
            // check of it and its going to sleep. The notice would then be lost and the join below
            // would last until the limit.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void add(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.push_back(pid);
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::vector<pid_t> pids_;
    // Last for the same reason as in pump_group: the lambda uses the members above as soon as the
    // thread starts.
    std::thread thread_;
};

// Takes one client through the lobby to spectating the named player, starting over from the lobby
// when a step fails. Returns an empty string on success, otherwise the reason of the last attempt.
// It pumps the client itself, so the client must not be in a pump group yet.
std::string join_spectator(q2_client& w, const std::string& player, const std::string& level) {
    std::string why;
    for (int attempt = 0; attempt < join_attempts; ++attempt) {
        if (attempt > 0) {
            // Ends the half-made session before the next try. After the last failed try the client
            // is left as it is, and run_tree quits it at the end.
            w.quit();
            std::this_thread::sleep_for(300ms);
        }
        if (auto in = test::join_lobby(w); !in) {
            why = in.message();
            continue;
        }
        if (auto chose = test::choose_spectate(w, player, {&w}); !chose) {
            why = chose.message();
            continue;
        }
        if (!w.reconnect(8s)) {
            why = "its join as a spectator failed";
            continue;
        }
        if (!w.pump_until([&] { return w.current_state() == q2_client::state::active; }, 5s)) {
            why = "no frame after its join";
            continue;
        }
        // The lobby is a level too: the join counts once it is the game's.
        if (w.server_data().map_name != test::with_nul(level)) {
            why = "its join ended on " + w.server_data().map_name + ", not the game's level";
            continue;
        }
        return {};
    }
    return why;
}

struct percentiles {
    double p50 = 0, p99 = 0, max = 0;
    size_t samples = 0;
};

// Turns nanosecond samples into milliseconds; it takes a copy because it sorts. The index is the
// fraction times the count, rounded down: with 200 samples p50 is the element at 100 and p99 the
// one at 198. No samples give zeros.
percentiles of(std::vector<int64_t> ns) {
    percentiles p;
    p.samples = ns.size();
    if (ns.empty()) return p;
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) {
        return static_cast<double>(
                   ns[std::min(ns.size() - 1, static_cast<size_t>(q * ns.size()))]) /
               1e6;
    };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    p.max = static_cast<double>(ns.back()) / 1e6;
    return p;
}

// The first three fields of the file, which are the averages over 1, 5 and 15 minutes. They are
// kept as text because they are only printed.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// What the frames of one client made of the window, against the root player's.
struct judgement {
    // A window frame adds to at most one of these three counters, as judge goes on to the next
    // frame once one applies.
    size_t missing = 0;
    size_t not_whole = 0;
    size_t differing = 0;
    std::string first_fault;
    // The faulty frames by the age of their base (0: a complete frame).
    std::map<int, size_t> faulty_by_age;
    // Counts the valid frames, the differing ones among them. Missing and invalid frames are in
    // neither map, so the faulty count of an age cannot exceed its frame count here.
    std::map<int, size_t> frames_by_age;
    bool whole() const { return missing == 0 && not_whole == 0 && differing == 0; }
};

// Compares the client's stored frames with the root player's, number by number. Both histories are
// read without a lock, so the pumps that drive the two clients must have been stopped.
judgement judge(const tree_client& c, const q2_client& player, const std::vector<int32_t>& window) {
    judgement j;
    const auto& mine = c.client->frames().history();
    const auto& theirs = player.frames().history();
    for (int32_t n : window) {
        const auto got = mine.find(n);
        if (got == mine.end()) {
            ++j.missing;
            if (j.first_fault.empty()) j.first_fault = "frame " + std::to_string(n) + " missing";
            continue;
        }
        if (!got->second.valid) {
            ++j.not_whole;
            if (j.first_fault.empty()) j.first_fault = "frame " + std::to_string(n) + " not whole";
            continue;
        }
        // The age is the distance to the frame this one was coded against: frame 120 with delta
        // 117 goes under 3. A negative delta means a complete frame and goes under 0.
        ++j.frames_by_age[got->second.delta < 0 ? 0 : n - got->second.delta];
        const auto want = theirs.find(n);
        const std::string differs = want == theirs.end()
                                        ? "the player has no such frame"
                                        : test::compare_frames(want->second, got->second, true);
        if (!differs.empty()) {
            ++j.differing;
            ++j.faulty_by_age[got->second.delta < 0 ? 0 : n - got->second.delta];
            if (j.first_fault.empty())
                j.first_fault = "frame " + std::to_string(n) + ": " + differs;
        }
    }
    return j;
}

struct proxy_figures {
    double cpu_s = 0;
    long rss_kb = 0;
};

// Empty when the process's figures cannot be read, for instance because it has ended.
std::optional<int64_t> cpu_ticks(pid_t pid) {
    const auto s = read_cpu(pid);
    if (!s) return std::nullopt;
    return s->stat_ticks;
}

}  // namespace

// Sets up the tree, lets it run for the window, waits for the delayed frames, then stops the pumps
// and judges. Returns 1 when a proxy does not start or a backbone player does not get in, and 0
// once the report is printed, even if spectators failed or frames differed: those results are in
// the text.
int run_tree(const tree_options& o) {
    const int spectators = o.relays * o.per_relay;
    const int64_t delay_ns = int64_t{o.delay_seconds} * 1'000'000'000;
    // Grows with the work: a 60 s window, a 10 s delay and 512 spectators give 240 + 60 + 40 + 256
    // = 596 s. The scripted server gets the same lifetime.
    const auto limit = std::chrono::seconds(240 + o.seconds + 4 * o.delay_seconds + spectators / 2);
    // Declared before the proxies and clients, so it is destroyed after them and still guards
    // their teardown.
    tree_watchdog dog(limit);
    std::printf(
        "varrow_load tree: %d relays, %d spectators on each (%d in all), --delay-seconds %d on "
        "every proxy, window %d s, %d moving entities and a%s crowd of %d; load average %s; proxy "
        "%s\n",
        o.relays, o.per_relay, spectators, o.delay_seconds, o.seconds, o.moving_entities,
        o.busy_crowd ? " busy" : "", o.crowd, load_average().c_str(), o.proxy.c_str());
    std::fflush(stdout);

    test::server_options so;
    so.lifetime = limit;
    so.moving_entities = o.moving_entities;
    so.crowd = o.crowd;
    so.busy_crowd = o.busy_crowd;
    test::proxy_setup root_setup;
    // Grows with the relays, since each one's player joins the root: 4 relays give the floor of 8,
    // 10 relays give 12.
    root_setup.maxclients = std::to_string(std::max(8, o.relays + 2));
    root_setup.arguments = {"--delay-seconds", std::to_string(o.delay_seconds)};
    root_setup.binary = o.proxy;
    test::relay_game root(test::short_delay, so, root_setup);
    if (!root.proxy.started()) {
        std::fprintf(stderr, "varrow_load: the root proxy did not start: %s\n",
                     root.proxy.output().c_str());
        return 1;
    }
    // Each proxy is registered as soon as it is known to have started, so that a set-up that hangs
    // later does not leave it running.
    dog.add(root.proxy.process().pid());
    if (auto in = test::bring_admin_in(root); !in) {
        std::fprintf(stderr, "varrow_load: the root's player: %s\n", in.message());
        return 1;
    }
    std::vector<std::unique_ptr<test::e2e_proxy>> relays;
    std::vector<std::unique_ptr<tree_client>> backbone;
    const int32_t frames_kept = o.seconds * 10 + frames_kept_beyond_window;
    // Index 0 is the root's player and relay r's player sits at r + 1; the hop figures below rely
    // on that shift. This entry owns nothing, as the root game holds its client.
    backbone.push_back(std::make_unique<tree_client>());
    backbone[0]->frames_kept = frames_kept;
    backbone[0]->client = &root.admin;
    std::vector<q2_client*> going = {&root.admin};
    for (int r = 0; r < o.relays; ++r) {
        auto b = std::make_unique<test::e2e_proxy>(
            test::chain_b_config(root.proxy.port(), test::short_delay,
                                 std::to_string(relay_maxclients)),
            std::vector<std::string>{},
            std::vector<std::string>{"--delay-seconds", std::to_string(o.delay_seconds)}, o.proxy);
        if (!b->started()) {
            std::fprintf(stderr, "varrow_load: relay %d did not start: %s\n", r + 1,
                         b->output().c_str());
            return 1;
        }
        dog.add(b->process().pid());
        auto c = std::make_unique<tree_client>();
        c->frames_kept = frames_kept;
        c->owned = std::make_unique<q2_client>(
            b->port(),
            test::options_for("relay" + std::to_string(r + 1), 90, test::admin_password));
        c->client = c->owned.get();
        q2_client& player = *c->client;
        auto lobby = test::relay_to_upstream_lobby(player, root.proxy.port(), going);
        // A failure in the lobby step is passed on as the result, so the one check below reports
        // either step.
        auto in = lobby ? test::relay_spectates_upstream(player, test::admin_name,
                                                         root.server.level_name(), going)
                        : lobby;
        if (!in) {
            std::fprintf(stderr, "varrow_load: relay %d's player: %s\n", r + 1, in.message());
            return 1;
        }
        going.push_back(&player);
        relays.push_back(std::move(b));
        backbone.push_back(std::move(c));
    }
    // Started only now because the set-up calls above were handed these same clients in going, and
    // a client must not be driven by two threads. Declared after backbone, so on any return its
    // thread ends before the clients are destroyed.
    pump_group backbone_pump;
    for (auto& c : backbone) backbone_pump.add(c.get());
    std::printf("set-up: the root's player and %d relays' players in the game\n", o.relays);
    std::fflush(stdout);

    // The spectators, a few joining at once; each one goes to a pump thread once it is in.
    std::vector<std::unique_ptr<tree_client>> watchers;
    // The whole list is built before any joiner starts and does not change size afterwards, so the
    // joiners can index it without a lock.
    for (int r = 0; r < o.relays; ++r) {
        for (int k = 0; k < o.per_relay; ++k) {
            auto c = std::make_unique<tree_client>();
            c->relay = r;
            c->frames_kept = frames_kept;
            c->owned = std::make_unique<q2_client>(
                relays[r]->port(),
                test::options_for("w" + std::to_string(r + 1) + "_" + std::to_string(k + 1)));
            c->client = c->owned.get();
            watchers.push_back(std::move(c));
        }
    }
    std::vector<std::unique_ptr<pump_group>> pumps;
    // 30 spectators divide to 0 and still get one pump, 1000 get 15, and 2000 would get 31 but are
    // held to 16.
    const int pump_threads = std::clamp(spectators / spectators_per_pump, 1, most_pumps);
    for (int i = 0; i < pump_threads; ++i) pumps.push_back(std::make_unique<pump_group>());
    std::atomic<size_t> next{0};
    std::atomic<int> joined{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    const auto join_start = monotonic_ns();
    {
        std::vector<std::thread> joiners;
        for (int j = 0; j < o.joiners; ++j) {
            joiners.emplace_back([&] {
                // The atomic counter hands each index to a single joiner, and a joiner ends when
                // it draws one past the list. A failed join moves on through the same increment,
                // so one bad client does not stop the others.
                for (size_t i = next++; i < watchers.size(); i = next++) {
                    tree_client& w = *watchers[i];
                    const std::string why = join_spectator(
                        *w.client, "relay" + std::to_string(w.relay + 1), root.server.level_name());
                    if (!why.empty()) {
                        std::lock_guard lock(failures_mutex);
                        failures.push_back(w.client->name() + ": " + why);
                        continue;
                    }
                    // Spreads the clients over the pumps in turn: with 15 pumps, watcher 17 goes
                    // to pump 2. The client belongs to that pump's thread from here, so the joiner
                    // must not use it again.
                    pumps[i % pumps.size()]->add(&w);
                    ++joined;
                }
            });
        }
        // After these joins failures can be read without its mutex.
        for (auto& t : joiners) t.join();
    }
    const double join_s = static_cast<double>(monotonic_ns() - join_start) / 1e9;
    std::printf("set-up: %d of %d spectators joined in %.1f s (%zu failed%s%s)\n", joined.load(),
                spectators, join_s, failures.size(),
                failures.empty() ? "" : "; first: ", failures.empty() ? "" : failures[0].c_str());
    std::fflush(stdout);

    // The window: CPU and memory of every proxy over it, the frames the root's player got in it.
    std::vector<pid_t> pids = {root.proxy.process().pid()};
    // Root first, then the relays in order; ticks_before, figures and the printed table share this
    // index.
    for (auto& b : relays) pids.push_back(b->process().pid());
    std::vector<std::optional<int64_t>> ticks_before;
    for (pid_t p : pids) ticks_before.push_back(cpu_ticks(p));
    // The wall clock, unlike the monotonic one used for durations, because the window's bounds are
    // compared with the times in first_seen.
    const int64_t window_start = realtime_ns();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    const int64_t window_end = realtime_ns();
    std::vector<proxy_figures> figures(pids.size());
    for (size_t i = 0; i < pids.size(); ++i) {
        const auto after = cpu_ticks(pids[i]);
        // Without both readings the CPU figure stays 0; a memory figure that could not be read
        // shows as -1.
        if (after && ticks_before[i]) figures[i].cpu_s = stat_seconds(*after - *ticks_before[i]);
        figures[i].rss_kb = resident_kb(pids[i]).value_or(-1);
    }
    const std::string load_after = load_average();
    // What the root's player got in the window reaches the last spectators two delays later.
    std::this_thread::sleep_for(std::chrono::nanoseconds(2 * delay_ns) + 2s);
    // Everything below reads histories, arrival times and turns without locks, which holds only
    // once all pump threads have been joined.
    for (auto& p : pumps) p->stop();
    backbone_pump.stop();
    std::vector<int64_t> turns;
    for (auto& p : pumps) turns.insert(turns.end(), p->turns().begin(), p->turns().end());
    // Covers the tool's whole life, set-up included, and not just the window as the proxies'
    // figures do.
    const auto tool_cpu = read_cpu(::getpid());
    const long tool_rss_kb = resident_kb(::getpid()).value_or(-1);

    const tree_client& player = *backbone[0];
    // The frames that first reached the root's player from window_start up to but not including
    // window_end. They come out of an ordered map, so the list is sorted, as the binary_search
    // below requires.
    std::vector<int32_t> window;
    for (const auto& [n, at] : player.first_seen)
        if (at >= window_start && at < window_end) window.push_back(n);
    // One entry per window frame, holding the size of the datagram that carried it; a datagram
    // with two such frames is counted twice.
    std::vector<size_t> sizes;
    for (const auto& p : root.admin.received())
        for (const auto& m : p.messages)
            if (m.type == test::svc::frame &&
                std::binary_search(window.begin(), window.end(), m.frame))
                sizes.push_back(p.bytes.size());
    std::sort(sizes.begin(), sizes.end());

    // The time each hop adds beyond the configured delay. With a 10 s delay, a frame reaching the
    // root's player at 100.000 s, the relay's at 110.004 s and a spectator at 120.009 s gives 4
    // ms, 5 ms and 9 ms through both.
    std::vector<int64_t> root_hop, relay_hop, through;
    size_t whole = 0, judged = 0;
    size_t missing = 0, not_whole = 0, differing = 0;
    std::string first_fault;
    std::vector<std::string> faulty;
    std::map<int, std::pair<size_t, size_t>> spectator_ages;  // frames, faulty ones
    // Adds one client's verdict to the totals. Relay players are taken before the spectators, so
    // first_fault names a relay player if one is faulty, which points at the hop where the trouble
    // began.
    const auto take = [&](const tree_client& c, const char* who) {
        const judgement j = judge(c, root.admin, window);
        ++judged;
        whole += j.whole() ? 1 : 0;
        missing += j.missing;
        not_whole += j.not_whole;
        differing += j.differing;
        if (c.relay >= 0) {
            for (const auto& [age, n] : j.frames_by_age) spectator_ages[age].first += n;
            for (const auto& [age, n] : j.faulty_by_age) spectator_ages[age].second += n;
        }
        if (first_fault.empty() && !j.whole())
            first_fault = std::string(who) + " " + c.client->name() + ": " + j.first_fault;
        // Lists at most eight clients, so that a broken run does not flood the report.
        if (!j.whole() && faulty.size() < 8)
            faulty.push_back(c.client->name() + " (state " +
                             std::to_string(static_cast<int>(c.client->current_state())) +
                             ", latest frame " + std::to_string(c.client->last_frame()) +
                             ", datagrams " +
                             std::to_string(c.datagrams + c.client->received().size()) + ")");
    };
    // Starts at 1 because the root's player is the reference itself.
    for (size_t r = 1; r < backbone.size(); ++r) {
        take(*backbone[r], "relay player");
        for (int32_t n : window) {
            const auto at = backbone[r]->first_seen.find(n);
            // A frame that did not arrive gives no sample; it is counted as missing by judge
            // instead. The at() lookup cannot throw, since window was drawn from that same map.
            if (at != backbone[r]->first_seen.end())
                root_hop.push_back(at->second - player.first_seen.at(n) - delay_ns);
        }
    }
    for (const auto& w : watchers) {
        // A client that is active but has noted no frame is still judged, so its silence shows up
        // as missing frames.
        if (w->first_seen.empty() && w->client->current_state() != q2_client::state::active)
            continue;  // never joined: counted among the failures
        take(*w, "spectator");
        // The player of the relay this spectator is on, one place further in backbone because of
        // the root's player at 0.
        const auto& upstream = backbone[static_cast<size_t>(w->relay) + 1]->first_seen;
        for (int32_t n : window) {
            const auto at = w->first_seen.find(n);
            const auto before = upstream.find(n);
            if (at == w->first_seen.end() || before == upstream.end()) continue;
            relay_hop.push_back(at->second - before->second - delay_ns);
            through.push_back(at->second - player.first_seen.at(n) - 2 * delay_ns);
        }
    }

    std::printf("\nwindow: %d s, %zu frames of the root's player (frames %d to %d)\n", o.seconds,
                window.size(), window.empty() ? 0 : window.front(),
                window.empty() ? 0 : window.back());
    // An empty window would leave front() and back() undefined and divide the mean by zero.
    if (!sizes.empty())
        std::printf("root player's datagrams: %zu to %zu bytes, median %zu, mean %.0f\n",
                    sizes.front(), sizes.back(), sizes[sizes.size() / 2],
                    static_cast<double>(std::accumulate(sizes.begin(), sizes.end(), size_t{0})) /
                        static_cast<double>(sizes.size()));
    std::printf(
        "clients judged: %zu (%d relay players, %zu spectators); whole: %zu; frames missing %zu, "
        "not whole %zu, differing from the root player's %zu%s%s\n",
        judged, o.relays, judged - static_cast<size_t>(o.relays), whole, missing, not_whole,
        differing, first_fault.empty() ? "" : "; first: ", first_fault.c_str());
    for (const auto& f : faulty) std::printf("  not whole: %s\n", f.c_str());
    std::printf("spectators' frames of the window by the age of their base (0: complete):");
    for (const auto& [age, n] : spectator_ages)
        std::printf(" %d: %zu (%zu faulty);", age, n.first, n.second);
    std::printf("\n");
    const auto print_hop = [](const char* name, const std::vector<int64_t>& ns) {
        const percentiles p = of(ns);
        std::printf("%-52s p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  (%zu samples)\n", name, p.p50,
                    p.p99, p.max, p.samples);
    };
    print_hop("hop root -> relay player, minus the delay", root_hop);
    print_hop("hop relay -> spectator, minus the delay", relay_hop);
    print_hop("root player -> spectator, minus both delays", through);
    std::printf("%-8s %8s %12s %10s\n", "proxy", "pid", "CPU % of 1", "VmRSS kB");
    // 100 stands for one core kept busy: 30 s of CPU over a 60 s window prints 50.0, and a process
    // with several busy threads can pass 100.
    for (size_t i = 0; i < pids.size(); ++i)
        std::printf("%-8s %8d %12.1f %10ld\n",
                    i == 0 ? "root" : ("relay" + std::to_string(i)).c_str(), pids[i],
                    100.0 * figures[i].cpu_s / o.seconds, figures[i].rss_kb);
    const percentiles t = of(turns);
    std::printf(
        "load average after the window: %s; latencies are the kernel's receive times at the "
        "clients' sockets\n"
        "the tool itself: %d pump threads for the spectators, turns that read p50 %.2f ms, p99 "
        "%.2f ms, max %.2f ms (a spectator's move waits for its turn); CPU %.1f s in all, VmRSS "
        "%ld kB\n",
        load_after.c_str(), pump_threads, t.p50, t.p99, t.max,
        tool_cpu ? stat_seconds(tool_cpu->stat_ticks) : -1.0, tool_rss_kb);
    // The pumps have ended, so this thread may use the clients again. The root's player is left
    // out, as the root game holds it.
    for (const auto& w : watchers) w->client->quit();
    for (size_t r = 1; r < backbone.size(); ++r) backbone[r]->client->quit();
    return 0;
}

}  // namespace varrow::load
