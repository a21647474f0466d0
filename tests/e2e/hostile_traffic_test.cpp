// End-to-end test of the built proxy under hostile traffic: while the admin plays and two
// spectators watch, a bounded flood from many loopback ports sends garbage, cut and oversized
// datagrams, bad connect lines, challenge and status requests, strangers' sequenced packets and
// wrong rcon passwords; the legitimate clients lose nothing, the memory stays bounded, the
// strangers get back far fewer bytes than they sent, and the flood's challenges hold no slot, so
// a real client gets in at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/flood_limits.hpp"
#include "support/hex.hpp"
#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr int idle_interval_ms = 5000;
constexpr int table_size = 32;
constexpr int flood_datagrams = 20000;
constexpr auto flood_time_limit = 12s;
constexpr int claimer_count = 48;  // more than the free slots, so the table fills
constexpr int stranger_count = 64;
constexpr uint32_t flood_seed = 20240;
constexpr long rss_growth_limit_kib = 64 * 1024;

// What the flood sends, by kind.
enum class kind {
    claim_challenge,   // getchallenge from a claimer: claims, keeps alive, gets a challenge
    fresh_challenge,   // getchallenge from a port never seen before
    status,            // status from a stranger
    wrong_rcon,        // rcon with a wrong password from a stranger
    bad_connect,       // a malformed connect line, from a claimer or a stranger
    random_bytes,      // 1 to 1399 random bytes, from anyone
    truncated,         // a datagram cut short: part of a header
    oversized,         // 1400 to 65000 bytes
    stranger_packet,   // a sequenced packet from an address without a slot
    server_port_junk,  // datagrams from strangers to the proxy's server-facing port
    kind_count
};

const char* kind_name(kind k) {
    static const char* names[] = {"getchallenge (claimers)",
                                  "getchallenge (fresh ports)",
                                  "status",
                                  "wrong rcon",
                                  "malformed connect",
                                  "random bytes",
                                  "truncated",
                                  "oversized (to 65000 bytes)",
                                  "strangers' sequenced",
                                  "to the server port"};
    return names[static_cast<size_t>(k)];
}

struct flood_report {
    std::array<int, static_cast<size_t>(kind::kind_count)> sent{};
    int total = 0;
    int send_errors = 0;
    size_t distinct_ports = 0;
    size_t largest = 0;
    double seconds = 0;
};

bytes text_datagram(const std::string& text) {
    return connectionless(text);
}

// What came back to the flood's strangers, by kind.
struct reply_report {
    int status = 0;
    size_t status_bytes = 0;
    int rcon = 0;
    int other = 0;
};

// The most replies one limit lets through in `seconds`: its burst and what it gains meanwhile.
int most_replies(rate r, double seconds) {
    return r.burst + static_cast<int>((seconds + 1) * 1000 / r.interval_ms);
}

// A bounded flood from many loopback ports, in a thread of its own; it never reads a reply.
class hostile_flood {
  public:
    hostile_flood(int client_port, int server_port, std::string admin_password)
        : client_port_(client_port),
          server_port_(server_port),
          admin_password_(std::move(admin_password)),
          random_(flood_seed) {
        for (int i = 0; i < claimer_count; ++i) claimers_.push_back(std::make_unique<udp_peer>());
        for (int i = 0; i < stranger_count; ++i) strangers_.push_back(std::make_unique<udp_peer>());
        for (const auto& p : claimers_) ports_.insert(p->port());
        for (const auto& p : strangers_) ports_.insert(p->port());
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    const flood_report& report() const { return report_; }

    // Everything the proxy sent back to the strangers; once the flood has ended.
    reply_report drain_replies() {
        reply_report r;
        for (auto& p : strangers_) {
            while (const auto d = p->receive(1ms)) {
                const std::string text(d->bytes.begin(), d->bytes.end());
                if (text.starts_with("\xFF\xFF\xFF\xFFprint\n\\mapname\\")) {
                    ++r.status;
                    r.status_bytes += d->bytes.size();
                } else if (text == "\xFF\xFF\xFF\xFFprint\nBad rcon_password.\n") {
                    ++r.rcon;
                } else {
                    ++r.other;
                }
            }
        }
        return r;
    }
    ~hostile_flood() { join(); }

  private:
    void run() {
        const auto begin = clock_type::now();
        const auto deadline = begin + flood_time_limit;
        // The claimers ask for challenges first and keep asking to the flood's end: a challenge
        // takes no slot, however often it is asked for.
        for (auto& c : claimers_) {
            send(*c, client_port_, text_datagram("getchallenge\n"), kind::claim_challenge);
        }
        for (int n = claimer_count; n < flood_datagrams && clock_type::now() < deadline; ++n) {
            try {
                send_one();
            } catch (const std::system_error&) {
                ++report_.send_errors;  // no socket for a fresh port
            }
            // Bursts of 50, about 5 000 datagrams a second.
            if (n % 50 == 49) std::this_thread::sleep_for(10ms);
        }
        report_.seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
        report_.distinct_ports = ports_.size();
        done_ = true;
    }

    int pick(int below) { return static_cast<int>(random_() % static_cast<uint32_t>(below)); }
    uint8_t random_byte() { return static_cast<uint8_t>(random_()); }

    bytes random_bytes(size_t n) {
        bytes b(n);
        for (auto& x : b) x = random_byte();
        return b;
    }

    udp_peer& claimer() { return *claimers_[static_cast<size_t>(pick(claimer_count))]; }
    udp_peer& stranger() { return *strangers_[static_cast<size_t>(pick(stranger_count))]; }
    udp_peer& anyone() { return pick(2) == 0 ? claimer() : stranger(); }

    kind choose() {
        // Weights in percent, in the order of `kind`.
        static const int weights[] = {20, 5, 15, 8, 10, 15, 8, 2, 12, 5};
        int r = pick(100);
        for (size_t k = 0; k < std::size(weights); ++k) {
            if (r < weights[k]) return static_cast<kind>(k);
            r -= weights[k];
        }
        return kind::random_bytes;
    }

    void send(udp_peer& from, int port, const bytes& d, kind k) {
        try {
            from.send_to(port, d);
        } catch (const std::system_error&) {
            ++report_.send_errors;
            return;
        }
        ++report_.sent[static_cast<size_t>(k)];
        ++report_.total;
        report_.largest = std::max(report_.largest, d.size());
    }

    void send_one() {
        const kind k = choose();
        switch (k) {
            case kind::claim_challenge:
                return send(claimer(), client_port_, text_datagram("getchallenge\n"), k);
            case kind::fresh_challenge: {
                udp_peer fresh;
                ports_.insert(fresh.port());
                return send(fresh, client_port_, text_datagram("getchallenge\n"), k);
            }
            case kind::status:
                return send(stranger(), client_port_, text_datagram("status"), k);
            case kind::wrong_rcon:
                return send(stranger(), client_port_, text_datagram(wrong_rcon()), k);
            case kind::bad_connect:
                return send(anyone(), client_port_, text_datagram(bad_connect()), k);
            case kind::random_bytes:
                return send(anyone(), client_port_, random_bytes(1 + pick(1399)), k);
            case kind::truncated:
                return send(anyone(), client_port_, truncated(), k);
            case kind::oversized:
                return send(anyone(), client_port_, oversized(), k);
            case kind::stranger_packet:
                return send(stranger(), client_port_, sequenced_packet(), k);
            case kind::server_port_junk:
                return send(stranger(), server_port_,
                            pick(2) == 0 ? random_bytes(1 + pick(600)) : sequenced_packet(), k);
            case kind::kind_count:
                return;
        }
    }

    std::string wrong_rcon() {
        static const char* commands[] = {"boot 1", "boot 2", "boot 3", "status", ""};
        const std::string& pw = admin_password_;
        const std::string passwords[] = {
            "",          "wrong",  pw.substr(0, pw.size() - 1), pw + "x",
            "E2E-ADMIN", "x" + pw, std::string(300, 'p')};
        std::string p = passwords[pick(static_cast<int>(std::size(passwords)))];
        if (p == pw) p = "wrong";
        return "rcon " + p + " " + commands[pick(static_cast<int>(std::size(commands)))];
    }

    std::string bad_connect() {
        static const std::vector<std::string> lines = {
            "connect",
            "connect ",
            "connect 34",
            "connect 34 ",
            "connect abc def ghi \"\\name\\x\"",
            "connect 34 1 99999999999999 \"\\name\\overflow\"",
            "connect 34 70000 -5 \"\\name\\neg",
            "connect 34 1 1 \"",
            "connect 34 1 2 \"\"\"\"",
            "connect 34 1 3 \"\\name\\" + std::string(2000, 'n') + "\"",
            "connect 33 1 4 noquotes",
            "connect\n34\n1\n5",
            "connect 34 1 6 \"\\\\\\\\\\\\\"",
            std::string("connect 34 1 7 \"\\name\\a\0b\"", 27),
        };
        std::string line = lines[static_cast<size_t>(pick(static_cast<int>(lines.size())))];
        // A challenge that was never issued for this port, most of the time.
        if (pick(2) == 0)
            line = "connect 34 " + std::to_string(pick(65536)) + " " + std::to_string(pick(65536)) +
                   " \"\\name\\guess\"";
        return line;
    }

    bytes truncated() {
        switch (pick(4)) {
            case 0:
                return bytes(static_cast<size_t>(pick(4)), 0xFF);  // a part of the marker
            case 1: {
                bytes b;
                put_long(b, 1 + random_());
                b.resize(static_cast<size_t>(4 + pick(6)));  // a header cut short
                return b;
            }
            case 2:
                return random_bytes(static_cast<size_t>(pick(10)));
            default: {
                bytes b = text_datagram("getchallenge\n");
                b.resize(static_cast<size_t>(4 + pick(8)));  // "getchallen"
                return b;
            }
        }
    }

    bytes oversized() {
        const size_t size = 1400 + static_cast<size_t>(pick(65000 - 1400 + 1));
        bytes b = random_bytes(size);
        if (pick(2) == 0) {
            // A sequenced header in front of a long run of client messages.
            for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = random_byte() & 0x7F;
        } else {
            std::fill(b.begin(), b.begin() + 4, 0xFF);
        }
        return b;
    }

    bytes sequenced_packet() {
        bytes b;
        put_long(b, 1 + random_());
        put_long(b, random_());
        b.push_back(random_byte());
        b.push_back(random_byte());
        static const char* commands[] = {
            "new",    "configstrings 1 0", "baselines 1 0", "begin 1\n",
            "invuse", "say hello",         "speclist",      "disconnect"};
        for (int i = 0, n = 1 + pick(4); i < n; ++i) {
            switch (pick(3)) {
                case 0: {
                    b.push_back(4);  // string command
                    const std::string c = commands[pick(static_cast<int>(std::size(commands)))];
                    b.insert(b.end(), c.begin(), c.end());
                    b.push_back(0);
                    break;
                }
                case 1: {
                    const bytes move = {2, 0x5A, 0, 0, 0, 0, 0, 16, 0, 0, 16, 0, 0, 16, 0};
                    b.insert(b.end(), move.begin(), move.end());
                    break;
                }
                default: {
                    const bytes junk = random_bytes(static_cast<size_t>(pick(64)));
                    b.insert(b.end(), junk.begin(), junk.end());
                }
            }
        }
        return b;
    }

    int client_port_;
    int server_port_;
    std::string admin_password_;
    std::mt19937 random_;
    std::vector<std::unique_ptr<udp_peer>> claimers_;
    std::vector<std::unique_ptr<udp_peer>> strangers_;
    std::set<int> ports_;
    flood_report report_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// VmRSS of a process in KiB, 0 when it cannot be read.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long kib = 0;
        fields >> kib;
        return kib;
    }
    return 0;
}

// The datagrams the kernel dropped on the IPv4 UDP socket bound at `port` (the last column of
// /proc/net/udp); -1 when no such socket is listed.
long udp_drops(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        std::string field, last;
        while (fields >> field) last = field;
        return std::stol(last);
    }
    return -1;
}

// The slots a status reply lists: slot number -> the name as listed.
using slot_list = std::map<int, std::string>;

// Asks for the status from a port of its own (which claims nothing) while the clients go on,
// again every half second as a server browser does: the flood may have used up what the proxy
// answers to this address for a moment.
std::optional<slot_list> query_status(int proxy_port, std::initializer_list<q2_client*> clients) {
    udp_peer asker;
    std::optional<received_datagram> reply;
    auto next_ask = clock_type::now();
    pump_all(
        clients,
        [&] {
            if (!reply && clock_type::now() >= next_ask) {
                asker.send_to(proxy_port, connectionless("status"));
                next_ask = clock_type::now() + 500ms;
            }
            if (!reply) reply = asker.receive(1ms);
            return reply.has_value();
        },
        3s);
    if (!reply) return std::nullopt;
    const std::string text(reply->bytes.begin(), reply->bytes.end());
    if (text.rfind("\xFF\xFF\xFF\xFFprint\n", 0) != 0) return std::nullopt;
    slot_list slots;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the marker and "print"
    std::getline(lines, line);  // the server info
    while (std::getline(lines, line)) {
        int ping = 0;
        int slot = 0;
        std::istringstream fields(line);
        if (!(fields >> ping >> slot)) continue;
        const size_t open = line.find('"');
        const size_t close = line.rfind('"');
        slots[slot] = open < close ? line.substr(open + 1, close - open - 1) : "";
    }
    return slots;
}

std::string slot_text(const slot_list& slots) {
    std::string text;
    for (const auto& [n, name] : slots) text += std::to_string(n) + ":\"" + name + "\" ";
    return text;
}

// The legitimate slots as the status lists them: the player and the two spectators.
slot_list legitimate(const slot_list& all, const std::vector<std::string>& names) {
    slot_list mine;
    for (const auto& [n, name] : all)
        if (std::find(names.begin(), names.end(), name) != names.end()) mine[n] = name;
    return mine;
}

// Server datagrams in [from, end) that the player did not receive, found by their sequence
// words; the ones it did receive must have come unchanged.
int player_gaps(const q2_client& a, size_t received_from, const std::vector<bytes>& sent,
                size_t from) {
    std::map<uint32_t, const bytes*> got;
    for (size_t i = received_from; i < a.received().size(); ++i) {
        const auto& p = a.received()[i];
        if (!p.connectionless) got[p.sequence & 0x7FFFFFFFu] = &p.bytes;
    }
    int gaps = 0;
    for (size_t i = from; i < sent.size(); ++i) {
        const bytes& d = sent[i];
        if (d.size() < 8 || d[0] == 0xFF) continue;
        const uint32_t sequence =
            (uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24) &
            0x7FFFFFFFu;
        const auto it = got.find(sequence);
        if (it == got.end()) {
            ++gaps;
            continue;
        }
        EXPECT_TRUE(relayed_unchanged(d, *it->second)) << "server datagram " << i;
    }
    return gaps;
}

// Frames in [first, last] that the spectator's stream lacks.
int spectator_gaps(const std::vector<int32_t>& frames, int32_t first, int32_t last) {
    const std::set<int32_t> seen(frames.begin(), frames.end());
    int gaps = 0;
    for (int32_t f = first; f <= last; ++f)
        if (seen.count(f) == 0) ++gaps;
    return gaps;
}

size_t frames_between(const std::vector<int32_t>& frames, int32_t first, int32_t last) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [&](int32_t f) { return f >= first && f <= last; }));
}

// In a sanitizer build the allocator holds freed blocks back for a while, which would count as
// growth: a small hold keeps the memory bound meaningful there. Other builds ignore the variable.
std::string sanitizer_options() {
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given != nullptr && *given != '\0' ? std::string(given) + ":" : "";
    return "ASAN_OPTIONS=" + options + "quarantine_size_mb=8";
}

TEST(hostile_traffic, flood_leaves_the_game_untouched_and_its_slots_are_freed) {
    proxy_setup setup;
    setup.maxclients = std::to_string(table_size);
    setup.environment = {sanitizer_options()};
    setup.arguments = {"--idle-interval-ms", std::to_string(idle_interval_ms)};
    relay_game g(short_delay, {}, setup);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1"));
    ASSERT_TRUE(join_lobby(w1));
    ASSERT_TRUE(spectate(g, w1));
    q2_client w2(g.proxy.port(), options_for("watcher2", 105));
    ASSERT_TRUE(join_lobby(w2));
    ASSERT_TRUE(spectate(g, w2));
    ASSERT_TRUE(pump_all(
        {&a, &w1, &w2}, [&] { return count_frames(w2, w2.join_start()) >= 10; }, 6s));

    const auto banner = parse_banner_ports(g.proxy.process().stdout_text());
    ASSERT_TRUE(banner) << g.proxy.output();
    const pid_t pid = g.proxy.process().pid();
    const std::vector<std::string> names = {admin_name + " - Admin", "watcher1", "watcher2"};

    const auto before = query_status(g.proxy.port(), {&a, &w1, &w2});
    ASSERT_TRUE(before);
    const slot_list ours = legitimate(*before, names);
    ASSERT_EQ(ours.size(), 3u) << slot_text(*before);
    ASSERT_EQ(before->size(), 3u) << slot_text(*before);
    const long rss_before = resident_kib(pid);
    ASSERT_GT(rss_before, 0);

    // The flood, while the game goes on.
    const size_t server_mark = g.server.sent_count();
    const size_t admin_mark = a.received().size();
    const int32_t window_first = g.server.last_frame() + 1;
    hostile_flood flood(g.proxy.port(), banner->server, admin_password);
    const auto flood_begin = clock_type::now();
    flood.start();
    const bool flood_ended = pump_all(
        {&a, &w1, &w2}, [&] { return flood.done(); }, 20s);
    flood.join();
    ASSERT_TRUE(flood_ended);
    const int32_t window_last = g.server.last_frame();
    const long rss_after_flood = resident_kib(pid);
    ASSERT_TRUE(g.proxy.process().running()) << g.proxy.output();

    // The aftermath: the flood holds no slot, as no challenge takes one and none of its connects
    // carries the challenge of its own address.
    const auto during = query_status(g.proxy.port(), {&a, &w1, &w2});
    ASSERT_TRUE(during);
    EXPECT_EQ(*during, ours) << slot_text(*during);

    // The proxy was no amplifier: every stranger is on 127.0.0.1, so the limit of one IP address
    // bounds the status replies to all of them together; the rcon replies, counted by exact
    // address, are bounded by the limit of all addresses together.
    const reply_report replies = flood.drain_replies();
    const double flood_seconds =
        std::chrono::duration<double>(clock_type::now() - flood_begin).count();
    const size_t status_request_bytes =
        static_cast<size_t>(flood.report().sent[static_cast<size_t>(kind::status)]) *
        connectionless("status").size();
    EXPECT_LE(replies.status, most_replies(query_rate_per_address, flood_seconds));
    EXPECT_LE(replies.rcon, most_replies(wrong_rcon_rate_overall, flood_seconds));
    EXPECT_EQ(replies.other, 0);

    // Every frame the server sent in the window, to the player at once and to the spectators
    // behind the delay: let the ring move past the window, then stop the server and drain.
    ASSERT_TRUE(pump_all(
        {&a, &w1, &w2}, [&] { return g.server.last_frame() >= window_last + short_delay + 5; },
        6s));
    g.server.hold_frames(true);
    const int32_t last = g.server.last_frame();
    const int32_t delayed = last - (short_delay - 1);
    const auto server_sent = g.server.sent();
    const bool drained = pump_all(
        {&a, &w1, &w2},
        [&] {
            return a.received().size() - g.admin_received_mark >= server_sent.size() &&
                   latest_frame(w1) >= delayed && latest_frame(w2) >= delayed;
        },
        4s);
    EXPECT_TRUE(drained);
    const size_t admin_window_packets = a.received().size() - admin_mark;

    const int admin_gaps = player_gaps(a, admin_mark, server_sent, server_mark);
    EXPECT_EQ(admin_gaps, 0);
    stream_check check1(g.server, g.admin, 90);
    stream_check check2(g.server, g.admin, 105);
    std::vector<int32_t> frames1;
    std::vector<int32_t> frames2;
    EXPECT_TRUE(check1.packets(w1, stream_start(w1), frames1));
    EXPECT_TRUE(check2.packets(w2, stream_start(w2), frames2));
    expect_consecutive(frames1);
    expect_consecutive(frames2);
    expect_own_numbering(w1);
    expect_own_numbering(w2);
    const int gaps1 = spectator_gaps(frames1, window_first, window_last);
    const int gaps2 = spectator_gaps(frames2, window_first, window_last);
    EXPECT_EQ(gaps1, 0);
    EXPECT_EQ(gaps2, 0);

    // The idle check frees the flood's slots within two periods; the game's slots stay.
    g.server.hold_frames(false);
    std::optional<slot_list> after;
    const auto free_deadline = clock_type::now() + std::chrono::milliseconds(4 * idle_interval_ms);
    while (clock_type::now() < free_deadline) {
        after = query_status(g.proxy.port(), {&a, &w1, &w2});
        if (after && after->size() == ours.size()) break;
        pump_all(
            {&a, &w1, &w2}, [] { return false; }, 250ms);
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, ours) << slot_text(*after);
    const long rss_after_free = resident_kib(pid);

    // A newcomer gets in now, and everyone hears of it.
    q2_client newcomer(g.proxy.port(), options_for("newcomer"));
    EXPECT_TRUE(join_lobby(newcomer));
    w1.send_command("speclist");
    const auto list = w1.wait_for_print("Spectator List");
    ASSERT_TRUE(list);
    for (const auto& [n, name] : ours)
        EXPECT_NE(list->text.find(std::to_string(n) + ". " + name + "\n"), std::string::npos)
            << list->text;
    EXPECT_NE(list->text.find(". newcomer\n"), std::string::npos) << list->text;

    // The game goes on for the player and the spectators.
    const size_t frames_before = count_frames(w2, 0);
    EXPECT_TRUE(pump_all(
        {&a, &w1, &w2, &newcomer},
        [&] { return count_frames(w2, 0) >= frames_before + 10 && count_frames(w1, 0) > 0; }, 5s));
    EXPECT_EQ(a.current_state(), q2_client::state::active);
    EXPECT_EQ(w1.current_state(), q2_client::state::active);
    EXPECT_EQ(w2.current_state(), q2_client::state::active);

    // Challenges asked for from as many ports as there are free slots hold none of them: a late
    // newcomer gets in at once.
    std::vector<std::unique_ptr<udp_peer>> askers;
    const size_t free_slots = static_cast<size_t>(table_size) - ours.size() - 1;
    for (size_t i = 0; i < free_slots; ++i) {
        askers.push_back(std::make_unique<udp_peer>());
        askers.back()->send_to(g.proxy.port(), connectionless("getchallenge\n"));
    }
    q2_client late(g.proxy.port(), options_for("late"));
    EXPECT_TRUE(join_lobby(late)) << g.proxy.output();
    const auto taken = query_status(g.proxy.port(), {&a, &w1, &w2, &newcomer, &late});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), ours.size() + 2) << slot_text(*taken);
    EXPECT_EQ(legitimate(*taken, names), ours) << slot_text(*taken);

    const long client_drops = udp_drops(g.proxy.port());
    const long server_drops = udp_drops(banner->server);
    const auto stopped = g.proxy.process().stop(SIGTERM);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->exited && stopped->code == 0) << g.proxy.output();
    const std::string errors = g.proxy.process().stderr_text();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;

    const flood_report& r = flood.report();
    std::printf(
        "flood: %d datagrams in %.1f s from %zu ports (largest %zu bytes, %d send errors)\n",
        r.total, r.seconds, r.distinct_ports, r.largest, r.send_errors);
    for (size_t k = 0; k < r.sent.size(); ++k)
        std::printf("  %-28s %d\n", kind_name(static_cast<kind>(k)), r.sent[k]);
    std::printf("window: frames %d..%d during the flood; %zu server datagrams up to the stop\n",
                window_first, window_last, server_sent.size() - server_mark);
    std::printf("player: %zu datagrams received from the window to the stop, %d missing\n",
                admin_window_packets, admin_gaps);
    std::printf("spectators: %zu and %zu window frames, %d and %d gaps\n",
                frames_between(frames1, window_first, window_last),
                frames_between(frames2, window_first, window_last), gaps1, gaps2);
    std::printf(
        "slots: %zu occupied before, %zu after the flood (%zu claimed by it), %zu once freed\n",
        before->size(), during->size(), during->size() - before->size(), after->size());
    std::printf("replies to the strangers: %d status (%zu bytes for %zu bytes asked), %d rcon\n",
                replies.status, replies.status_bytes, status_request_bytes, replies.rcon);
    std::printf("VmRSS: %ld KiB before, %ld KiB after the flood, %ld KiB once freed\n", rss_before,
                rss_after_flood, rss_after_free);
    std::printf("kernel drops: %ld on the client port, %ld on the server port\n", client_drops,
                server_drops);
    EXPECT_LT(rss_after_flood - rss_before, rss_growth_limit_kib);
    EXPECT_LT(rss_after_free - rss_before, rss_growth_limit_kib);
    EXPECT_EQ(r.send_errors, 0);
    EXPECT_GE(r.total, flood_datagrams / 2);
}

}  // namespace
}  // namespace varrow::test
