// A property test of the proxy's event handling: random sequences of client datagrams, server
// datagrams and idle ticks, drawn from a fixed seed per run, with the slot table's invariants
// checked after every event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/idle_check.hpp"
#include "app/process_events.hpp"
#include "codec/message_types.hpp"
#include "codec/pending.hpp"
#include "core/slot_search.hpp"
#include "link/packet_io.hpp"
#include "support/hex.hpp"
#include "support/scripted_client.hpp"
#include "support/test_proxy.hpp"

namespace varrow::test {
namespace {

constexpr int seeds = 100;
constexpr int events_per_seed = 2000;
constexpr int table_size = 8;
constexpr int ring_delay = 3;
constexpr uint32_t top_bit = 0x80000000u;
const std::string password = "secret";
const std::string game_server_ip = "127.0.0.1";
constexpr int game_server_port = 27910;  // the menu's server entries
constexpr int custom_server_port = 27911;

// The stuffed commands in a sequenced datagram that the driver follows (join requests, "precache",
// "reconnect", "disconnect"), each up to the end of its line, as a stock client reads them.
std::vector<std::string> stuffed_texts(const bytes& d) {
    static const std::vector<std::string> words = {"cmd ", "precache ", "reconnect", "disconnect"};
    std::vector<std::string> found;
    if (d.size() < 8) return found;
    for (const server_message& m : read_server_messages(std::span<const uint8_t>(d).subspan(8))) {
        if (m.type != svc::stufftext) continue;
        for (const auto& w : words) {
            if (!starts_with(m.text, w)) continue;
            found.push_back(m.text.substr(0, m.text.find_first_of(std::string_view("\n\0", 2))));
            break;
        }
    }
    return found;
}

// One client of the run: it follows the proxy's answers along the real road (handshake, join,
// menu) as far as the random choices let it.
struct actor {
    net_address address;
    uint16_t qport = 0;
    bool admin = false;  // its userinfo carries the admin password
    std::string name;

    int goal_entry = 2;  // the menu entry it is heading for

    int32_t challenge = 0;
    bool connected = false;
    std::string next_command;  // the join command the proxy (or the game server) asked for
    uint32_t next_sequence = 1;
    // What it acknowledges, as a game client counts it: the latest sequence number received and
    // the parity of the reliable packets among them.
    uint32_t last_received = 0;
    uint32_t received_parity = 0;

    std::string userinfo() const { return userinfo_of(name, admin ? password : ""); }

    void start_over() {
        challenge = 0;
        connected = false;
        next_command.clear();
    }

    void observe(const bytes& d) {
        if (is_connectionless(d)) {
            const std::string text = connectionless_text(d);
            if (text.rfind("challenge ", 0) == 0) {
                challenge = static_cast<int32_t>(std::strtol(text.c_str() + 10, nullptr, 10));
                connected = false;
            } else if (text.rfind("client_connect", 0) == 0) {
                connected = true;
                next_sequence = 1;
                last_received = 0;
                received_parity = 0;
                next_command = "new";
            }
            return;
        }
        if (d.size() < 8) return;
        const uint32_t word = get_long(d, 0);
        if ((word & ~top_bit) <= last_received) return;
        last_received = word & ~top_bit;
        if (word & top_bit) received_parity ^= 1;
        for (const auto& s : stuffed_texts(d)) take_stuffed(s);
    }

    void take_stuffed(const std::string& s) {
        if (s.rfind("cmd ", 0) == 0) {
            next_command = s.substr(4);
        } else if (s.rfind("precache ", 0) == 0) {
            next_command = "begin " + s.substr(9) + "\n";
        } else if (s.rfind("reconnect", 0) == 0) {
            start_over();
        } else if (s.rfind("disconnect", 0) == 0) {
            next_command = "disconnect";
        }
    }

    bytes sequenced(const client_packet& p) {
        bytes d;
        put_long(d, next_sequence++ | (p.reliable ? top_bit : 0));
        put_long(d, last_received | received_parity << 31);
        put_short(d, qport);
        d.insert(d.end(), p.bytes.begin(), p.bytes.end());
        return d;
    }
};

// The player's game server as far as the run needs one: it answers the handshake and the join
// commands the proxy forwards, and sends frames.
struct game_server {
    uint32_t sequence = 0;
    int32_t frame = 100;
    int32_t level_key = 4242;
    std::vector<bytes> answers;  // waiting to be delivered by a server event

    bytes header() {
        bytes d;
        put_long(d, ++sequence);
        put_long(d, 0);
        return d;
    }

    void take_connectionless(const std::string& text) {
        if (text.rfind("getchallenge", 0) == 0) {
            answers.push_back(connectionless("challenge 555 p=34"));
        } else if (text.rfind("connect", 0) == 0) {
            answers.push_back(connectionless("client_connect"));
            answers.push_back(header());
        }
    }

    void take_command(const std::string& c) {
        const std::string key = std::to_string(level_key);
        bytes d = header();
        if (c.rfind("new", 0) == 0) {
            server_data(d);
            put_byte(d, svc_stufftext);
            put_string(d, "cmd configstrings " + key + " 0\n");
        } else if (c.rfind("configstrings", 0) == 0) {
            for (int index : {0, 5, 31, 33, 545, 1312}) configstring(d, index, "cs" + key);
            put_byte(d, svc_stufftext);
            put_string(d, "cmd baselines " + key + " 0\n");
        } else if (c.rfind("baselines", 0) == 0) {
            for (uint32_t n : {1u, 2u, 300u}) baseline(d, n);
            put_byte(d, svc_stufftext);
            put_string(d, "precache " + key + "\n");
        } else {
            return;
        }
        answers.push_back(d);
    }

    // What the proxy sent toward a server: its handshake and the string commands it forwarded.
    void take(const bytes& d) {
        if (is_connectionless(d)) return take_connectionless(connectionless_text(d));
        for (size_t i = 10; i < d.size(); ++i) {
            if (d[i] != clc_stringcmd) continue;
            size_t end = i + 1;
            while (end < d.size() && d[end] != 0) ++end;
            take_command(std::string(d.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                     d.begin() + static_cast<std::ptrdiff_t>(end)));
            i = end;
        }
    }

    void server_data(bytes& d) const {
        put_byte(d, svc_serverdata);
        put_long(d, 34);
        put_long(d, static_cast<uint32_t>(level_key));
        put_byte(d, 0);
        put_string(d, "");
        put_short(d, 0);
        put_string(d, "Random Arena");
    }
    static void configstring(bytes& d, int index, const std::string& text) {
        put_byte(d, svc_configstring);
        put_short(d, static_cast<uint32_t>(index));
        put_string(d, text);
    }
    static void baseline(bytes& d, uint32_t number) {
        put_byte(d, svc_spawnbaseline);
        // modelindex and origin 0, with the continuation bit; a long entity number above 255
        const bool long_number = number > 255;
        put_byte(d, 0x80 | 0x01);
        put_byte(d, 0x08 | (long_number ? 0x01 : 0x00));
        if (long_number) {
            put_short(d, number);
        } else {
            put_byte(d, number);
        }
        put_byte(d, 3);
        put_short(d, 64);
    }

    // A frame as a real server sends one: Frame, PlayerInfo and Packet Entities, now and then a
    // print or a stuffed text behind them.
    bytes next_frame(std::mt19937& random) {
        bytes d = header();
        ++frame;
        put_byte(d, svc_frame);
        put_long(d, static_cast<uint32_t>(frame));
        put_long(d, random() % 2 ? static_cast<uint32_t>(frame - 1) : 0xFFFFFFFFu);
        put_byte(d, 0);
        put_byte(d, 1);
        put_byte(d, 0x02);
        put_byte(d, svc_playerinfo);
        put_short(d, 0x0002 | 0x0100);  // origin, view angles
        for (int i = 0; i < 6; ++i) put_short(d, static_cast<uint32_t>(frame * (i + 1)));
        put_long(d, (1u << 1) | (1u << 3));
        put_short(d, 100);
        put_short(d, 50);
        put_byte(d, svc_packetentities);
        for (uint32_t n : {1u, 2u}) {
            put_byte(d, 0x01);  // origin 0
            put_byte(d, n);
            put_short(d, static_cast<uint32_t>(frame));
        }
        put_byte(d, 0x81);  // origin 0, a long entity number
        put_byte(d, 0x01);
        put_short(d, 300);
        put_short(d, static_cast<uint32_t>(frame));
        put_short(d, 0);
        if (random() % 8 == 0) {
            put_byte(d, svc_print);
            put_byte(d, 2);
            put_string(d, "frame " + std::to_string(frame) + "\n");
        }
        if (random() % 40 == 0) {
            put_byte(d, svc_stufftext);
            put_string(d, random() % 2 ? "changing\n" : "reconnect\n");
        }
        return d;
    }
};

// What the run counts, so that a test which never reaches the interesting paths fails.
struct coverage {
    long lobby_join = 0;       // a lobby client's join command answered with a join answer
    long menu = 0;             // a menu drawn for a client, or its menu state changed
    long players = 0;          // a slot became the player
    long spectators = 0;       // a spectator counted as joined
    long spectator_relay = 0;  // a server datagram fed to joined spectators
    long ticks_freeing = 0;    // an idle tick that freed a slot
    long events = 0;
};

struct event {
    enum class source { client, server, tick } from = source::tick;
    net_address sender;
    bytes datagram;
    std::string what;
};

std::string describe(const event& e) {
    if (e.from == event::source::tick) return "idle tick";
    std::string hex = to_hex(e.datagram);
    if (hex.size() > 600) hex = hex.substr(0, 600) + " ...";
    return std::string(e.from == event::source::client ? "client " : "server ") +
           address_text(e.sender) + " " + e.what + " [" + std::to_string(e.datagram.size()) +
           " bytes] " + hex;
}

// The state of one slot that the coverage counts look at.
struct slot_view {
    bool lobby = false;
    bool player = false;
    bool joined_spectator = false;
    int menu_cursor = 0;
    int menu_page = 0;
    int awaiting_host = 0;
    int pending_watch = 0;
    net_address client;
};

std::vector<slot_view> views_of(const Proxy& px) {
    std::vector<slot_view> v(static_cast<size_t>(max_slots) + 1);
    for (int s = 1; s <= px.slots_in_use(); ++s) {
        const client_slot& c = px.slot(s);
        slot_view& w = v[static_cast<size_t>(s)];
        w.lobby = is_lobby_client(c);
        w.player = is_player(c);
        w.joined_spectator = is_spectator(c) && c.joined != 0 && is_occupied(c);
        w.menu_cursor = c.menu_cursor;
        w.menu_page = c.menu_page;
        w.awaiting_host = c.awaiting_host;
        w.pending_watch = c.pending_watch;
        w.client = c.client;
    }
    return v;
}

// The invariants that hold after every event.
testing::AssertionResult invariants_hold(const test_proxy& t) {
    const Proxy& px = t.px;
    int players = 0;
    for (int s = 1; s <= max_slots; ++s) {
        const client_slot& c = px.slot(s);
        if (s > px.slots_in_use() && !is_free(c))
            return testing::AssertionFailure() << "slot " << s << " above maxclients is taken";
        if (is_player(c)) ++players;
        if (is_spectator(c) && c.watch_slot > px.slots_in_use())
            return testing::AssertionFailure()
                   << "slot " << s << " watches slot " << c.watch_slot << ", out of range";
        if (c.reliable_buf.size() > max_pending_bytes)
            return testing::AssertionFailure()
                   << "slot " << s << " has " << c.reliable_buf.size() << " pending bytes";
    }
    if (players > 1) return testing::AssertionFailure() << players << " slots are the player";
    for (const auto& d : t.client.sent)
        if (d.bytes.size() >= max_client_datagram)
            return testing::AssertionFailure()
                   << "a datagram of " << d.bytes.size() << " bytes to " << address_text(d.to);
    return testing::AssertionSuccess();
}

class random_run {
  public:
    random_run(uint32_t seed, coverage& counts) : random_(seed), counts_(counts) {
        start_proxy(t_.px, table_size, password);
        t_.px.settings.delay = ring_delay;
        t_.px.rng.seed(seed);
        // Three of them behind one address, on ports of their own.
        for (int i = 0; i < 5; ++i) {
            actor a;
            a.address = test::addr(i < 3 ? "10.0.0.1" : "10.0.0." + std::to_string(i), 27001 + i);
            a.qport = static_cast<uint16_t>(1000 + i);
            a.admin = i < 2;
            a.name = "actor" + std::to_string(i);
            actors_.push_back(a);
        }
    }

    // Runs the events; on the first broken invariant, the failure names the seed and the event.
    void run(uint32_t seed) {
        for (int n = 0; n < events_per_seed; ++n) {
            const event e = next_event();
            const auto before = views_of(t_.px);
            if (!deliver(e)) {
                ADD_FAILURE() << "seed " << seed << " event " << n << ": " << describe(e);
                return;
            }
            if (auto r = invariants_hold(t_); !r) {
                ADD_FAILURE() << "seed " << seed << " event " << n << ": " << r.message()
                              << "\nevent: " << describe(e);
                return;
            }
            count(e, before);
            pass_on_replies();
            ++counts_.events;
        }
    }

  private:
    int pick(int below) { return static_cast<int>(random_() % static_cast<uint32_t>(below)); }
    bool chance(int percent) { return pick(100) < percent; }

    bytes random_bytes(size_t n) {
        bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(random_());
        return b;
    }

    bytes mutated(bytes d) {
        switch (pick(4)) {
            case 0:  // a few bytes changed
                for (int i = 0, n = 1 + pick(4); i < n && !d.empty(); ++i)
                    d[static_cast<size_t>(pick(static_cast<int>(d.size())))] =
                        static_cast<uint8_t>(random_());
                break;
            case 1:  // cut short
                d.resize(static_cast<size_t>(pick(static_cast<int>(d.size()) + 1)));
                break;
            case 2: {  // junk behind it
                const bytes tail = random_bytes(static_cast<size_t>(1 + pick(200)));
                d.insert(d.end(), tail.begin(), tail.end());
                break;
            }
            default: {  // junk inside it
                const bytes junk = random_bytes(static_cast<size_t>(1 + pick(16)));
                d.insert(d.begin() + pick(static_cast<int>(d.size()) + 1), junk.begin(),
                         junk.end());
            }
        }
        return d;
    }

    // The player slot's game server address, or the menu's one while there is no player.
    net_address player_server() const {
        for (int s = 1; s <= t_.px.slots_in_use(); ++s) {
            const client_slot& c = t_.px.slot(s);
            if (is_player(c)) return c.server;
        }
        return test::addr(game_server_ip, game_server_port);
    }

    // A step along the road for an actor: what a real client would send next.
    bytes road_step(actor& a, std::string& what) {
        const int s = find_client_slot(t_.px, a.address);
        if (s == 0 && a.connected) a.start_over();
        if (!a.connected) {
            if (a.challenge == 0 || chance(10)) {
                what = "getchallenge";
                return connectionless("getchallenge\n");
            }
            const int32_t offered = chance(10) ? a.challenge + 1 : a.challenge;
            what = "connect";
            return connectionless("connect 34 " + std::to_string(a.qport) + " " +
                                  std::to_string(offered) + " \"" + a.userinfo() + "\"\n");
        }
        if (!a.next_command.empty() && chance(80)) {
            const std::string c = a.next_command;
            a.next_command.clear();
            if (c == "disconnect") a.start_over();
            what = "command " + c;
            return a.sequenced(client_packet().command(c));
        }
        return game_step(a, what);
    }

    // The menu key that brings the actor nearer to its chosen entry: onto the entry's page
    // first (Admin Game leads to page 2, <-Back to page 1), then the cursor onto it, then use it.
    std::string menu_toward(actor& a, const client_slot& c) {
        static const int goals[] = {2, 2, 3, 7, 8, 11, 11, 12};
        const int page = c.menu_page == 2 ? 2 : 1;
        const int goal_page = a.goal_entry > menu_page_size ? 2 : 1;
        const int goal_item = (a.goal_entry - 1) % menu_page_size + 1;
        const int item = page == goal_page ? goal_item : (page == 1 ? 1 : menu_page_size);
        if (c.menu_cursor < item) return "invnext";
        if (c.menu_cursor > item) return "invprev";
        if (page == goal_page) a.goal_entry = goals[pick(static_cast<int>(std::size(goals)))];
        return "invuse";
    }

    // Inside a game or the lobby: moves, menu keys, chat and the rest.
    bytes game_step(actor& a, std::string& what) {
        static const std::vector<std::string> keys = {"invnext", "invprev", "invuse", "inven"};
        const int r = pick(100);
        client_packet p;
        const int s = find_client_slot(t_.px, a.address);
        if (r < 30) {
            what = "move";
            p.move(chance(50) ? -1 : pick(200));
        } else if (r < 50 && s != 0) {
            what = menu_toward(a, t_.px.slot(s));
            p.command(what);
        } else if (r < 65) {
            what = keys[static_cast<size_t>(pick(4))];
            p.command(what);
        } else if (r < 72) {
            what = "say";
            p.command(chance(50) ? "say hello" : "say \"hi there\"");
        } else if (r < 77) {
            what = "say address";
            p.command("say " + game_server_ip + ":" +
                      std::to_string(chance(50) ? custom_server_port : game_server_port));
        } else if (r < 82) {
            what = "speclist";
            p.command("speclist");
        } else if (r < 87) {
            what = "userinfo";
            p.userinfo(a.userinfo());
        } else if (r < 90) {
            what = "disconnect";
            p.command_at_end("disconnect");
            a.start_over();
        } else if (r < 95) {
            what = "join again";
            p.command("new");
        } else {
            what = "empty";
        }
        return a.sequenced(p);
    }

    event client_event() {
        event e;
        e.from = event::source::client;
        actor& a = actors_[static_cast<size_t>(pick(static_cast<int>(actors_.size())))];
        e.sender = a.address;
        const int r = pick(100);
        if (r < 70) {
            e.datagram = road_step(a, e.what);
        } else if (r < 85) {
            std::string what;
            e.datagram = mutated(road_step(a, what));
            e.what = "mutated " + what;
        } else if (r < 92) {
            e.datagram = random_bytes(static_cast<size_t>(1 + pick(chance(70) ? 64 : 1600)));
            e.what = "random bytes";
        } else {
            e = stranger_event();
        }
        return e;
    }

    // Connectionless requests and sequenced packets from addresses that hold no slot.
    event stranger_event() {
        event e;
        e.from = event::source::client;
        const std::string ip = "10.0.9." + std::to_string(1 + pick(3));
        e.sender = test::addr(ip, 40000 + pick(4));
        const int r = pick(9);
        if (r <= 2) {
            e.what = "status";
            e.datagram = connectionless("status");
        } else if (r <= 4) {
            // Boots of any number, in and out of the table, with the right password or not.
            e.what = "rcon";
            e.datagram = connectionless("rcon " + (chance(50) ? password : "nope") + " boot " +
                                        std::to_string(pick(140) - 5));
        } else if (r == 5) {
            e.what = "getchallenge";
            e.datagram = connectionless("getchallenge\n");
        } else if (r <= 7) {
            e.what = "sequenced";
            actor stranger;
            e.datagram = stranger.sequenced(client_packet().command("begin 1\n").move());
        } else {
            e.what = "random connectionless";
            e.datagram = connectionless("");
            const bytes tail = random_bytes(static_cast<size_t>(pick(80)));
            e.datagram.insert(e.datagram.end(), tail.begin(), tail.end());
        }
        return e;
    }

    event server_event() {
        event e;
        e.from = event::source::server;
        e.sender = player_server();
        const int r = pick(100);
        if (r < 25 && !server_.answers.empty()) {
            e.what = "answer";
            e.datagram = server_.answers.front();
            server_.answers.erase(server_.answers.begin());
        } else if (r < 80) {
            e.what = "frame";
            e.datagram = server_.next_frame(random_);
        } else if (r < 90) {
            e.what = "mutated frame";
            e.datagram = mutated(server_.next_frame(random_));
        } else if (r < 95) {
            e.what = "random bytes";
            e.datagram = random_bytes(static_cast<size_t>(1 + pick(600)));
        } else {
            e.what = "frame from another address";
            const std::string ip = chance(50) ? "10.0.8.1" : game_server_ip;
            e.sender = test::addr(ip, chance(50) ? 27999 : e.sender.port + 1);
            e.datagram = server_.next_frame(random_);
        }
        return e;
    }

    event next_event() {
        const int r = pick(100);
        if (r < 58) return client_event();
        if (r < 98) return server_event();
        return event{};
    }

    // Hands the event to the proxy's entry points; false when the proxy raised an error for it,
    // which with recording endpoints means it tried an impossible send.
    bool deliver(const event& e) {
        t_.client.sent.clear();
        t_.server.sent.clear();
        try {
            memory_stream d(e.datagram);
            if (e.from == event::source::client) {
                receive_client_datagram(t_.px, d, e.sender);
            } else if (e.from == event::source::server) {
                receive_server_datagram(t_.px, d, e.sender);
            } else {
                free_silent_slots(t_.px);
            }
        } catch (const proxy_error& error) {
            ADD_FAILURE() << "the proxy raised: " << error.what();
            return false;
        }
        return true;
    }

    bool went_to(const slot_view& v) const {
        for (const auto& d : t_.client.sent)
            if (d.to == v.client) return true;
        return false;
    }

    void count(const event& e, const std::vector<slot_view>& before) {
        const auto after = views_of(t_.px);
        for (int s = 1; s <= table_size; ++s) {
            const slot_view& b = before[static_cast<size_t>(s)];
            const slot_view& a = after[static_cast<size_t>(s)];
            if (!b.player && a.player) ++counts_.players;
            if (!b.joined_spectator && a.joined_spectator) ++counts_.spectators;
            if (e.from == event::source::tick && b.client != net_address{} &&
                a.client == net_address{})
                ++counts_.ticks_freeing;
        }
        if (e.from == event::source::client) count_client(e, before, after);
        if (e.from == event::source::server) {
            for (int s = 1; s <= table_size; ++s) {
                if (before[static_cast<size_t>(s)].joined_spectator &&
                    went_to(before[static_cast<size_t>(s)])) {
                    ++counts_.spectator_relay;
                    break;
                }
            }
        }
    }

    void count_client(const event& e, const std::vector<slot_view>& before,
                      const std::vector<slot_view>& after) {
        const int s = find_client_slot(t_.px, e.sender);
        if (s == 0) return;
        const slot_view& b = before[static_cast<size_t>(s)];
        const slot_view& a = after[static_cast<size_t>(s)];
        if (!b.lobby) return;
        bool join_answer = false;
        bool menu_drawn = false;
        for (const auto& d : t_.client.sent) {
            if (d.to != e.sender) continue;
            join_answer = join_answer || holds_text(d.bytes, "cmd configstrings ") ||
                          holds_text(d.bytes, "cmd baselines ") || holds_text(d.bytes, "precache ");
            menu_drawn = menu_drawn || holds_text(d.bytes, "picn inventory");
        }
        if (join_answer) ++counts_.lobby_join;
        const bool menu_changed = a.menu_cursor != b.menu_cursor || a.menu_page != b.menu_page ||
                                  a.awaiting_host != b.awaiting_host ||
                                  a.pending_watch != b.pending_watch || a.player != b.player;
        if (menu_drawn || menu_changed) ++counts_.menu;
    }

    // Each actor reads what the proxy sent it; the game server reads what came its way.
    void pass_on_replies() {
        for (const auto& d : t_.client.sent)
            for (auto& a : actors_)
                if (d.to == a.address) a.observe(d.bytes);
        for (const auto& d : t_.server.sent) server_.take(d.bytes);
    }

    test_proxy t_;
    std::mt19937 random_;
    coverage& counts_;
    std::vector<actor> actors_;
    game_server server_;
};

// Seeds 1 to `seeds`; VARROW_RANDOM_EVENTS_SEED=n replays seed n alone.
std::optional<uint32_t> replayed_seed() {
    const char* replay = std::getenv("VARROW_RANDOM_EVENTS_SEED");
    if (replay == nullptr) return std::nullopt;
    return static_cast<uint32_t>(std::strtoul(replay, nullptr, 10));
}

TEST(RandomEvents, invariants_hold_after_every_event) {
    coverage counts;
    const auto replay = replayed_seed();
    const uint32_t first = replay.value_or(1);
    const uint32_t last = replay.value_or(seeds);
    for (uint32_t seed = first; seed <= last; ++seed) {
        random_run run(seed, counts);
        run.run(seed);
        if (HasFailure()) break;
    }
    std::printf(
        "%ld events: lobby join %ld, menu %ld, players %ld, joined spectators %ld, relayed to "
        "spectators %ld, idle ticks freeing slots %ld\n",
        counts.events, counts.lobby_join, counts.menu, counts.players, counts.spectators,
        counts.spectator_relay, counts.ticks_freeing);
    // One seed alone need not reach every path; the whole run must.
    if (replay) return;
    EXPECT_GT(counts.lobby_join, 0);
    EXPECT_GT(counts.menu, 0);
    EXPECT_GT(counts.players, 0);
    EXPECT_GT(counts.spectators, 0);
    EXPECT_GT(counts.spectator_relay, 0);
    EXPECT_GT(counts.ticks_freeing, 0);
}

}  // namespace
}  // namespace varrow::test
