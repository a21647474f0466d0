// End-to-end tests of the HTTP pages of the built proxy (--http): the "now playing" page in a
// real headless browser (Debian's chromium, driven over its DevTools pipe by http_pages.py),
// /status.json against the README's schema, /metrics through a Prometheus text parser, the demo
// files, and hostile requests while a game is relayed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "support/demo_reader.hpp"
#include "support/http_peer.hpp"
#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

const std::string pages_script = std::string(VARROW_SOURCE_DIR) + "/tests/e2e/http_pages.py";
const std::string readme = std::string(VARROW_SOURCE_DIR) + "/README.md";
// Debian's python3-prometheus-client and python3-jsonschema are there for this interpreter.
const std::string python = "/usr/bin/python3";
// Has to match the exit code the script uses for this. The tests turn it into a skip, while any
// other non-zero status counts as a failure.
constexpr int skipped_status = 77;  // http_pages.py: a tool it needs is missing

// The reason the browser and parser checks cannot run here; empty when they can.
std::string python_missing() {
    if (::access(python.c_str(), X_OK) == 0) return {};
    return python + " is missing (Debian package python3); the page checks need it";
}

// Searches PATH the way a shell does. An unset PATH gives an empty stream, so the loop never runs
// and the answer is false.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

// The helper script run to its end (bounded by `timeout` of coreutils): its output and status.
struct script_result {
    // Stays -1 when the command could not be started or did not exit normally, so it can match
    // neither 0 nor skipped_status.
    int status = -1;
    std::string output;
};

// The command goes through the shell with each argument in single quotes, so an argument must not
// contain one itself. Error output is merged into the result: a failed check then prints the
// script's own message, and a check for exact output also demands that nothing was written to
// stderr.
script_result run_script(const std::vector<std::string>& args) {
    // When the 60 s run out, `timeout` exits with 124, which the tests see as a failure and not as
    // a skip.
    std::string command = "timeout 60 " + python + " " + pages_script;
    for (const auto& a : args) command += " '" + a + "'";
    script_result r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    // pclose waits for the child and returns a raw wait status, not the exit code. A script that
    // exits with 77 yields 77 only after WEXITSTATUS.
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// The browser script while it runs: its lines as they come, and commands to it.
class browser_watch {
  public:
    // Starts the script with its stdin and stdout on two pipes. Both pipes are close-on-exec, but
    // the copies dup2 makes on 0 and 1 are not, so the script inherits just those two ends. That
    // matters for the shutdown: a stray copy of the write end would keep the script from seeing
    // the end of its input. If a pipe cannot be made, pid_ stays -1 and there is no child to wait
    // for.
    browser_watch(const std::string& url, int seconds) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            const std::string limit = std::to_string(seconds);
            ::execl(python.c_str(), python.c_str(), pages_script.c_str(), "watch", url.c_str(),
                    limit.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        // The parent keeps one end of each pipe. The read end is made non-blocking because lines()
        // is called from pump conditions, where a blocking read would stall the game clients.
        to_ = to_child[1];
        from_ = from_child[0];
        ::fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    // The order matters: closing to_ asks the script to finish, then it gets 200 polls of 50 ms,
    // about 10 s, to do so. Only after that is it killed and waited for, so no child is left
    // behind. The output pipe is closed last, so the script can still write while it winds down.
    ~browser_watch() {
        if (to_ >= 0) ::close(to_);  // the end of its input ends the script
        if (pid_ > 0) {
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    // Marks the child as already reaped. Without this the code below would send
                    // SIGKILL to a process id that the system may have given to another process.
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (from_ >= 0) ::close(from_);
    }
    // The object owns two descriptors and a child process; a copy would close and reap them a
    // second time.
    browser_watch(const browser_watch&) = delete;
    browser_watch& operator=(const browser_watch&) = delete;

    // The lines that have come since the last call.
    std::vector<std::string> lines() {
        char buffer[65536];
        ssize_t n = 0;
        // Ends on 0, the end of the output, as well as on -1, which is the normal case of nothing
        // to read at the moment.
        while ((n = ::read(from_, buffer, sizeof buffer)) > 0)
            pending_.append(buffer, static_cast<size_t>(n));
        // Only complete lines are handed out. If "look 1\nlo" has arrived, the result is "look 1"
        // and "lo" stays in pending_ until a later call brings the rest.
        std::vector<std::string> out;
        size_t end = 0;
        while ((end = pending_.find('\n')) != std::string::npos) {
            out.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return out;
    }
    void say(const std::string& command) {
        const std::string line = command + "\n";
        [[maybe_unused]] const ssize_t n = ::write(to_, line.data(), line.size());
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
};

// One "look FIRST_LOAD COUNTS TEXT" line of the browser script.
struct page_look {
    std::string first_load;
    std::string counts;
    std::string text;  // JSON-escaped, as it came
};

// Gives nothing for a line of another kind or one that is cut short. For "look 17 1 abc" it yields
// first_load "17", counts "1" and text " abc": getline takes the rest of the line, including the
// space after the counts, so the text is for searching and not for exact comparison.
std::optional<page_look> look_in(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    page_look l;
    if (!(in >> word) || word != "look" || !(in >> l.first_load >> l.counts)) return std::nullopt;
    std::getline(in, l.text);
    return l;
}

// The clients go on for `how_long`, whatever comes.
void keep_going(std::initializer_list<q2_client*> clients, std::chrono::milliseconds how_long) {
    // The condition is never true, so pump_all runs for its full time; its result says nothing
    // here and is dropped.
    pump_all(
        clients, [] { return false; }, how_long);
}

// A game with the admin in it and one spectator watching, with the pages on.
struct watched_game_on_http {
    explicit watched_game_on_http(std::vector<std::string> extra = {})
        : g(short_delay, {}, setup(extra)) {}

    // Static because the constructor calls it while g is still being built. Port 0 lets the system
    // pick a free port, so parallel runs do not collide; start() reads the real one from the
    // proxy's output. The extra arguments come after the --http pair.
    static proxy_setup setup(const std::vector<std::string>& extra) {
        proxy_setup s;
        s.arguments = {"--http", "127.0.0.1:0"};
        s.arguments.insert(s.arguments.end(), extra.begin(), extra.end());
        return s;
    }

    // Must succeed before url() or http_port is used. It returns a result instead of asserting,
    // since an ASSERT in a helper would leave only the helper; the caller's ASSERT_TRUE ends the
    // test and prints the reason of the step that failed.
    testing::AssertionResult start() {
        if (!g.proxy.started()) return testing::AssertionFailure() << g.proxy.output();
        const auto port = http_port_in(g.proxy.process().stdout_text());
        if (!port) return testing::AssertionFailure() << "no http line\n" << g.proxy.output();
        http_port = *port;
        if (auto r = bring_admin_in(g); !r) return r;
        if (auto r = join_lobby(w1); !r) return r;
        if (auto r = spectate(g, w1); !r) return r;
        // Joining alone does not prove that the relay works, so at least five frames must have
        // reached the spectator since its join. The admin is pumped too, to keep the game alive
        // that is being relayed.
        if (!pump_all({&g.admin, &w1}, [&] { return count_frames(w1, w1.join_start()) >= 5; }))
            return testing::AssertionFailure() << "the spectator got no frames";
        return testing::AssertionSuccess();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_port) + path;
    }

    // Declared before w1, whose initializer asks g for the proxy's port. Destruction runs the
    // other way round, so the spectator goes before the proxy it is connected to.
    relay_game g;
    q2_client w1{g.proxy.port(), options_for("watcher1")};
    // 0 until start() has found the port.
    int http_port = 0;
};

TEST(http_pages, the_page_in_a_browser_shows_the_game_and_a_new_spectator_without_a_reload) {
    // The tools are checked before the game is started, so a machine without them skips at once.
    if (!on_path("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian package chromium); "
                        "scripts/install-test-tools installs it";
    if (const std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
    watched_game_on_http game;
    ASSERT_TRUE(game.start());
    q2_client& a = game.g.admin;

    // The 90 s limit is passed to the script. It has to outlast the waits below, which come to at
    // most 30 + 5 + 10 s, plus the time the second spectator needs to join.
    browser_watch browser(game.url("/"), 90);
    std::optional<page_look> seen;
    std::string last;
    // True once a look line holds all the expected texts and exactly this count; that look is kept
    // in seen. The lines are taken out of the watch as they are read, so any that follow a match
    // in the same batch are gone. last remembers the latest line examined, for the failure
    // message.
    auto shows = [&](const std::string& counts) {
        for (const auto& line : browser.lines()) {
            last = line;
            const auto l = look_in(line);
            // The script also prints lines of other kinds, such as the "shot " answer awaited
            // further down.
            if (!l) continue;
            // The map, the player in the server's own list (with its ping) and the count.
            if (l->text.find("e2e_arena") != std::string::npos &&
                l->text.find("Scripted Arena") != std::string::npos &&
                l->text.find("Player\\n" + admin_name) != std::string::npos &&
                l->text.find(admin_name + "\\t") != std::string::npos &&
                l->text.find("\\t" + std::to_string(status_ping)) != std::string::npos &&
                l->counts == counts) {
                seen = l;
                return true;
            }
        }
        return false;
    };
    // The browser's start, the first status answer and a refresh: well within 30 s.
    ASSERT_TRUE(pump_all(
        {&a, &game.w1}, [&] { return shows("1"); }, 30s))
        << "last line from the browser: " << last;
    // Copied now because the next match overwrites seen. Equal values before and after the second
    // join show that the page updated itself and was not loaded afresh.
    const std::string first_load = seen->first_load;
    EXPECT_NE(seen->text.find("watcher1 - watching for"), std::string::npos) << seen->text;
    EXPECT_NE(seen->text.find("connect 127.0.0.1:" + std::to_string(game.g.proxy.port())),
              std::string::npos)
        << seen->text;

    q2_client w2(game.g.proxy.port(), options_for("watcher2"));
    ASSERT_TRUE(join_lobby(w2));
    ASSERT_TRUE(spectate(game.g, w2));
    // From the second spectator's join on, the open page shows two within 5 s, by itself.
    ASSERT_TRUE(pump_all(
        {&a, &game.w1, &w2}, [&] { return shows("2"); }, 5s))
        << "last line from the browser: " << last;
    EXPECT_EQ(seen->first_load, first_load) << "the page was loaded again";
    EXPECT_NE(seen->text.find("watcher2 - "), std::string::npos) << seen->text;

    // Optional: the variable names the file for the picture, and without it this step does not
    // run.
    if (const char* shot = std::getenv("VARROW_HTTP_SCREENSHOT")) {
        browser.say(std::string("shot ") + shot);
        bool taken = false;
        pump_all(
            {&a, &game.w1, &w2},
            [&] {
                // rfind with position 0 tests only for the prefix. taken is kept across the lines
                // and calls, so a later line cannot undo it.
                for (const auto& line : browser.lines())
                    taken = taken || line.rfind("shot ", 0) == 0;
                return taken;
            },
            10s);
        EXPECT_TRUE(taken);
    }
}

TEST(http_pages, status_json_follows_the_readme_schema_and_metrics_parse_as_prometheus_text) {
    watched_game_on_http game;
    ASSERT_TRUE(game.start());
    // The server's answer to the proxy's status request is in (asked at the start, every 5 s).
    ASSERT_TRUE(pump_all(
        {&game.g.admin, &game.w1},
        [&] {
            // Each try is a fresh request made between two rounds of pumping, so the clients keep
            // playing while the test waits for the ping.
            return http_get(game.http_port, "/status.json")
                       .body.find("\"ping\":" + std::to_string(status_ping)) != std::string::npos;
        },
        12s));

    const auto json = http_get(game.http_port, "/status.json");
    EXPECT_EQ(json.status, 200);
    EXPECT_NE(json.bytes.find("Content-Type: application/json"), std::string::npos) << json.bytes;
    EXPECT_NE(json.body.find("\"spectator_count\":1"), std::string::npos) << json.body;
    EXPECT_NE(json.body.find("\"map\":\"e2e_arena\""), std::string::npos) << json.body;

    // Placed after the plain text checks, so those run even on a machine without the Python tools.
    if (const std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
    // The schema is taken from the README itself, so the documentation and the real answer cannot
    // drift apart unnoticed.
    const auto valid = run_script({"schema", game.url("/status.json"), readme});
    if (valid.status == skipped_status) GTEST_SKIP() << valid.output;
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "valid\n");

    const auto parsed = run_script({"metrics", game.url("/metrics")});
    if (parsed.status == skipped_status) GTEST_SKIP() << parsed.output;
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    // Labels in the form the script prints them, without the quotes that the Prometheus text
    // format has around values.
    const std::string game_labels =
        "{game=player-1,server=127.0.0.1:" + std::to_string(game.g.server.port()) + "}";
    for (const std::string& expected : std::vector<std::string>{
             "family varrow_datagrams counter", "family varrow_bytes counter",
             "family varrow_reliable_resends counter", "family varrow_rate_limit_refusals counter",
             "family varrow_demo_bytes_written counter", "family varrow_slots_in_use gauge",
             "sample varrow_spectators{} 1", "sample varrow_slots_in_use{} 2",
             "sample varrow_game_spectators" + game_labels + " 1",
             "sample varrow_game_ring_fill_ratio" + game_labels + " 1",
             "sample varrow_rate_limit_refusals_total{limit=query} 0"}) {
        // The newline makes the value exact: "sample varrow_spectators{} 1" must not be satisfied
        // by a line that ends in 10 or 1.5.
        EXPECT_NE(parsed.output.find(expected + "\n"), std::string::npos) << expected << " in\n"
                                                                          << parsed.output;
    }
    // Traffic on both sides in both directions.
    for (const std::string side : {"client", "server"}) {
        for (const std::string direction : {"in", "out"}) {
            const std::string key =
                "sample varrow_datagrams_total{direction=" + direction + ",side=" + side + "} ";
            // The key ends in a space, so the number starts right at at + key.size(), and atof
            // stops at the end of that line. The amount depends on timing, hence only a check that
            // it is above zero.
            const size_t at = parsed.output.find(key);
            ASSERT_NE(at, std::string::npos) << key << parsed.output;
            EXPECT_GT(std::atof(parsed.output.c_str() + at + key.size()), 0.0) << key;
        }
    }
}

TEST(http_pages, a_camera_s_game_is_listed_with_the_players_of_its_server) {
    server_options so;
    // Two players are needed: the camera entry names player 0, and player 1 shows that the list
    // also covers someone the camera is not following.
    so.chase_players = 2;
    q2_server server(so);
    e2e_proxy proxy(
        relay_config(27001, short_delay), {},
        {"--camera", "127.0.0.1:" + std::to_string(server.port()), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(proxy.started()) << proxy.output();
    const auto port = http_port_in(proxy.process().stdout_text());
    ASSERT_TRUE(port) << proxy.output();
    std::string json;
    // The camera joins, its ring fills and the server's status answer comes in.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until the ring and the player list are both ready, which may happen in either order.
    // On a timeout the last answer stays in json, and the checks below fail with it as their
    // message. There is no scripted client to pump in this test, so a plain sleep will do.
    while (std::chrono::steady_clock::now() < deadline) {
        json = http_get(*port, "/status.json").body;
        if (json.find("\"watchable\":true") != std::string::npos &&
            json.find("\"name\":\"" + chase_player_name(1) + "\"") != std::string::npos)
            break;
        std::this_thread::sleep_for(200ms);
    }
    // The match spans several neighbouring fields, so it also depends on their order and on there
    // being no spaces between them.
    EXPECT_NE(json.find("\"id\":\"camera-1\",\"kind\":\"camera\",\"player\":\"" +
                        chase_player_name(0) + "\",\"fault\":null"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"watchable\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\":\"" + chase_player_name(1) +
                        "\",\"frags\":1,\"ping\":" + std::to_string(status_ping)),
              std::string::npos)
        << json;
    if (const std::string why = python_missing(); !why.empty()) GTEST_SKIP() << why;
    const auto valid = run_script(
        {"schema", "http://127.0.0.1:" + std::to_string(*port) + "/status.json", readme});
    if (valid.status == skipped_status) GTEST_SKIP() << valid.output;
    EXPECT_EQ(valid.status, 0) << valid.output;
}

struct hostile_row {
    const char* name;
    // A std::string and not a C string, because the raw_nul row has a zero byte in the middle and
    // a C string would end there.
    std::string request;
    int status;  // 0: the connection is closed without an answer
};

TEST(http_pages, hostile_requests_get_a_4xx_or_a_closed_connection_and_the_game_goes_on) {
    watched_game_on_http game;
    ASSERT_TRUE(game.start());
    q2_client& a = game.g.admin;
    // One row per way of going wrong. Two look alike but differ: not_http has a second word on its
    // first line and gets a 400, while garbage_line is a single word and gets no answer. In
    // not_http the space after \x01 also ends the hex escape.
    const std::vector<hostile_row> rows = {
        {"dot_segments", "GET /demos/../config.cfg HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"escaped_dots", "GET /demos/%2e%2e/config.cfg HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"escaped_nul", "GET /status.json%00.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"raw_nul", std::string("GET /demos/") + '\0' + "x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"unknown_path", "GET /rcon HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"post", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nboot", 405},
        {"huge_header",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
        {"not_http", "\x16\x03\x01 hello\r\n\r\n", 400},
        {"garbage_line", "GARBAGE\r\n\r\n", 0},
    };
    // Marks the end of the startup output, so that the check near the end sees only what was
    // printed during the requests.
    const size_t log_mark = game.g.proxy.process().stdout_text().size();
    // The admin's frame number before the first request; both progress checks further down measure
    // from it.
    const int32_t frame_before = latest_frame(a);
    for (const auto& row : rows) {
        // The exchange holds up this thread, and the clients are not pumped meanwhile. The short
        // keep_going after each row lets them catch up, so that they do not fall silent over the
        // whole table.
        const auto answer = http_exchange(game.http_port, row.request, 12s);
        ASSERT_TRUE(answer.connected) << row.name;
        EXPECT_TRUE(answer.closed) << row.name << ": the connection was held";
        EXPECT_EQ(answer.status, row.status) << row.name << ": " << answer.bytes.substr(0, 200);
        keep_going({&a, &game.w1}, 100ms);
    }

    // A client that sends half a request and waits is closed by the proxy.
    const auto slow = http_exchange(game.http_port, "GET / HTTP/1.1\r\nHost:", 15s);
    EXPECT_TRUE(slow.closed) << "a slow client held its connection";
    EXPECT_EQ(slow.status, 0) << slow.bytes;

    // A flood of connections past the limit: those over it are closed, and once they are gone a
    // page is served again.
    {
        std::vector<std::unique_ptr<std::thread>> flood;
        // Ints and not bools: vector<bool> packs its elements into shared words, and threads
        // writing to neighbours would race. This way each thread writes its own element, and they
        // are read only after the joins.
        std::vector<int> closed(100, 0);
        // Every connection sends an unfinished request and so holds its place for up to 2 s. The
        // index is captured by value, as the loop changes it while the threads run.
        for (size_t i = 0; i < closed.size(); ++i) {
            flood.push_back(std::make_unique<std::thread>([&, i] {
                closed[i] = http_exchange(game.http_port, "GET / HTTP/1.1\r\n", 2s).closed;
            }));
        }
        keep_going({&a, &game.w1}, 1s);
        for (auto& t : flood) t->join();
        // Counts the connections closed within their 2 s. The exact number depends on the limit
        // and on timing, so just one is enough.
        int refused = 0;
        for (const int c : closed) refused += c;
        EXPECT_GT(refused, 0) << "no connection of the flood was closed";
    }
    const auto after = http_get(game.http_port, "/status.json");
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.body.find("\"spectator_count\":1"), std::string::npos) << after.body;

    // The game went on for the player and its spectator, and the proxy logged nothing of it.
    ASSERT_TRUE(pump_all(
        {&a, &game.w1}, [&] { return latest_frame(game.w1) > frame_before + 5; }, 5s));
    // The bound is higher for the player than for the spectator, whose frames arrive through the
    // relay's delay.
    EXPECT_GT(latest_frame(a), frame_before + 20);
    EXPECT_EQ(game.g.proxy.process().stdout_text().substr(log_mark), "");
    EXPECT_TRUE(game.g.proxy.process().running());

    // No page shows the admin password.
    for (const std::string path : {"/", "/status.json", "/metrics", "/demos/"}) {
        const auto page = http_get(game.http_port, path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.bytes.find(admin_password), std::string::npos) << path;
    }
}

TEST(http_pages, a_taken_port_stops_the_start_with_the_reason) {
    // This socket plays the other program that owns the port. It must stay open until the proxy
    // has exited, or the port would be free again.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    // sin_port is still zero, so the system chooses the port; getsockname can report it only after
    // this bind.
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&sa), &length), 0);
    const int port = ntohs(sa.sin_port);

    config_values values;
    // A free game port leaves the HTTP address as the one thing that can stop the start.
    values.client_port = std::to_string(free_udp_port());
    launch_options options;
    options.config = config_text(values);
    options.arguments = {"--http", "127.0.0.1:" + std::to_string(port)};
    proxy_process process(options);
    const auto status = process.wait_for_exit();
    ::close(taken);
    ASSERT_TRUE(status) << process.output();
    EXPECT_EQ(status->code, 1);
    // The whole text is compared, so the message must name the address, the system's reason and
    // the option, with nothing beside it. The empty stdout below shows that no startup line came
    // out before the failure.
    EXPECT_EQ(process.stderr_text(),
              "varrow: cannot listen for HTTP on 127.0.0.1:" + std::to_string(port) +
                  ": Address already in use (--http)\n");
    EXPECT_EQ(process.stdout_text(), "");
}

TEST(http_pages, demos_are_listed_and_only_the_listed_names_are_served) {
    watched_game_on_http game({"--record", "demos"});
    ASSERT_TRUE(game.start());
    const std::filesystem::path folder = game.g.proxy.process().work_dir() / "demos";
    ASSERT_TRUE(pump_all(
        {&game.g.admin, &game.w1}, [&] { return demo_files(folder).size() == 1; }, 10s));
    // Beside the demo, a link to the configuration and a file of another kind: neither is listed.
    std::filesystem::create_symlink("../config.cfg", folder / "link.dm2");
    // The two extras differ from a demo in opposite ways: the link has the right ending but is no
    // regular file, and this one is a regular file with the wrong ending.
    std::ofstream(folder / "notes.txt") << "not a demo\n";
    const std::string name = demo_files(folder)[0].filename().string();

    const auto list = http_get(game.http_port, "/demos/");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("<a href=\"/demos/" + name + "\">"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("link.dm2"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("notes.txt"), std::string::npos) << list.body;

    const auto file = http_get(game.http_port, "/demos/" + name);
    EXPECT_EQ(file.status, 200);
    EXPECT_NE(file.bytes.find("Content-Type: application/octet-stream"), std::string::npos);
    std::ifstream on_disk(folder / name, std::ios::binary);
    const std::string disk((std::istreambuf_iterator<char>(on_disk)), {});
    // An empty body would match the start of any file and make the next check meaningless.
    ASSERT_GT(file.body.size(), 0u);
    // The recording goes on after the download, so the file on disk may have grown. If 5000 bytes
    // were served and 6000 are there now, the first 5000 must be the same.
    EXPECT_EQ(disk.substr(0, file.body.size()), file.body) << "the file as it was when asked";

    // Being left out of the list is not enough: asking for these names directly must fail too.
    EXPECT_EQ(http_get(game.http_port, "/demos/link.dm2").status, 404);
    EXPECT_EQ(http_get(game.http_port, "/demos/notes.txt").status, 404);
    // A name in the style of a demo that does not exist gets a plain 404, the same as the unlisted
    // files. An escaped slash in the name is refused earlier as a bad request, with 400.
    EXPECT_EQ(http_get(game.http_port, "/demos/19990101-000000-q2dm1.dm2").status, 404);
    EXPECT_EQ(http_get(game.http_port, "/demos/..%2fconfig.cfg").status, 400);
    EXPECT_EQ(http_get(game.http_port, "/config.cfg").status, 404);
}

}  // namespace
}  // namespace varrow::test
