// End-to-end tests of the relay: the admin playing on a scripted game server through the built
// proxy, byte for byte in both directions, and spectators who join at any moment, get the
// player's game state and the delayed stream, and go back to the lobby on a map change or when
// the player leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/e2e_proxy.hpp"
#include "support/hex.hpp"
#include "support/q2_client.hpp"
#include "support/q2_server.hpp"

namespace varrow::test {
namespace {

constexpr uint8_t svc_print = 10;
constexpr uint8_t svc_stufftext = 11;
constexpr uint8_t svc_serverdata = 12;
constexpr uint8_t svc_configstring = 13;
constexpr uint8_t svc_spawnbaseline = 14;
constexpr uint8_t svc_playerinfo = 17;
constexpr uint8_t svc_frame = 20;
constexpr uint16_t fov_bit = 0x0800;

const std::string admin_password = "e2e-admin";
const std::string admin_name = "admin";
constexpr int short_delay = 20;  // server packets

config_values relay_config(int server_port, int delay) {
    config_values v;
    v.maxclients = "8";
    v.delay = std::to_string(delay);
    v.admin_password = admin_password;
    v.lobby_game_dir = "e2elobby";
    v.servers = {"127.0.0.1:" + std::to_string(server_port), "127.0.0.1:27002", "127.0.0.1:27003",
                 "127.0.0.1:27004"};
    return v;
}

client_options options_for(const std::string& name, int fov = 90,
                           const std::string& password = "") {
    client_options o;
    o.name = name;
    o.fov = fov;
    o.password = password;
    return o;
}

std::string with_nul(std::string text) {
    text += '\0';
    return text;
}

bool is_proxy_message(const server_message& m) {
    return m.type == svc_print || m.type == svc_stufftext ||
           (m.type == svc_configstring && m.index == 5);
}

// Keeps every client going until `done` holds or the time is up.
bool pump_all(std::initializer_list<q2_client*> clients, const std::function<bool()>& done,
              std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int turn = 0; turn < 100000; ++turn) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (q2_client* c : clients) c->pump_until([] { return false; }, 5ms);
    }
    return done();
}

// The latest received packet that holds a message `match` accepts.
const received_packet* packet_with(const q2_client& c,
                                   const std::function<bool(const server_message&)>& match) {
    for (auto p = c.received().rbegin(); p != c.received().rend(); ++p)
        for (const auto& m : p->messages)
            if (match(m)) return &*p;
    return nullptr;
}

bool has_message(const received_packet& p, uint8_t type, const std::string& text) {
    return std::any_of(p.messages.begin(), p.messages.end(),
                       [&](const server_message& m) { return m.type == type && m.text == text; });
}

bool got_stufftext_since(const q2_client& c, size_t from, const std::string& text) {
    for (size_t i = from; i < c.received().size(); ++i)
        if (has_message(c.received()[i], svc_stufftext, text)) return true;
    return false;
}

// A server datagram as the player got it: the same bytes, and at most some messages the proxy
// queued for the player behind them.
testing::AssertionResult relayed_unchanged(const std::vector<uint8_t>& sent,
                                           const std::vector<uint8_t>& got) {
    if (got.size() < sent.size() || !std::equal(sent.begin(), sent.end(), got.begin()))
        return testing::AssertionFailure()
               << "server sent " << to_hex(sent) << "\nplayer got  " << to_hex(got);
    if (got.size() == sent.size()) return testing::AssertionSuccess();
    server_message_parser parser;
    for (const auto& m : parser.parse(std::span<const uint8_t>(got).subspan(sent.size())))
        if (!is_proxy_message(m))
            return testing::AssertionFailure()
                   << "behind the server's bytes: " << to_hex(m.bytes) << "\nin " << to_hex(got);
    return testing::AssertionSuccess();
}

// A game on the scripted server with the admin in it, through the proxy.
struct relay_game {
    explicit relay_game(int delay, server_options so = {})
        : delay(delay),
          server(std::move(so)),
          proxy(relay_config(server.port(), delay)),
          admin(proxy.port(), options_for(admin_name, 90, admin_password)) {}

    int delay;
    q2_server server;
    e2e_proxy proxy;
    q2_client admin;
    size_t admin_sent_mark = 0;      // admin.sent(): its getchallenge to the game server
    size_t admin_received_mark = 0;  // admin.received(): the first datagram from the game server
    size_t in_game_sent = 0;         // server.sent_count() once the admin's "begin" was in
};

// The handshake with the proxy and the lobby join, up to the menu.
testing::AssertionResult join_lobby(q2_client& w) {
    if (!(w.handshake() && w.join()))
        return testing::AssertionFailure() << w.name() << ": lobby join failed";
    if (!w.pump_until([&] { return w.configstrings().count(5) == 1; }))
        return testing::AssertionFailure() << w.name() << ": no menu";
    return testing::AssertionSuccess();
}

// Lobby join, Admin Game, the first server entry, the reconnect and the join on the game server.
testing::AssertionResult bring_admin_in(relay_game& g, bool frames_expected = true) {
    q2_client& a = g.admin;
    if (!g.proxy.started()) return testing::AssertionFailure() << g.proxy.output();
    if (auto joined = join_lobby(a); !joined) return joined;
    a.send_command("invprev");
    if (!a.wait_for_menu()) return testing::AssertionFailure() << "no menu after invprev";
    a.send_command("invuse");
    const auto page2 = a.wait_for_menu();
    const std::string entry = "127.0.0.1:" + std::to_string(g.server.port());
    if (!page2 || page2->find("xv 58 yv 42 string2 \"" + entry + "\" ") == std::string::npos)
        return testing::AssertionFailure()
               << "page 2 does not list " << entry << ": " << page2.value_or("(none)");
    a.send_command("invuse");
    if (!a.wait_for_stufftext("reconnect"))
        return testing::AssertionFailure() << "no reconnect after choosing " << entry;
    const auto* told =
        packet_with(a, [](const server_message& m) { return m.type == svc_stufftext; });
    if (told == nullptr || !has_message(*told, svc_print, with_nul("[Trying: " + entry + ".]\n")) ||
        !has_message(*told, svc_print, with_nul("[Connecting To: " + entry + ".]\n")) ||
        !has_message(*told, svc_stufftext, with_nul("reconnect")))
        return testing::AssertionFailure() << "connect messages: " << to_hex(told->bytes);

    // From inside the lobby game a real client leaves before it reconnects.
    a.quit();
    g.admin_sent_mark = a.sent().size();
    g.admin_received_mark = a.received().size();
    if (!a.handshake()) return testing::AssertionFailure() << "no handshake with the game server";
    if (!a.join(8s)) return testing::AssertionFailure() << "no join on the game server";
    if (!g.server.wait_until([&] { return g.server.in_game(); }))
        return testing::AssertionFailure() << "the server never heard begin";
    g.in_game_sent = g.server.sent_count();
    if (frames_expected &&
        !a.pump_until([&] { return a.current_state() == q2_client::state::active; }))
        return testing::AssertionFailure() << "no frame reached the admin";
    return testing::AssertionSuccess();
}

// A lobby client that chooses Spectate once the player's ring is full, reconnects and joins
// the player's game.
testing::AssertionResult spectate(relay_game& g, q2_client& w) {
    // The ring holds `delay` datagrams; once it has moved past the join, its oldest is a frame.
    const size_t needed = g.in_game_sent + static_cast<size_t>(g.delay) + 2;
    if (!pump_all(
            {&g.admin, &w}, [&] { return g.server.sent_count() >= needed; }, 10s))
        return testing::AssertionFailure() << "the server sent too little";
    if (!pump_all({&g.admin, &w}, [&] {
            const auto menu = w.configstrings().find(5);
            return menu != w.configstrings().end() &&
                   menu->second.find("\"Spectate - " + admin_name + "\"") != std::string::npos;
        }))
        return testing::AssertionFailure() << "the menu never offered to spectate the admin";
    const size_t mark = w.received().size();
    w.send_command("invuse");  // the cursor rests on Spectate
    if (!pump_all({&g.admin, &w},
                  [&] { return got_stufftext_since(w, mark, with_nul("reconnect\n")); }))
        return testing::AssertionFailure() << "no reconnect after Spectate";
    const auto* told =
        packet_with(w, [](const server_message& m) { return m.type == svc_stufftext; });
    if (!has_message(*told, svc_print,
                     with_nul("[Server: Attempting to Spectate " + admin_name + "]\n")))
        return testing::AssertionFailure() << "spectate messages: " << to_hex(told->bytes);
    if (!w.reconnect(8s)) return testing::AssertionFailure() << "the spectator's join failed";
    return testing::AssertionSuccess();
}

// The join answers a spectator got: the player's Server Data, every config string in several
// batches of about 720 bytes, every baseline as the server sent it, and precache.
void expect_complete_join(const q2_client& w, const q2_server& server) {
    const auto& packets = w.received();
    const std::string key = std::to_string(server.level_key());
    std::map<int, std::string> strings;
    std::vector<std::vector<uint8_t>> baselines;
    int batches = 0;
    bool data_seen = false;
    bool precache_seen = false;
    for (size_t i = w.join_start(); i < packets.size(); ++i) {
        const auto& p = packets[i];
        size_t offset = 8;
        size_t last_string_at = 0;
        for (const auto& m : p.messages) {
            if (m.type == svc_serverdata) {
                data_seen = true;
                EXPECT_EQ(m.server_data.version, 34);
                EXPECT_EQ(m.server_data.level_key, server.level_key());
                EXPECT_EQ(m.server_data.game_dir, std::string(1, '\0'));
                EXPECT_EQ(m.server_data.entity, 0);
                EXPECT_EQ(m.server_data.map_name, with_nul(server.level_name()));
            } else if (m.type == svc_configstring) {
                strings[m.index] = m.text;
                last_string_at = offset;
            } else if (m.type == svc_spawnbaseline) {
                baselines.push_back(m.bytes);
            } else if (m.type == svc_stufftext && m.text == with_nul("precache " + key)) {
                precache_seen = true;
            }
            offset += m.bytes.size();
        }
        if (last_string_at > 0) {
            ++batches;
            // The size is tested before each string: only the last may pass 720 bytes.
            EXPECT_LT(last_string_at, 720u) << to_hex(p.bytes);
            EXPECT_LT(p.bytes.size(), 1400u);
        }
    }
    EXPECT_TRUE(data_seen);
    EXPECT_TRUE(precache_seen);
    std::map<int, std::string> expected;
    for (const auto& [index, text] : server.configstrings()) expected[index] = with_nul(text);
    EXPECT_EQ(strings, expected);
    EXPECT_GE(batches, 3);
    std::vector<std::vector<uint8_t>> expected_baselines;
    for (const auto& [number, bytes] : server.baseline_messages())
        expected_baselines.push_back(bytes);
    EXPECT_EQ(baselines, expected_baselines);
}

// Checks the delayed stream a spectator received against the datagrams the server sent.
class stream_check {
  public:
    stream_check(const q2_server& server, int fov) : server_(server), fov_(fov) {}

    // Every packet from `from` on; returns the frame numbers it found, in order.
    testing::AssertionResult packets(const q2_client& w, size_t from,
                                     std::vector<int32_t>& frames) {
        for (size_t i = from; i < w.received().size(); ++i) {
            const auto& p = w.received()[i];
            const auto frame =
                std::find_if(p.messages.begin(), p.messages.end(),
                             [](const server_message& m) { return m.type == svc_frame; });
            if (frame == p.messages.end()) {
                for (const auto& m : p.messages)
                    if (!is_proxy_message(m))
                        return testing::AssertionFailure()
                               << "packet " << i << ": " << to_hex(p.bytes);
                continue;
            }
            const auto sent = server_.frame_datagram(frame->frame);
            if (!sent)
                return testing::AssertionFailure()
                       << "the server never sent frame " << frame->frame;
            if (first_frame_ == 0) first_frame_ = frame->frame;
            if (auto r = same_messages(p, *sent); !r) return r << "\npacket " << i;
            frames.push_back(frame->frame);
        }
        return testing::AssertionSuccess();
    }

    // How many frames the server sent as deltas went to the spectator without delta.
    int rewritten() const { return rewritten_; }

  private:
    testing::AssertionResult same_messages(const received_packet& got,
                                           const std::vector<uint8_t>& sent) {
        const auto expected = parser_.parse(std::span<const uint8_t>(sent).subspan(8));
        if (got.messages.size() < expected.size())
            return testing::AssertionFailure() << "messages missing: " << to_hex(got.bytes);
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& e = expected[i];
            const auto& m = got.messages[i];
            if (m.type != e.type)
                return testing::AssertionFailure() << "message " << i << " is " << int(m.type)
                                                   << ", the server sent " << int(e.type);
            if (auto r = same_message(m, e); !r) return r;
        }
        for (size_t i = expected.size(); i < got.messages.size(); ++i)
            if (!is_proxy_message(got.messages[i]))
                return testing::AssertionFailure()
                       << "behind the stream: " << to_hex(got.messages[i].bytes);
        return testing::AssertionSuccess();
    }

    testing::AssertionResult same_message(const server_message& m, const server_message& e) {
        if (m.type == svc_frame) return same_frame(m, e);
        if (m.type == svc_playerinfo) return same_player(m, e);
        if (m.bytes == e.bytes) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "sent " << to_hex(e.bytes) << "\n got " << to_hex(m.bytes);
    }

    // The first frame a spectator sees is its starting point: a delta of anything older would
    // refer to a frame it never had, and goes without delta.
    testing::AssertionResult same_frame(const server_message& m, const server_message& e) {
        const int32_t expected_delta = e.delta_frame < first_frame_ ? -1 : e.delta_frame;
        const bool delta_ok = m.delta_frame == expected_delta;
        if (e.delta_frame != -1 && expected_delta == -1) ++rewritten_;
        // Behind frame number and delta: the suppressed count and the area bits, unchanged.
        constexpr size_t head = 9;
        const bool rest_ok = m.bytes.size() >= head && e.bytes.size() >= head &&
                             std::equal(m.bytes.begin() + head, m.bytes.end(),
                                        e.bytes.begin() + head, e.bytes.end());
        if (m.frame == e.frame && delta_ok && rest_ok) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "frame " << e.frame << " delta " << e.delta_frame << " (first " << first_frame_
               << ") sent " << to_hex(e.bytes) << "\n got " << to_hex(m.bytes);
    }

    // The spectator sees with its own field of view; its first PlayerInfo carries every stat.
    testing::AssertionResult same_player(const server_message& m, const server_message& e) {
        player_type expected = e.player;
        expected.mask |= fov_bit;
        expected.fov = fov_;
        if (!full_stats_seen_) {
            full_stats_seen_ = true;
            expected.stat_mask = 0xFFFFFFFFu;
            const auto stats = stats_for_frame(first_frame_);
            for (int i = 0; i < 32; ++i)
                expected.stats[static_cast<size_t>(i)] =
                    (sent_stats & (1u << i)) ? stats[static_cast<size_t>(i)] : 0;
        }
        if (m.player == expected) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "PlayerInfo sent " << to_hex(e.bytes) << "\n got " << to_hex(m.bytes)
               << "\n mask " << m.player.mask << " fov " << m.player.fov << " stat mask "
               << m.player.stat_mask;
    }

    const q2_server& server_;
    int fov_;
    server_message_parser parser_;
    int32_t first_frame_ = 0;
    bool full_stats_seen_ = false;
    int rewritten_ = 0;
};

// The sequence words of a lobby or spectator connection since its handshake: 1, 2, 3, ...
void expect_own_numbering(const q2_client& w) {
    uint32_t expected = 1;
    for (size_t i = w.join_start(); i < w.received().size(); ++i) {
        const auto& p = w.received()[i];
        ASSERT_FALSE(p.connectionless) << i;
        EXPECT_FALSE(p.dropped) << "packet " << i << " sequence " << p.sequence;
        EXPECT_EQ(p.sequence, expected++) << "packet " << i;
    }
}

size_t stream_start(const q2_client& w) {
    // The stream begins behind the join: the first packet with a Frame.
    for (size_t i = w.join_start(); i < w.received().size(); ++i)
        for (const auto& m : w.received()[i].messages)
            if (m.type == svc_frame) return i;
    return w.received().size();
}

int32_t latest_frame(const q2_client& w) {
    int32_t latest = 0;
    for (const auto& p : w.received())
        for (const auto& m : p.messages)
            if (m.type == svc_frame) latest = std::max(latest, m.frame);
    return latest;
}

size_t count_frames(const q2_client& w, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < w.received().size(); ++i)
        for (const auto& m : w.received()[i].messages)
            if (m.type == svc_frame) ++n;
    return n;
}

// After the lobby: the client is back in the lobby game, with its menu.
void expect_back_in_lobby(q2_client& w) {
    EXPECT_EQ(w.server_data().game_dir, with_nul("e2elobby"));
    EXPECT_EQ(w.configstrings().count(33), 1u);
    EXPECT_EQ(w.configstrings().at(33), "maps/q2dm1.bsp");
    EXPECT_TRUE(w.pump_until([&] { return w.configstrings().count(5) == 1; }));
}

void expect_consecutive(const std::vector<int32_t>& frames) {
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], frames[i - 1] + 1) << "at " << i;
}

TEST(relay, admin_game_passes_every_packet_unchanged_both_ways) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    a.send_command("say hello from the admin");
    ASSERT_TRUE(a.wait_for_print("admin: hello from the admin"));
    ASSERT_TRUE(a.pump_until([&] { return count_frames(a, g.admin_received_mark) > 30; }, 6s));

    // The server stops; then everything it sent must have arrived, and everything the admin sent.
    g.server.hold_frames(true);
    const size_t server_sent = g.server.sent_count();
    ASSERT_TRUE(
        a.pump_until([&] { return a.received().size() - g.admin_received_mark >= server_sent; }));
    const size_t admin_sent = a.sent().size() - g.admin_sent_mark;
    auto from_challenge = [&] {
        const auto got = g.server.received();
        const auto first =
            std::find(got.begin(), got.end(), connectionless_bytes("getchallenge\n"));
        return std::vector<std::vector<uint8_t>>(first, got.end());
    };
    ASSERT_TRUE(g.server.wait_until([&] { return from_challenge().size() >= admin_sent; }));

    // Server to client: the handshake replies, the empty first packet, the join and the frames.
    const auto sent = g.server.sent();
    ASSERT_EQ(a.received().size() - g.admin_received_mark, sent.size());
    ASSERT_GE(sent.size(), 3u);
    EXPECT_TRUE(std::regex_match(std::string(sent[0].begin(), sent[0].end()),
                                 std::regex("\xFF\xFF\xFF\xFF"
                                            "challenge \\d+ p=34")));
    EXPECT_EQ(sent[1], connectionless_bytes("client_connect"));
    EXPECT_EQ(to_hex(sent[2]), "01 00 00 00 00 00 00 00");
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(relayed_unchanged(sent[i], a.received()[g.admin_received_mark + i].bytes))
            << "datagram " << i;

    // Client to server: the handshake, the join, the moves and the chat, byte for byte.
    const auto got = from_challenge();
    ASSERT_EQ(got.size(), admin_sent);
    for (size_t i = 0; i < admin_sent; ++i)
        EXPECT_EQ(to_hex(got[i]), to_hex(a.sent()[g.admin_sent_mark + i])) << "datagram " << i;
    const auto commands = g.server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "say hello from the admin"), 1);
    EXPECT_EQ(g.admin.configstrings().at(5).size(), 408u) << "the status bar came whole";
}

TEST(relay, spectators_join_at_any_moment_and_get_the_delayed_stream) {
    server_options held;
    held.frames_held = true;
    relay_game g(short_delay, held);
    ASSERT_TRUE(bring_admin_in(g, false));
    q2_client& a = g.admin;

    // Before the ring is full the menu counts down and Spectate asks to wait.
    q2_client w1(g.proxy.port(), options_for("watcher1"));
    ASSERT_TRUE(join_lobby(w1));
    EXPECT_TRUE(
        std::regex_search(w1.configstrings().at(5), std::regex("string2 \"Spectate in \\d+\" ")))
        << w1.configstrings().at(5);
    w1.send_command("invuse");
    const auto wait = w1.wait_for_print("[Server: Please wait ");
    ASSERT_TRUE(wait);
    ASSERT_EQ(wait->text.back(), '\0');
    EXPECT_TRUE(std::regex_match(wait->text.substr(0, wait->text.size() - 1),
                                 std::regex("\\[Server: Please wait \\d+ seconds, while data is "
                                            "buffered\\.\\]\n")))
        << wait->text;
    EXPECT_EQ(wait->level, 3);

    g.server.hold_frames(false);
    ASSERT_TRUE(a.pump_until([&] { return a.current_state() == q2_client::state::active; }));
    ASSERT_TRUE(spectate(g, w1));
    expect_complete_join(w1, g.server);
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return count_frames(w1, w1.join_start()) >= 15; }, 6s));

    // A second spectator, later, with a field of view of its own.
    q2_client w2(g.proxy.port(), options_for("watcher2", 105));
    ASSERT_TRUE(join_lobby(w2));
    ASSERT_TRUE(pump_all({&a, &w1, &w2}, [&] {
        return packet_with(a,
                           [](const server_message& m) {
                               return m.text == with_nul("[watcher2 Connected.]\n");
                           }) &&
               packet_with(w1, [](const server_message& m) {
                   return m.text == with_nul("[watcher2 Connected.]\n");
               });
    })) << "the player and the first spectator hear of the newcomer";
    ASSERT_TRUE(spectate(g, w2));
    expect_complete_join(w2, g.server);
    ASSERT_TRUE(pump_all(
        {&a, &w1, &w2}, [&] { return count_frames(w2, w2.join_start()) >= 15; }, 6s));

    // The delay, exactly: once the server stops, each spectator's last frame is the one sent
    // delay - 1 datagrams before the server's last.
    g.server.hold_frames(true);
    const int32_t last = g.server.last_frame();
    const int32_t delayed = last - (short_delay - 1);
    ASSERT_TRUE(pump_all(
        {&a, &w1, &w2}, [&] { return latest_frame(w1) >= delayed && latest_frame(w2) >= delayed; },
        3s));
    pump_all(
        {&a, &w1, &w2}, [] { return false; }, 300ms);
    EXPECT_EQ(latest_frame(w1), delayed);
    EXPECT_EQ(latest_frame(w2), delayed);

    // The stream, message by message, against what the server sent.
    stream_check check1(g.server, 90);
    stream_check check2(g.server, 105);
    std::vector<int32_t> frames1;
    std::vector<int32_t> frames2;
    EXPECT_TRUE(check1.packets(w1, stream_start(w1), frames1));
    EXPECT_TRUE(check2.packets(w2, stream_start(w2), frames2));
    EXPECT_GE(frames1.size(), 30u);
    EXPECT_GE(frames2.size(), 15u);
    expect_consecutive(frames1);
    expect_consecutive(frames2);
    expect_own_numbering(w1);
    expect_own_numbering(w2);
    // Each spectator's first frame was a delta on the server; it went without one.
    EXPECT_EQ(check1.rewritten(), 1);
    EXPECT_EQ(check2.rewritten(), 1);
}

TEST(relay, map_change_sends_spectators_back_to_the_lobby) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1"));
    ASSERT_TRUE(join_lobby(w1));
    ASSERT_TRUE(spectate(g, w1));
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return count_frames(w1, w1.join_start()) >= 5; }, 6s));

    const size_t admin_mark = a.received().size();
    const size_t watcher_mark = w1.received().size();
    g.server.change_map("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return got_stufftext_since(a, admin_mark, with_nul("reconnect\n")); }));
    EXPECT_TRUE(got_stufftext_since(a, admin_mark, with_nul("changing\n")));
    // The player follows its server to the next level on the same connection.
    ASSERT_EQ(a.current_state(), q2_client::state::connected);
    ASSERT_TRUE(a.reconnect(8s));
    EXPECT_EQ(a.server_data().map_name, with_nul("Second Arena"));
    EXPECT_EQ(a.configstrings().at(33), "maps/e2e_second.bsp");

    // The spectator sees "changing" in the delayed stream and is told to reconnect with it.
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return got_stufftext_since(w1, watcher_mark, with_nul("reconnect")); },
        8s));
    const auto* told =
        packet_with(w1, [](const server_message& m) { return m.text == with_nul("reconnect"); });
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(has_message(*told, svc_stufftext, with_nul("changing\n"))) << to_hex(told->bytes);
    EXPECT_EQ(told->messages.back().text, with_nul("reconnect"));
    EXPECT_FALSE(got_stufftext_since(w1, watcher_mark, with_nul("reconnect\n")))
        << "the server's own reconnect is not fed to a detached spectator";
    const size_t told_at = w1.received().size();
    ASSERT_TRUE(w1.reconnect());
    expect_back_in_lobby(w1);
    pump_all(
        {&a, &w1}, [] { return false; }, 300ms);
    for (size_t i = told_at; i < w1.received().size(); ++i)
        for (const auto& m : w1.received()[i].messages)
            EXPECT_FALSE(m.type == svc_frame && m.frame >= 1000)
                << "stream frame " << m.frame << " after the detach";
}

TEST(relay, player_disconnect_sends_everyone_back) {
    relay_game g(short_delay);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1"));
    ASSERT_TRUE(join_lobby(w1));
    ASSERT_TRUE(spectate(g, w1));
    q2_client lounger(g.proxy.port(), options_for("lounger"));
    ASSERT_TRUE(join_lobby(lounger));
    ASSERT_TRUE(pump_all(
        {&a, &w1, &lounger}, [&] { return count_frames(w1, w1.join_start()) >= 5; }, 6s));

    const size_t watcher_mark = w1.received().size();
    const size_t lounger_mark = lounger.received().size();
    a.quit();
    ASSERT_TRUE(g.server.wait_until([&] {
        const auto c = g.server.commands();
        return std::find(c.begin(), c.end(), "disconnect") != c.end();
    })) << "the player's disconnect goes on to its server";
    ASSERT_TRUE(pump_all({&w1, &lounger}, [&] {
        return got_stufftext_since(w1, watcher_mark, with_nul("reconnect")) &&
               got_stufftext_since(lounger, lounger_mark, with_nul("reconnect"));
    }));
    ASSERT_TRUE(w1.reconnect());
    expect_back_in_lobby(w1);
    ASSERT_TRUE(lounger.reconnect());
    expect_back_in_lobby(lounger);
}

TEST(relay, delay_one_streams_without_delay) {
    relay_game g(1);
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w1(g.proxy.port(), options_for("watcher1", 100));
    ASSERT_TRUE(join_lobby(w1));
    ASSERT_TRUE(spectate(g, w1));
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return count_frames(w1, w1.join_start()) >= 10; }, 6s));

    g.server.hold_frames(true);
    const int32_t last = g.server.last_frame();
    ASSERT_TRUE(pump_all(
        {&a, &w1}, [&] { return latest_frame(w1) >= last; }, 3s))
        << "last frame " << last << ", the spectator's " << latest_frame(w1);
    EXPECT_EQ(latest_frame(w1), last);
    stream_check check(g.server, 100);
    std::vector<int32_t> frames;
    EXPECT_TRUE(check.packets(w1, stream_start(w1), frames));
    expect_consecutive(frames);
    expect_own_numbering(w1);
}

TEST(relay, other_lobby_clients_stay_in_the_lobby_when_the_admin_connects) {
    relay_game g(short_delay);
    ASSERT_TRUE(g.proxy.started()) << g.proxy.output();
    q2_client lounger(g.proxy.port(), options_for("lounger"));
    ASSERT_TRUE(join_lobby(lounger));
    const size_t mark = lounger.received().size();
    ASSERT_TRUE(bring_admin_in(g));
    pump_all(
        {&g.admin, &lounger}, [] { return false; }, 500ms);
    EXPECT_FALSE(got_stufftext_since(lounger, mark, with_nul("reconnect")))
        << "the admin's leaving the lobby to join its server sent a lobby client away";
}

}  // namespace
}  // namespace varrow::test
