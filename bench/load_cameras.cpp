// The cameras' cost: the stock dedicated server on loopback with scripted players in its game,
// the built proxy with --camera and its spectators, the proxy's CPU time from /proc/PID/stat over
// a window and its VmRSS at the end, against the same proxy without cameras.
#include "load_cameras.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "load_system.hpp"
#include "support/e2e_proxy.hpp"
#include "support/relay_game.hpp"
#include "support/stock_peers.hpp"

namespace varrow::load {

namespace {

using namespace std::chrono_literals;
using test::q2_client;

// Index into a frame's player stats. The value found there is a configstring number, the one that
// holds the chased player's name.
constexpr int chase_status = 16;
constexpr int first_player_name = 1312;
// Player i takes name i, and run_cameras indexes the list directly, so its eight names are the
// upper limit for the number of players.
const std::vector<std::string> player_names = {"Alice", "Bob",   "Carol", "Dave",
                                               "Erin",  "Frank", "Grace", "Heidi"};

// The checksum table must be loaded before this is used, so run_cameras refuses to start while it
// is empty.
test::client_options player_options(const std::string& name) {
    test::client_options o = test::options_for(name, 90);
    o.move_checksum_table = test::move_checksum_table();
    o.move_interval = 100ms;
    return o;
}

// Only the first three words are read, the 1, 5 and 15 minute averages. If the file cannot be read
// the words stay empty and the result is just two blanks.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The name of the player a spectator's latest whole frame chases, or "".
std::string chased_name(const q2_client& w) {
    const test::client_frame* f = w.frames().latest();
    if (!f || !f->valid) return {};
    // The lookup below adds the base back, so n only serves to reject stats under the name range.
    // A stat of 1314 gives n = 2 and looks up configstring 1314, while a stat of 0 gives -1312 and
    // ends as "".
    const int n = f->player.stats[chase_status] - first_player_name;
    const auto it = w.configstrings().find(first_player_name + n);
    if (n < 0 || it == w.configstrings().end()) return {};
    // Keeps what precedes the first backslash, so "Carol\female/athena" gives "Carol". Without a
    // backslash find returns npos and the whole string is the name.
    return it->second.substr(0, it->second.find('\\'));
}

// Lobby join, Spectate (the first camera's game once its ring is full), the join of that game,
// then `switches` times the inventory key to the next camera.
bool spectate(q2_client& w, int switches, const std::vector<q2_client*>& others) {
    // The waits below pump the earlier clients together with w, so that their connections go on
    // being served while this one is brought in.
    std::vector<q2_client*> all = others;
    all.push_back(&w);
    if (!test::join_lobby(w)) return false;
    bool told = false;
    // The key is sent again after each second without an answer, up to 30 times, because Spectate
    // only leads to a game once the first camera's ring is full.
    for (int attempt = 0; attempt < 30 && !told; ++attempt) {
        // Taken before the command goes out, so that only a reconnect received after it counts as
        // the answer.
        const size_t mark = w.received().size();
        w.send_command("invuse");
        told = test::pump_clients(
            all, [&] { return test::got_stufftext_since(w, mark, test::with_nul("reconnect\n")); },
            1s);
    }
    if (!told || !w.reconnect(10s)) return false;
    // With 0 switches the spectator stays on the first camera. Each pass ends when the chased name
    // is known and differs from the one before the key. The result of the wait is not used, so
    // after 5 s without a change the loop goes on to the next key.
    for (int i = 0; i < switches; ++i) {
        const std::string before = chased_name(w);
        w.send_command("invnext");
        test::pump_clients(
            all, [&] { return !chased_name(w).empty() && chased_name(w) != before; }, 5s);
    }
    return true;
}

// One row of the table. The defaults are what a run without spectators prints, apart from the CPU
// and memory figures that measure fills in.
struct figures {
    double cpu_percent = 0;      // of one core over the window, from /proc/PID/stat
    double clock_percent = -1;   // the same from the process CPU clock (finer), -1: unread
    long rss_kb = 0;             // at the end of the window
    double spectator_bytes = 0;  // the mean datagram a spectator got in the window
    size_t spectator_datagrams = 0;
    double entities = 0;  // the mean entity count of the spectators' latest frames
};

// Keeps every client going for the window and reads the proxy's CPU time around it.
std::optional<figures> measure(pid_t proxy, const std::vector<q2_client*>& clients,
                               const std::vector<q2_client*>& spectators, int seconds) {
    // The rings fill and the joins settle first.
    test::pump_clients(
        clients, [] { return false; }, 3s);
    // Remembers how much each spectator had received when the window opens, in the order of
    // `spectators`, so that the join traffic stays out of the datagram figures.
    std::vector<size_t> marks;
    for (const q2_client* w : spectators) marks.push_back(w->received().size());
    const auto before = read_cpu(proxy);
    const int64_t start_ns = monotonic_ns();
    // The condition is never true, so the pump runs for the full window and keeps the players and
    // spectators exchanging packets with their servers.
    test::pump_clients(
        clients, [] { return false; }, std::chrono::seconds(seconds));
    const auto after = read_cpu(proxy);
    const int64_t wall_ns = monotonic_ns() - start_ns;
    const auto rss = resident_kb(proxy);
    // One failed reading spoils the whole row, for example when the proxy died in the window. The
    // caller then ends the run with 1.
    if (!before || !after || !rss) return std::nullopt;
    figures f;
    // CPU seconds over wall seconds, as a percentage of one core: 0.5 s of CPU time in a 20 s
    // window gives 2.5, and a proxy busy on two cores gives about 200.
    f.cpu_percent = 100.0 * stat_seconds(after->stat_ticks - before->stat_ticks) / (wall_ns / 1e9);
    // A negative clock reading means it could not be read. One on either side leaves clock_percent
    // at -1, and the row still has its stat figure.
    if (before->clock_ns >= 0 && after->clock_ns >= 0)
        f.clock_percent = 100.0 * static_cast<double>(after->clock_ns - before->clock_ns) /
                          static_cast<double>(wall_ns);
    f.rss_kb = *rss;
    size_t bytes = 0;
    double entities = 0;
    // Sums bytes and datagrams from each spectator's own mark on. The entity count comes from its
    // latest frame only, not from an average over the window.
    for (size_t i = 0; i < spectators.size(); ++i) {
        const auto& got = spectators[i]->received();
        for (size_t j = marks[i]; j < got.size(); ++j) bytes += got[j].bytes.size();
        f.spectator_datagrams += got.size() - marks[i];
        if (const test::client_frame* l = spectators[i]->frames().latest())
            entities += static_cast<double>(l->entities.size());
    }
    // Nothing received leaves the mean at 0 rather than dividing by zero.
    if (f.spectator_datagrams > 0)
        f.spectator_bytes = static_cast<double>(bytes) / static_cast<double>(f.spectator_datagrams);
    // Divides by the number of spectators, so one that has no latest frame counts as 0 entities.
    if (!spectators.empty()) f.entities = entities / static_cast<double>(spectators.size());
    return f;
}

// The column widths match the heading that run_cameras prints, so a change to one needs the same
// change in the other.
void print_row(const char* what, const figures& f) {
    std::printf("%-34s %10.2f %11.3f %10ld %12zu %10.0f %9.1f\n", what, f.cpu_percent,
                f.clock_percent, f.rss_kb, f.spectator_datagrams, f.spectator_bytes, f.entities);
}

}  // namespace

int run_cameras(const camera_cost_options& o) {
    if (const std::string missing = test::stock_peers_missing(); !missing.empty()) {
        std::fprintf(stderr, "varrow_load: the stock server cannot run here: %s\n",
                     missing.c_str());
        return 1;
    }
    if (test::move_checksum_table().empty()) {
        std::fprintf(stderr, "varrow_load: no move checksum table (VARROW_MOVE_CHECKSUM_TABLE)\n");
        return 1;
    }
    std::printf(
        "varrow_load cameras: %d cameras, %d players on the stock server, %d spectators, window "
        "%d s; load average %s; proxy %s\n",
        o.cameras, o.players, o.spectators, o.seconds, load_average().c_str(), o.proxy.c_str());
    // When stdout goes to a file or a pipe it is buffered, and the slow set-up that follows would
    // hold this line back.
    std::fflush(stdout);
    // Slots for the players and the cameras plus two spare: 2 players and 1 camera give maxclients
    // 5 and maxspectators 1.
    test::stock_server server(
        "q2dm1", {"+set", "maxclients", std::to_string(o.players + o.cameras + 2), "+set",
                  "maxspectators", std::to_string(o.cameras)});
    if (!server.started()) {
        std::fprintf(stderr, "varrow_load: the stock server did not start:\n%s\n",
                     server.console().c_str());
        return 1;
    }
    // Held by pointer so that each client keeps its address when the vector grows, as in_game
    // stores plain pointers to them.
    std::vector<std::unique_ptr<q2_client>> players;
    std::vector<q2_client*> in_game;
    for (int i = 0; i < o.players; ++i) {
        auto& p = players.emplace_back(std::make_unique<q2_client>(
            server.port(), player_options(player_names[static_cast<size_t>(i)])));
        if (!p->handshake() || !p->join(8s)) {
            std::fprintf(stderr, "varrow_load: player %d could not join:\n%s\n", i + 1,
                         server.console().c_str());
            return 1;
        }
        in_game.push_back(p.get());
    }
    test::config_values config = test::relay_config(server.port(), test::short_delay);
    config.lobby_game_dir = "baseq2";
    std::printf("%-34s %10s %11s %10s %12s %10s %9s\n", "proxy", "stat CPU %", "clock CPU %",
                "VmRSS kB", "spect. dgrams", "mean bytes", "entities");

    {
        // The baseline proxy lives in this block only, so it is gone before the one with cameras
        // is created. It gets the same config and the same players in the game, and with no
        // spectators its last three columns print 0.
        test::e2e_proxy bare(config, {}, {}, o.proxy);
        if (!bare.started()) {
            std::fprintf(stderr, "varrow_load: the proxy did not start: %s\n",
                         bare.output().c_str());
            return 1;
        }
        const auto f = measure(bare.process().pid(), in_game, {}, o.seconds);
        if (!f) return 1;
        print_row("no camera, nobody on the proxy", *f);
    }

    test::e2e_proxy proxy(config, {},
                          {"--camera", "127.0.0.1:" + std::to_string(server.port()), "--cameras",
                           std::to_string(o.cameras)},
                          o.proxy);
    if (!proxy.started()) {
        std::fprintf(stderr, "varrow_load: the proxy did not start: %s\n", proxy.output().c_str());
        return 1;
    }
    // Every camera that has a player chases one before the window.
    const int chasing = std::min(o.cameras, o.players);
    // The players are pumped during the wait so that they stay in the game for the cameras to
    // find. The server's console shows how many cameras are in.
    const bool chased = test::pump_clients(
        in_game,
        [&] {
            return test::count_lines_with(server.console(), "[Varrow] entered the game") >=
                   o.cameras;
        },
        30s);
    // A late camera is only reported, and the measurement goes ahead with those that are in.
    if (!chased) std::printf("not every camera entered the game in 30 s\n");
    std::vector<std::unique_ptr<q2_client>> watchers;
    std::vector<q2_client*> spectators;
    std::vector<q2_client*> everyone = in_game;
    for (int i = 0; i < o.spectators; ++i) {
        auto& w = watchers.emplace_back(std::make_unique<q2_client>(
            proxy.port(), test::options_for("watcher" + std::to_string(i + 1))));
        // With 3 chasing cameras, spectators 0 to 4 switch 0, 1, 2, 0 and 1 times, which spreads
        // them over the cameras in turn.
        if (!spectate(*w, i % chasing, everyone)) {
            std::fprintf(stderr, "varrow_load: spectator %d could not join:\n%s\n", i + 1,
                         proxy.output().c_str());
            return 1;
        }
        spectators.push_back(w.get());
        // From here on the new spectator is pumped as well while the next ones join.
        everyone.push_back(w.get());
    }
    const auto f = measure(proxy.process().pid(), everyone, spectators, o.seconds);
    if (!f) return 1;
    const std::string what = std::to_string(o.cameras) + " camera" + (o.cameras > 1 ? "s" : "") +
                             ", " + std::to_string(o.spectators) + " spectators";
    print_row(what.c_str(), *f);
    std::string watched;
    for (const q2_client* w : spectators) watched += " " + chased_name(*w);
    if (!spectators.empty()) std::printf("the spectators watch:%s\n", watched.c_str());
    std::printf("load average at the end %s\n", load_average().c_str());
    return 0;
}

}  // namespace varrow::load
