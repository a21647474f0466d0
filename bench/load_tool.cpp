// varrow_load: measures the built proxy on loopback under a fixed stream of server packets fanned
// out to one player and K spectators, then a plain UDP forwarder under the same load, and prints
// both side by side.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "load_cameras.hpp"
#include "load_chat_flood.hpp"
#include "load_clients.hpp"
#include "load_game_server.hpp"
#include "load_http_flood.hpp"
#include "load_phase.hpp"
#include "load_stamp.hpp"
#include "load_system.hpp"
#include "load_tree.hpp"
#include "plain_forwarder.hpp"
#include "support/config_builder.hpp"
#include "support/process.hpp"
#include "support/q2_client.hpp"
#include "support/udp_peer.hpp"

namespace {

using namespace std::chrono_literals;
using varrow::load::phase_result;
using varrow::test::q2_client;

// Runs one of four measurements of the proxy, chosen by the options, and prints the figures. In
// the ordinary run a single run_context carries the scripted server and the client sockets through
// two phases: measure_proxy opens and joins the clients, then measure_forwarder sends to the same
// sockets through a child started from this very executable. That order is needed, since the
// second phase takes its ports from the clients of the first. Child processes started here are
// held in watched_process objects, so they are stopped on the normal way out and killed by the
// watchdog when the run takes too long.
constexpr const char* usage =
    "usage: varrow_load [options]\n"
    "Starts the built varrow proxy on loopback with a scripted game server, one player (the\n"
    "admin) and K spectators, sends R packets a second of S bytes for T seconds and measures\n"
    "what reaches the clients; then does the same through a plain UDP forwarder, and prints\n"
    "both side by side, with the proxy's resident memory at start-up.\n"
    "\n"
    "  -k, --spectators K   spectators, 0 to 127 (default 127)\n"
    "  -r, --rate R         server packets a second, 1 to 20000 (default 1000)\n"
    "  -s, --size S         bytes per server packet, 200 to 1380 (default 1200)\n"
    "  -t, --seconds T      length of each measurement, 1 to 30 (default 5)\n"
    "  -d, --delay D        the proxy's delay in server packets, 1 to 600 (default 10)\n"
    "      --receivers N    receive threads, 1 to 16 (default 4)\n"
    "      --delay-seconds D  the proxy's delay in seconds instead (1 to 1800)\n"
    "      --stalled N      the last N of the K spectators stop acknowledging during the\n"
    "                       proxy's burst (their moves stand still); the latencies shown are\n"
    "                       the player's and the other spectators'\n"
    "      --http-flood N   the proxy serves its HTTP pages (--http) and N threads (0 to 64)\n"
    "                       ask for them, one connection per request, while measuring\n"
    "      --ring-memory T  instead of the above: the player alone for T seconds (10 to 2400)\n"
    "                       of R packets a second of S bytes (up to 1399), the proxy's VmRSS\n"
    "                       read every 10 s, against the payload its ring holds\n"
    "      --chat-flood N   a lobby client sends N \"say\" lines a second (1 to 100000) to the\n"
    "                       proxy while it is measured\n"
    "      --tree R         instead of the above: a tree of proxies on the scripted game server\n"
    "                       at ten frames a second: a root proxy with the player, R relay\n"
    "                       proxies (1 to 16) whose players spectate the root's player through\n"
    "                       its lobby, and K spectators on each relay (-k); every proxy runs\n"
    "                       with --delay-seconds D (default 1); the stream is measured for T\n"
    "                       seconds (-t) and every spectator's frames are judged against the\n"
    "                       player's (the built proxy only)\n"
    "      --joiners J      tree: spectators joining at once, 1 to 16 (default 6)\n"
    "      --moving M       tree: moving entities in the scripted world, 4 to 26 (default 4)\n"
    "      --crowd C        tree: the world's crowd, 0 to 80 entities that stride and surge\n"
    "                       (default 80: frames of 150 to 1 000 bytes; with more, a complete\n"
    "                       frame no longer fits in a datagram)\n"
    "      --busy-crowd B   tree: 1: the crowd also rolls every frame and changes its skins and\n"
    "                       effects in its surges (frames of about 400 to 1 300 bytes)\n"
    "      --cameras N      instead of the above: the stock dedicated server of the shared\n"
    "                       peers with P scripted players in its game (--players, 1 to 8,\n"
    "                       default 2), the proxy with N cameras (1 to 8) on it and W\n"
    "                       spectators (--watchers, 0 to 16, default 0) spread over the\n"
    "                       cameras' games; the proxy's CPU time and VmRSS over T seconds (-t),\n"
    "                       against the same proxy without cameras\n"
    "      --proxy PATH     the proxy binary (default: the one this tool was built with)\n"
    "      --help           this text\n"
    "\n"
    "R x T is at most 100000. Exits 1 when the set-up fails, 2 on a bad option.\n";

const std::string admin_password = "load-admin";
constexpr int max_spectators = 127;
// The admin and the largest number of spectators fill it exactly: 1 + 127 = 128.
constexpr int proxy_maxclients = 128;
constexpr int join_threads = 8;
constexpr int receive_buffer_bytes = 4 * 1024 * 1024;
// Handed to the forwarder child as its --lifetime; it has to cover the whole second phase, whose
// stream alone may last 30 s.
constexpr int forwarder_lifetime_s = 120;
// Bounds rate times duration, not either one alone: 20000 packets a second are accepted for 5 s
// and refused for 6 s.
constexpr size_t max_packets = 100000;
// A spectator's copy carries an fov the player's has not: room for it.
constexpr int max_spectator_size = 1380;

struct load_options {
    int spectators = max_spectators;
    int rate = 1000;
    int size = 1200;
    int seconds = 5;
    int delay = 10;
    int receivers = 4;
    // Zero means the option was not given. The ordinary run then passes no --delay-seconds at all,
    // the ring memory run falls back to 600 and the tree to 1.
    int delay_seconds = 0;
    int ring_memory = 0;
    int stalled = 0;
    int tree = 0;
    int cameras = 0;
    int players = 2;
    int watchers = 0;
    int joiners = 6;
    int moving = 4;
    int crowd = 80;
    int busy_crowd = 0;
    // -1: no HTTP pages; 0: --http on and left alone; N: N threads flood it while measuring.
    int http_flood = -1;
    int chat_flood = 0;
    std::string proxy;
};

// Accepts a value only if the whole text is a decimal number within the range: "10x" and an empty
// text are refused. A number too large for long is clamped by strtol and then fails the range
// check. `value` is left alone on failure.
bool read_int(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// One row of the option table. The member pointer says which load_options field receives the
// value, so a new integer option needs a field and a row but no parsing code. An empty short name
// means that the option has only its long form.
struct int_option {
    const char* short_name;
    const char* long_name;
    int low;
    int high;
    int load_options::*field;
};

// The ranges cover typed values only; defaults are not run through them. That is how http_flood
// can start at -1, a value the command line cannot give. Limits that depend on the mode or on two
// options together are checked in parse_options after the loop.
const int_option int_options[] = {
    {"-k", "--spectators", 0, max_spectators, &load_options::spectators},
    {"-r", "--rate", 1, 20000, &load_options::rate},
    {"-s", "--size", 200, 1399, &load_options::size},
    {"-t", "--seconds", 1, 30, &load_options::seconds},
    {"-d", "--delay", 1, 600, &load_options::delay},
    {"", "--receivers", 1, 16, &load_options::receivers},
    {"", "--delay-seconds", 1, 1800, &load_options::delay_seconds},
    {"", "--ring-memory", 10, 2400, &load_options::ring_memory},
    {"", "--chat-flood", 1, 100000, &load_options::chat_flood},
    {"", "--stalled", 0, max_spectators, &load_options::stalled},
    {"", "--tree", 1, 16, &load_options::tree},
    {"", "--cameras", 1, 8, &load_options::cameras},
    {"", "--players", 1, 8, &load_options::players},
    {"", "--watchers", 0, 16, &load_options::watchers},
    {"", "--joiners", 1, 16, &load_options::joiners},
    {"", "--moving", 4, 26, &load_options::moving},
    {"", "--crowd", 0, 80, &load_options::crowd},
    {"", "--busy-crowd", 0, 1, &load_options::busy_crowd},
    {"", "--http-flood", 0, 64, &load_options::http_flood},
};

// 0: go on; 1: --help was shown; 2: a bad option.
int parse_options(int argc, char** argv, load_options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 1;
        }
        // A trailing --proxy without a path falls through to the table, matches nothing there and
        // ends as a bad option.
        if (arg == "--proxy" && i + 1 < argc) {
            o.proxy = argv[++i];
            continue;
        }
        const int_option* match = nullptr;
        for (const auto& opt : int_options) {
            // The test for an empty short name keeps an empty argument from matching the options
            // that have only a long one.
            if (arg == opt.long_name || (*opt.short_name != '\0' && arg == opt.short_name))
                match = &opt;
        }
        // The order of these conditions matters: argv is advanced only when an option matched and
        // a value follows it, and match is dereferenced only after the null check. `arg` still
        // holds the option's name for the message.
        if (match == nullptr || i + 1 >= argc ||
            !read_int(argv[++i], match->low, match->high, o.*(match->field))) {
            std::fprintf(stderr, "varrow_load: bad option or value: %s (see --help)\n",
                         arg.c_str());
            return 2;
        }
    }
    // The remaining checks concern the packet stream of the other modes, so tree and camera runs
    // skip them.
    if (o.tree > 0 || o.cameras > 0) return 0;
    // This mode has the player alone, so the stalled and spectator size limits do not apply, and
    // the packet count uses its own duration: at 1000 packets a second 100 s is the longest run
    // accepted.
    if (o.ring_memory > 0) {
        if (static_cast<size_t>(o.rate) * static_cast<size_t>(o.ring_memory) > max_packets) {
            std::fprintf(stderr, "varrow_load: R x T must be at most %zu\n", max_packets);
            return 2;
        }
        return 0;
    }
    if (o.stalled > o.spectators) {
        std::fprintf(stderr, "varrow_load: N stalled must be at most K\n");
        return 2;
    }
    // The table lets sizes up to 1399 through for the ring memory run; the lower limit applies
    // only once that mode has returned above.
    if (o.size > max_spectator_size) {
        std::fprintf(stderr, "varrow_load: S is at most %d with spectators\n", max_spectator_size);
        return 2;
    }
    if (static_cast<size_t>(o.rate) * static_cast<size_t>(o.seconds) > max_packets) {
        std::fprintf(stderr, "varrow_load: R x T must be at most %zu\n", max_packets);
        return 2;
    }
    return 0;
}

// Looks for the binary at the path known from the build, then beside this executable, then one
// directory up. An empty result means none of them exists, and run reports that.
std::string default_proxy_binary() {
    const std::string built = varrow::test::varrow_binary();
    if (!built.empty() && std::filesystem::exists(built)) return built;
    const std::filesystem::path here = std::filesystem::path(varrow::load::own_executable());
    for (const auto& candidate :
         {here.parent_path() / "varrow", here.parent_path().parent_path() / "varrow"}) {
        if (std::filesystem::exists(candidate)) return candidate.string();
    }
    return {};
}

// Kills the processes the tool started, by their pid, and ends the tool when the run overstays.
class watchdog {
  public:
    // The thread starts inside the constructor, so the time limit counts from the creation of the
    // object, before a process has been added.
    explicit watchdog(std::chrono::seconds limit) : thread_([this, limit] { watch(limit); }) {}
    ~watchdog() {
        {
            // Setting the flag under the mutex keeps the change from slipping between the waiter's
            // test of it and its going to sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        // The thread uses the members, so it must have ended before they are destroyed.
        thread_.join();
    }
    void add(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.push_back(pid);
    }
    void remove(pid_t pid) {
        std::lock_guard lock(mutex_);
        std::erase(pids_, pid);
    }

  private:
    void watch(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // True only when done_ was set; waking for no reason just tests the flag again. False
        // means that the limit has passed.
        if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "varrow_load: the run took longer than %lld s; stopping\n",
                     static_cast<long long>(limit.count()));
        // The mutex is still held here, so a process being added or removed at this moment cannot
        // change the list during the loop.
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        // Ends the tool without running destructors: the main thread may be stuck in a wait, and
        // unwinding it is not possible from here. Status 3 tells this end apart from a failed
        // set-up (1) and a bad option (2).
        std::_Exit(3);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::vector<pid_t> pids_;
    // Declared last on purpose. Members are built in this order, so the mutex, the condition, the
    // flag and the list exist before the thread that uses them starts.
    std::thread thread_;
};

// A started child process that the watchdog knows about while it lives.
struct watched_process {
    // In the initialisers `dog` and `process` name the members and the bracketed `dog` the
    // parameter. The watchdog is held by reference and must outlive this object, so it has to be
    // declared first wherever both are local.
    watched_process(watchdog& dog, varrow::test::launch_options options)
        : dog(dog), process(std::move(options)) {
        dog.add(process.pid());
    }
    ~watched_process() {
        // The process is stopped before it is removed from the list, so the watchdog can still
        // kill it if stopping hangs.
        process.stop(SIGTERM, 5s);
        dog.remove(process.pid());
    }
    watchdog& dog;
    varrow::test::proxy_process process;
};

// Builds the configuration and the arguments for one proxy start; nothing is started here. The
// delay in packets is written to the configuration even when a delay in seconds is passed as an
// argument as well.
varrow::test::launch_options proxy_launch(const std::string& binary, int maxclients, int delay,
                                          int client_port, int server_port, int delay_seconds = 0,
                                          bool http = false) {
    varrow::test::config_values v;
    v.client_port = std::to_string(client_port);
    v.maxclients = std::to_string(maxclients);
    v.delay = std::to_string(delay);
    v.admin_password = admin_password;
    v.servers[0] = "127.0.0.1:" + std::to_string(server_port);
    varrow::test::launch_options options;
    options.config = varrow::test::config_text(v);
    options.binary = binary;
    if (delay_seconds > 0) options.arguments = {"--delay-seconds", std::to_string(delay_seconds)};
    if (http) {
        options.arguments.push_back("--http");
        // Port 0 leaves the choice to the system; http_port_of later reads the real port from the
        // proxy's report.
        options.arguments.push_back("127.0.0.1:0");
    }
    return options;
}

// Error messages quote at most the last 2000 characters of a child's output, with dots in front
// when something was cut.
std::string output_tail(const varrow::test::proxy_process& p) {
    std::string text = p.output();
    constexpr size_t keep = 2000;
    return text.size() > keep ? "..." + text.substr(text.size() - keep) : text;
}

// The proxy's VmRSS right after its banner, from a start of its own.
std::optional<long> startup_rss(watchdog& dog, const std::string& binary, int maxclients, int delay,
                                std::string& error, int delay_seconds = 0) {
    // No client joins this proxy, so the reading is that of an idle process. The child is stopped
    // when `proxy` goes out of scope, which is after the return value has been read.
    watched_process proxy(dog, proxy_launch(binary, maxclients, delay,
                                            varrow::test::free_udp_port(), 27910, delay_seconds));
    if (!proxy.process.wait_for_banner(10s)) {
        error = "the proxy printed no banner:\n" + output_tail(proxy.process);
        return std::nullopt;
    }
    // This can be empty while `error` is empty too, when the banner came but the memory could not
    // be read. Callers test `error` to tell the two cases apart.
    return varrow::load::resident_kb(proxy.process.pid());
}

// The TCP port of the report's http line; 0 when it has none (yet, after 5 s).
int http_port_of(const varrow::test::proxy_process& p) {
    // The key begins with a line break, so it matches only at the start of a line, and atoi stops
    // at the first character behind the port number.
    const std::string key = "\n  http             TCP port ";
    for (int i = 0; i < 50; ++i) {
        const std::string out = p.stdout_text();
        const size_t at = out.find(key);
        if (at != std::string::npos) return std::atoi(out.c_str() + at + key.size());
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

// Counts line breaks, so a last line without one is not included.
int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// What the two phases of an ordinary run share. `admin` and `spectators` own the clients;
// `clients` only points to them, the admin first, and `fds` holds their descriptors in the same
// order. Nothing here closes a descriptor from `fds`, since it belongs to its client. The clients
// must stay open until the forwarder phase is over.
struct run_context {
    run_context(const load_options& options, watchdog& watch) : o(options), dog(watch) {}

    const load_options& o;
    watchdog& dog;
    varrow::load::load_game_server server;
    std::unique_ptr<q2_client> admin;
    std::vector<std::unique_ptr<q2_client>> spectators;
    std::vector<q2_client*> clients;
    std::vector<int> fds;
    bool kernel_stamps = true;
    int proxy_stderr_lines = 0;
    std::string proxy_stderr;
};

int fail(const std::string& why) {
    std::fprintf(stderr, "varrow_load: set-up failed: %s\n", why.c_str());
    return 1;
}

// Finds each client's descriptor by its port, because the measurement reads the sockets directly.
// Returns an empty text on success and the reason otherwise.
std::string find_client_sockets(run_context& c) {
    for (auto* client : c.clients) {
        const int fd = varrow::load::socket_bound_to(client->port());
        if (fd < 0) return "no socket found for client port " + std::to_string(client->port());
        // prepare_receiver stands first so that it runs for each socket even after one has failed;
        // the other way round the && would skip it and leave the buffers small.
        c.kernel_stamps =
            varrow::load::prepare_receiver(fd, receive_buffer_bytes) && c.kernel_stamps;
        c.fds.push_back(fd);
    }
    return {};
}

// The settings both phases have in common. With the defaults, 1000 a second for 5 s, there are
// 5000 packets, one every 1,000,000 ns, and a delay of 10 gives 9 trailing ones.
varrow::load::phase_settings base_settings(const load_options& o) {
    varrow::load::phase_settings s;
    s.packets = static_cast<size_t>(o.rate) * static_cast<size_t>(o.seconds);
    // The delay is at least 1 by the option table, so the subtraction cannot go below zero before
    // the cast to an unsigned type.
    s.trailing = static_cast<size_t>(o.delay - 1);
    s.size = static_cast<size_t>(o.size);
    // Integer division drops the remainder: a rate of 3 gives 333,333,333 ns, so the stream may
    // run a hair faster than asked but not slower.
    s.interval_ns = 1'000'000'000LL / o.rate;
    s.receiver_threads = o.receivers;
    return s;
}

// Starts the proxy, brings in the admin and then the spectators, runs the phase and stops the
// proxy. The clients it creates stay in the context for measure_forwarder. On failure `error`
// holds the reason, and the children and helpers made so far are cleaned up by their destructors.
std::optional<phase_result> measure_proxy(run_context& c, const std::string& binary,
                                          std::string& error) {
    const int port = varrow::test::free_udp_port();
    watched_process proxy(c.dog,
                          proxy_launch(binary, proxy_maxclients, c.o.delay, port, c.server.port(),
                                       c.o.delay_seconds, c.o.http_flood >= 0));
    const auto banner = proxy.process.wait_for_banner(10s);
    if (!banner) {
        error = "the proxy printed no banner:\n" + output_tail(proxy.process);
        return std::nullopt;
    }
    std::printf("proxy: %s\n", banner->c_str());
    c.admin = std::make_unique<q2_client>(port, varrow::load::admin_options(admin_password));
    const std::string entry = "127.0.0.1:" + std::to_string(c.server.port());
    if (auto why = varrow::load::bring_admin_in(*c.admin, c.server, entry, c.o.delay);
        !why.empty()) {
        error = why + "\n" + output_tail(proxy.process);
        return std::nullopt;
    }
    // A ring in seconds opens to spectators once its first datagram has waited its delay.
    if (c.o.delay_seconds > 0)
        c.admin->pump_until([] { return false; }, std::chrono::seconds(c.o.delay_seconds + 1));
    // Numbering starts at 1 because number 0 is taken by the chat flood's client below.
    for (int i = 1; i <= c.o.spectators; ++i)
        c.spectators.push_back(
            std::make_unique<q2_client>(port, varrow::load::spectator_options(i)));
    // The admin goes in front of the spectators; find_client_sockets keeps this order, so
    // clients[i] and fds[i] belong together.
    c.clients.push_back(c.admin.get());
    for (auto& s : c.spectators) c.clients.push_back(s.get());
    // The large receive buffers from the start: a spectator that has joined is not read again
    // until the measurement, and what comes for it meanwhile must wait for it whole, as it
    // would be read by a stock client.
    if (auto why = find_client_sockets(c); !why.empty()) {
        error = why;
        return std::nullopt;
    }
    const auto join_start = std::chrono::steady_clock::now();
    if (auto why = varrow::load::bring_spectators_in(c.spectators, *c.admin, join_threads);
        !why.empty()) {
        error = why + "\n" + output_tail(proxy.process);
        return std::nullopt;
    }
    const double join_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - join_start).count();
    std::printf("set-up: the admin plays on the scripted server; %d spectators joined in %.1f s\n",
                c.o.spectators, join_s);
    auto s = base_settings(c.o);
    s.name = "proxy";
    s.pid = proxy.process.pid();
    s.moves = true;
    // The same delay - 1 as `trailing`: at a delay of 10 both are 9.
    s.spectator_release = static_cast<size_t>(c.o.delay - 1);
    s.stalled = static_cast<size_t>(c.o.stalled);
    // Declared before `chat`, which is built on this client, so the flood is destroyed first. Both
    // go before the proxy, which was declared earlier still.
    std::unique_ptr<q2_client> chatter;
    std::unique_ptr<varrow::load::chat_flood> chat;
    if (c.o.chat_flood > 0) {
        chatter = std::make_unique<q2_client>(port, varrow::load::spectator_options(0));
        if (auto why = varrow::load::bring_flooder_in(*chatter); !why.empty()) {
            error = why;
            return std::nullopt;
        }
        // The flood gets 30 s more than the stream, so that it does not run out while the phase is
        // still going.
        chat =
            std::make_unique<varrow::load::chat_flood>(*chatter, c.o.chat_flood, c.o.seconds + 30);
    }
    std::unique_ptr<varrow::load::http_flood> flood;
    // A value of 0 also started the proxy with its pages, but only a positive one puts request
    // threads on them.
    if (c.o.http_flood > 0) {
        const int http_port = http_port_of(proxy.process);
        if (http_port == 0) {
            error = "no http line in the proxy's report:\n" + output_tail(proxy.process);
            return std::nullopt;
        }
        flood = std::make_unique<varrow::load::http_flood>(http_port, c.o.http_flood);
    }
    // The result is not tested yet: even after a failed phase the floods and the proxy are stopped
    // below, and the empty result is then returned with its `error`.
    auto r = run_phase(c.server, c.clients, c.fds, s, error);
    if (chat) {
        // Stopped before the counter is read, so the figure printed is the final one.
        chat->stop();
        std::printf("chat flood: %ld say lines sent during the measurement\n", chat->lines_sent());
    }
    if (flood) {
        flood->stop();
        std::printf(
            "http flood: %d threads, %llu requests sent, %llu answered, %llu refused or "
            "unanswered\n",
            c.o.http_flood, static_cast<unsigned long long>(flood->requests()),
            static_cast<unsigned long long>(flood->answered()),
            static_cast<unsigned long long>(flood->refused()));
    }
    // Stopped before its error output is read, so that lines written while shutting down are
    // counted as well.
    proxy.process.stop(SIGTERM, 5s);
    c.proxy_stderr = proxy.process.stderr_text();
    c.proxy_stderr_lines = count_lines(c.proxy_stderr);
    return r;
}

// Starts this executable again with --forwarder, which main hands on to run_plain_forwarder, and
// names the port of each client as an argument. It relies on the clients that measure_proxy left
// in the context; with an empty list the child would be given no ports.
std::optional<phase_result> measure_forwarder(run_context& c, std::string& error) {
    varrow::test::launch_options options;
    options.binary = varrow::load::own_executable();
    options.arguments = {"--forwarder", "--lifetime", std::to_string(forwarder_lifetime_s)};
    for (auto* client : c.clients) options.arguments.push_back(std::to_string(client->port()));
    watched_process forwarder(c.dog, std::move(options));
    const auto banner = forwarder.process.wait_for_banner(10s);
    int port = 0;
    // The banner is needed for more than proof of a start: the child's port is read from it, and a
    // line in another form counts as a failed start.
    if (!banner || std::sscanf(banner->c_str(), "plain forwarder on UDP port %d", &port) != 1) {
        error = "the plain forwarder did not start:\n" + output_tail(forwarder.process);
        return std::nullopt;
    }
    std::printf("forwarder: %s\n", banner->c_str());
    auto s = base_settings(c.o);
    s.name = "forwarder";
    s.pid = forwarder.process.pid();
    // Set only for this phase; the proxy phase leaves the field at its default.
    s.destination_port = port;
    s.all_exact = true;
    return run_phase(c.server, c.clients, c.fds, s, error);
}

// A missing value prints as a dash, which keeps it apart from a measured zero.
std::string number(std::optional<double> v, int decimals) {
    if (!v) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v);
    return text;
}

// Empty when either side is missing or the divisor is not positive, so the table shows a dash
// instead of infinity. 30 against 20 gives 1.50.
std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b <= 0) return std::nullopt;
    return *a / *b;
}

void row(const char* label, std::optional<double> proxy, std::optional<double> forwarder,
         int decimals, bool with_ratio) {
    // The strings that number returns live until printf has finished, which is what keeps these
    // pointers valid. Stored in variables beforehand, the pointers would dangle.
    std::printf("%-44s %14s %14s %10s\n", label, number(proxy, decimals).c_str(),
                number(forwarder, decimals).c_str(),
                with_ratio ? number(ratio(proxy, forwarder), 2).c_str() : "");
}

// Deliveries to all clients together: 5000 packets to 128 clients in 5 s make 640,000 / 5 =
// 128,000 a second.
std::optional<double> per_second(const phase_result& r) {
    if (r.send_seconds <= 0) return std::nullopt;
    return static_cast<double>(r.delivered) / r.send_seconds;
}

// CPU seconds spread over datagrams, in microseconds: 2.56 s over 640,000 datagrams is 4 us each.
// Empty without a reading or without datagrams, which also avoids dividing by zero.
std::optional<double> us_per(std::optional<double> seconds, uint64_t datagrams) {
    if (!seconds || datagrams == 0) return std::nullopt;
    return *seconds * 1e6 / static_cast<double>(datagrams);
}

double as_double(uint64_t v) {
    return static_cast<double>(v);
}

void print_table(const phase_result& p, const phase_result& f, int spectators) {
    const bool with_spectators = spectators > 0;
    // Without spectators their latency rows show dashes, whatever the result fields hold.
    auto spect = [&](std::optional<double> v) { return with_spectators ? v : std::nullopt; };
    std::printf("\n%-44s %14s %14s %10s\n", "", "proxy", "forwarder", "proxy/fwd");
    row("delivered datagrams per second", per_second(p), per_second(f), 1, true);
    row("datagrams lost (expected - delivered)", as_double(p.expected - p.delivered),
        as_double(f.expected - f.delivered), 0, false);
    row("  of expected", as_double(p.expected), as_double(f.expected), 0, false);
    row("sequence gaps seen by the clients", as_double(p.sequence_gaps), as_double(f.sequence_gaps),
        0, false);
    row("player latency p50 (us)", p.player.p50, f.player.p50, 1, true);
    row("player latency p99 (us)", p.player.p99, f.player.p99, 1, true);
    // No ratio on the two raw rows, because the proxy holds spectators back by its ring delay. The
    // rows with that delay taken off carry the ratio instead.
    row("spectator latency p50 (us)", spect(p.spectators.p50), spect(f.spectators.p50), 1, false);
    row("spectator latency p99 (us)", spect(p.spectators.p99), spect(f.spectators.p99), 1, false);
    row("spectator latency minus ring delay p50 (us)", spect(p.spectators_added.p50),
        spect(f.spectators_added.p50), 1, true);
    row("spectator latency minus ring delay p99 (us)", spect(p.spectators_added.p99),
        spect(f.spectators_added.p99), 1, true);
    // The divisor is `stamped`, the number print_details gives as stream datagrams, and not
    // `delivered`, which the first row uses.
    row("CPU us per delivered datagram (/proc stat)", us_per(p.cpu_stat_s, p.stamped),
        us_per(f.cpu_stat_s, f.stamped), 3, true);
    row("CPU us per delivered datagram (CPU clock)", us_per(p.cpu_clock_s, p.stamped),
        us_per(f.cpu_clock_s, f.stamped), 3, true);
}

// Prints the counters behind the table, one paragraph per phase. The number of datagrams checked
// is not stored but is the sum of exact and not_exact. The arguments must stay in step with the
// format, casts included, since printf cannot convert them.
void print_details(const phase_result& r) {
    std::printf(
        "%s: %zu packets sent in %.3f s (%zu send errors); %llu measured deliveries to %zu "
        "clients (player %llu); out of order %llu, duplicates %llu, bad stamps %llu; byte-exact "
        "%llu of %llu checked; CPU %.2f s (stat) %s s (clock) over %llu stream datagrams (%llu "
        "datagrams in all); VmRSS at the end %s kB; receive times %s; %llu moves sent, %llu "
        "naming no frame\n",
        r.name.c_str(), r.packets_sent, r.send_seconds, r.send_errors,
        static_cast<unsigned long long>(r.delivered), r.clients,
        static_cast<unsigned long long>(r.player_delivered),
        static_cast<unsigned long long>(r.out_of_order),
        static_cast<unsigned long long>(r.duplicates),
        static_cast<unsigned long long>(r.bad_stamps), static_cast<unsigned long long>(r.exact),
        static_cast<unsigned long long>(r.exact + r.not_exact), r.cpu_stat_s,
        number(r.cpu_clock_s, 3).c_str(), static_cast<unsigned long long>(r.stamped),
        static_cast<unsigned long long>(r.datagrams),
        r.rss_end_kb ? std::to_string(*r.rss_end_kb).c_str() : "-",
        r.kernel_times ? "from the kernel" : "partly from the receive threads",
        static_cast<unsigned long long>(r.moves),
        static_cast<unsigned long long>(r.moves_without_frame));
}

// The player alone on a proxy with a delay in seconds: a stream at the given rate for the given
// time, the proxy's VmRSS every 10 s, and the payload its ring holds at each reading.
int run_ring_memory(const load_options& o, const std::string& binary) {
    const int delay_seconds = o.delay_seconds > 0 ? o.delay_seconds : 600;
    // Two minutes on top of the stream for the two proxy starts and the join: the longest stream,
    // 2400 s, gets 2520 s.
    watchdog dog(std::chrono::seconds(120 + o.ring_memory));
    std::printf(
        "varrow_load ring memory: R=%d packets/s, S=%d bytes, T=%d s, --delay-seconds %d; "
        "proxy %s\n",
        o.rate, o.size, o.ring_memory, delay_seconds, binary.c_str());
    std::string error;
    // The baseline comes from a proxy with the same maxclients and delays as the measured one, so
    // the difference is what the player and the stream add.
    const auto empty = startup_rss(dog, binary, 32, o.delay, error, delay_seconds);
    if (!empty) return fail(error.empty() ? "cannot read the proxy's VmRSS" : error);
    varrow::load::load_game_server server;
    if (!server.ready()) return fail(server.error());
    const int port = varrow::test::free_udp_port();
    watched_process proxy(dog,
                          proxy_launch(binary, 32, o.delay, port, server.port(), delay_seconds));
    if (!proxy.process.wait_for_banner(10s))
        return fail("the proxy printed no banner:\n" + output_tail(proxy.process));
    q2_client admin(port, varrow::load::admin_options(admin_password));
    const std::string entry = "127.0.0.1:" + std::to_string(server.port());
    if (auto why = varrow::load::bring_admin_in(admin, server, entry, 1); !why.empty())
        return fail(why + "\n" + output_tail(proxy.process));
    server.stream_frames(false);
    // Counted before the stream, so that what arrived while joining can be subtracted from the
    // total at the end.
    const size_t received_before = admin.received().size();
    const auto before = varrow::load::resident_kb(proxy.process.pid());
    const size_t packets = static_cast<size_t>(o.rate) * static_cast<size_t>(o.ring_memory);
    // No trailing packets here, as there are no spectators waiting for a delayed copy.
    auto b = server.plan_burst(packets, 0, static_cast<size_t>(o.size), 1'000'000'000LL / o.rate);
    server.start_burst(b, 0);
    const int64_t start = varrow::load::monotonic_ns();
    int64_t next_reading = start;
    long highest = 0;
    std::printf("%8s %10s %14s %14s\n", "t (s)", "VmRSS kB", "ring payload kB", "above empty kB");
    const auto read_once = [&] {
        const int64_t now = varrow::load::monotonic_ns();
        // The pump below calls this far more often than every 10 s; most calls end here.
        if (now < next_reading) return;
        // Moved on by a fixed step from the last due time, not from now, so late readings do not
        // add up to a drift. As it moves before the memory is read, a failed reading is left out
        // and not retried at once.
        next_reading += 10'000'000'000LL;
        const auto rss = varrow::load::resident_kb(proxy.process.pid());
        if (!rss) return;
        highest = std::max(highest, *rss);
        // The ring holds what was sent until its delay is full, and from then on a constant
        // amount. At 100 packets a second and 600 s it stops at 60,000 packets; with 1200 bytes
        // each that is 70,312.5 kB.
        const double held = std::min<double>(static_cast<double>(b->sent.load()),
                                             static_cast<double>(o.rate) * delay_seconds);
        std::printf("%8.0f %10ld %14.0f %14ld\n", static_cast<double>(now - start) / 1e9, *rss,
                    held * o.size / 1024.0, *rss - *empty);
        std::fflush(stdout);
    };
    // The condition does double duty: it takes the readings that are due and ends the pump once
    // the burst is done. The 30 s on top bound the wait if the burst never reports its end.
    admin.pump_until(
        [&] {
            read_once();
            return b->done.load();
        },
        std::chrono::seconds(o.ring_memory + 30));
    // A due time of zero lies in the past, so one more reading is taken at the end wherever the 10
    // s grid stands.
    next_reading = 0;
    read_once();
    // The same limit as in read_once, computed once more with the final number of packets sent.
    const double payload_kb = std::min<double>(static_cast<double>(b->sent.load()),
                                               static_cast<double>(o.rate) * delay_seconds) *
                              o.size / 1024.0;
    // A reading of -1 kB means that the memory before the stream could not be read. The ratio says
    // how many bytes of memory the proxy used for each byte of payload held; it prints as 0 when
    // nothing was sent.
    std::printf(
        "empty proxy VmRSS %ld kB (same options); %ld kB with the player in, before the stream; "
        "highest %ld kB; ring payload at the end %.0f kB; (highest - empty) / payload %.2f; "
        "%zu packets sent, %zu send errors; the player received %zu datagrams of the stream\n",
        *empty, before.value_or(-1), highest, payload_kb,
        payload_kb > 0 ? static_cast<double>(highest - *empty) / payload_kb : 0.0, b->sent.load(),
        b->send_errors.load(), admin.received().size() - received_before);
    return 0;
}

// Checks what can be checked before a process is started, then picks the mode. When several modes
// are asked for, ring memory comes before cameras and cameras before the tree.
int run(const load_options& o) {
    const std::string binary = o.proxy.empty() ? default_proxy_binary() : o.proxy;
    if (binary.empty()) return fail("no proxy binary found; give one with --proxy");
    if (!std::filesystem::exists(binary)) return fail("no proxy binary at " + binary);
    // A negative count means that the stamp does not fit into a packet of this size. The check
    // stands before the choice of mode and so applies to all of them.
    if (varrow::load::entities_for_size(static_cast<size_t>(o.size)) < 0)
        return fail("a packet of " + std::to_string(o.size) + " bytes has no room for the stamp");
    if (o.ring_memory > 0) return run_ring_memory(o, binary);
    // Cameras and tree are compiled in only with VARROW_LOAD_TREE. The options are still accepted
    // without it, so the user gets a reason instead of an unknown option.
    if (o.cameras > 0) {
#ifndef VARROW_LOAD_TREE
        return fail("the cameras mode was built without gtest, which its scripted clients need");
#else
        varrow::load::camera_cost_options c;
        c.cameras = o.cameras;
        c.players = o.players;
        c.spectators = o.watchers;
        c.seconds = o.seconds;
        c.proxy = binary;
        return varrow::load::run_cameras(c);
#endif
    }
    if (o.tree > 0) {
#ifndef VARROW_LOAD_TREE
        return fail("the tree mode was built without gtest, which its chain of proxies needs");
#else
        varrow::load::tree_options t;
        t.relays = o.tree;
        // Here -k counts the spectators on each relay, not the total: 4 relays with 10 each make
        // 40.
        t.per_relay = o.spectators;
        t.seconds = o.seconds;
        t.delay_seconds = o.delay_seconds > 0 ? o.delay_seconds : 1;
        t.joiners = o.joiners;
        t.moving_entities = o.moving;
        t.crowd = o.crowd;
        t.busy_crowd = o.busy_crowd != 0;
        t.proxy = binary;
        return varrow::load::run_tree(t);
#endif
    }
    // Grows with the stream length, since two phases and the joining must fit: 120 s for the
    // default 5 s, 220 s for the longest 30 s. It is declared before the context, which refers to
    // it.
    watchdog dog(std::chrono::seconds(100 + 4 * o.seconds));
    std::printf(
        "varrow_load: K=%d spectators (%d of them stalled), R=%d packets/s, S=%d bytes, T=%d s, "
        "delay %d; proxy %s\n",
        o.spectators, o.stalled, o.rate, o.size, o.seconds, o.delay, binary.c_str());
    std::string error;
    const auto rss32 = startup_rss(dog, binary, 32, o.delay, error);
    // Skipped when the first start failed, so that the first reason stays in `error`.
    const auto rss128 = rss32 ? startup_rss(dog, binary, 128, o.delay, error) : std::nullopt;
    if (!rss32 || !rss128) return fail(error.empty() ? "cannot read the proxy's VmRSS" : error);

    run_context c(o, dog);
    if (!c.server.ready()) return fail(c.server.error());
    // Must come before the forwarder phase, which sends to the clients opened here. By the time it
    // returns the proxy has been stopped, so the two are not measured side by side.
    const auto proxy = measure_proxy(c, binary, error);
    if (!proxy) return fail(error);
    const auto forwarder = measure_forwarder(c, error);
    if (!forwarder) return fail(error);

    print_table(*proxy, *forwarder, o.spectators);
    std::printf("\n");
    print_details(*proxy);
    print_details(*forwarder);
    std::printf(
        "proxy VmRSS right after the banner: %ld kB with maxclients 32, %ld kB with "
        "maxclients 128 (delay %d)\n",
        *rss32, *rss128, o.delay);
    // Only the first line is quoted. If the output has no line break, find returns npos and substr
    // takes the whole text.
    std::printf("proxy stderr: %d lines%s%s\n", c.proxy_stderr_lines,
                c.proxy_stderr_lines > 0 ? "; first: " : "",
                c.proxy_stderr.substr(0, c.proxy_stderr.find('\n')).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The child started by measure_forwarder enters here, before the normal options are parsed, as
    // those would refuse --forwarder. The program name and the flag itself are dropped from what
    // is passed on.
    if (argc >= 2 && std::strcmp(argv[1], "--forwarder") == 0)
        return varrow::load::run_plain_forwarder(argc - 2, argv + 2);
    load_options o;
    const int parsed = parse_options(argc, argv, o);
    // Showing the help is a success for the shell, so 1 becomes exit status 0 and a bad option
    // stays 2.
    if (parsed != 0) return parsed == 1 ? 0 : 2;
    // Catching here makes sure the stack is unwound, so the destructors of watched_process stop
    // the children before the tool exits with 1.
    try {
        return run(o);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
