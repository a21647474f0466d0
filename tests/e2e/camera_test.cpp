// End-to-end tests of the cameras: the built proxy watches the scripted game server (the stock
// game toward spectators: chase by the attack button, "invnext" cycling, status values 16 and 17,
// the frozen movement type) by itself with nobody playing through it, and a spectator who chooses
// Spectate watches a camera's game. Every frame the spectator's stock-client model rebuilds is
// whole and equal to the frame the camera got (rebuilt by the same model from what the server
// delivered to the camera); a switch with "invnext" brings the other camera's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/client_frames.hpp"
#include "support/demo_reader.hpp"
#include "support/hex.hpp"
#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

constexpr int camera_delay = 20;
constexpr int chase_status = 16;
constexpr int first_player_name = 1312;

config_values camera_config() {
    config_values v = relay_config(27001, camera_delay);
    return v;
}

std::vector<std::string> camera_arguments(int server_port, int cameras) {
    return {"--camera", "127.0.0.1:" + std::to_string(server_port), "--cameras",
            std::to_string(cameras)};
}

// What a camera got, as a stock client rebuilds it: every sequenced datagram the server
// delivered to it, in order, through the frame model; each frame kept as it was first rebuilt.
std::map<int32_t, client_frame> camera_frames(const q2_server& server, int port) {
    client_frames model;
    std::map<int32_t, client_frame> out;
    uint32_t last = 0;
    for (const auto& d : server.delivered_to(port)) {
        if (d.size() < 8 || (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF))
            continue;
        const uint32_t sequence =
            (d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24) & 0x7FFFFFFFu;
        if (sequence <= last) continue;
        last = sequence;
        model.take(std::span<const uint8_t>(d).subspan(8));
        if (const client_frame* f = model.latest(); f) out.emplace(f->number, *f);
    }
    return out;
}

// The camera that chases player `n`, by its port on the server; 0 while none does.
int camera_chasing(const q2_server& server, int n) {
    for (const auto& c : server.clients())
        if (c.spectator && c.in_game && c.chased == n) return c.port;
    return 0;
}

// The spectator's frames in the order its model rebuilt them, taken while the clients run.
struct frame_trace {
    explicit frame_trace(const q2_client& c) : client(c) {}
    const q2_client& client;
    std::vector<client_frame> frames;
    size_t seen = 0;
    void take() {
        if (client.received().size() == seen) return;
        seen = client.received().size();
        const client_frame* f = client.frames().latest();
        if (!f) return;
        if (frames.empty() || frames.back().number != f->number || frames.back().valid != f->valid)
            frames.push_back(*f);
    }
};

bool pump_traced(std::initializer_list<q2_client*> clients, frame_trace& trace,
                 const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return pump_all(
        clients,
        [&] {
            trace.take();
            return done();
        },
        timeout);
}

// Lobby join, Spectate (the menu names the first camera's game once its ring is full), the
// reconnect and the join of the camera's game.
testing::AssertionResult spectate_camera(q2_client& w) {
    if (auto joined = join_lobby(w); !joined) return joined;
    if (!pump_all(
            {&w},
            [&] {
                const auto menu = w.configstrings().find(5);
                return menu != w.configstrings().end() &&
                       menu->second.find("\"Spectate - ") != std::string::npos;
            },
            15s))
        return testing::AssertionFailure() << "the menu never offered to spectate the camera";
    // Until the camera's level has left its ring for the delayed view, Spectate says to wait.
    bool told = false;
    for (int attempt = 0; attempt < 20 && !told; ++attempt) {
        const size_t mark = w.received().size();
        w.send_command("invuse");
        told = pump_all(
            {&w}, [&] { return got_stufftext_since(w, mark, with_nul("reconnect\n")); }, 1s);
    }
    if (!told) return testing::AssertionFailure() << "no reconnect after Spectate";
    if (!w.reconnect(10s)) return testing::AssertionFailure() << "the spectator's join failed";
    return testing::AssertionSuccess();
}

// The longest run of frames that were not whole.
size_t longest_broken_run(const std::vector<client_frame>& frames) {
    size_t longest = 0, run = 0;
    for (const auto& f : frames) {
        run = f.valid ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Whether `f` is whole and equals the camera's frame of its number.
std::string against_camera(const client_frame& f, const std::map<int32_t, client_frame>& camera) {
    if (!f.valid) return "frame " + std::to_string(f.number) + " is not whole";
    const auto it = camera.find(f.number);
    if (it == camera.end()) return "the camera has no frame " + std::to_string(f.number);
    const std::string differs = compare_frames(it->second, f, true);
    return differs.empty() ? std::string{} : "frame " + std::to_string(f.number) + ": " + differs;
}

TEST(camera, chases_a_player_and_its_game_reaches_a_spectator_whole_through_a_lost_datagram) {
    server_options so;
    so.chase_players = 2;
    q2_server server(so);
    proxy_setup setup;
    e2e_proxy proxy(camera_config(), {}, camera_arguments(server.port(), 1));
    ASSERT_TRUE(proxy.started()) << proxy.output();
    ASSERT_TRUE(server.wait_until([&] { return camera_chasing(server, 0) != 0; }, 10s))
        << "the camera never chased the first player\n"
        << proxy.output();
    const int camera_port = camera_chasing(server, 0);
    // It joined as a spectator with the name it was given.
    const auto clients = server.clients();
    const auto camera = std::find_if(clients.begin(), clients.end(),
                                     [&](const game_client& c) { return c.port == camera_port; });
    ASSERT_NE(camera, clients.end());
    EXPECT_NE(camera->userinfo.find("\\name\\[Varrow]"), std::string::npos) << camera->userinfo;
    EXPECT_NE(camera->userinfo.find("\\spectator\\1"), std::string::npos) << camera->userinfo;

    q2_client w(proxy.port(), options_for("watcher", 100));
    ASSERT_TRUE(spectate_camera(w)) << proxy.output();
    frame_trace trace(w);
    pump_traced(
        {&w}, trace, [] { return false; }, 1500ms);
    server.lose_next_datagram();
    pump_traced(
        {&w}, trace, [] { return false; }, 3s);

    const auto got = camera_frames(server, camera_port);
    ASSERT_GE(trace.frames.size(), 30u);
    for (const auto& f : trace.frames) EXPECT_EQ(against_camera(f, got), "");
    EXPECT_FALSE(w.frames().malformed()) << w.frames().malformed_why();
    EXPECT_EQ(w.frames().invalid_frames(), 0);
    // What the spectator sees is the chase of Alice: status 16 names her config string, with the
    // stock chase camera's frozen movement type.
    const client_frame& last = trace.frames.back();
    EXPECT_EQ(last.player.stats[chase_status], first_player_name);
    EXPECT_EQ(last.player.move_type, 4);
    EXPECT_EQ(last.player.fov, 100);
    EXPECT_EQ(w.configstrings().at(first_player_name), "Alice\\male/grunt");
}

// Two cameras chase the two players; a spectator on the first switches to the second with its
// inventory key, under a fifth of the datagrams lost on every link.
TEST(camera, two_cameras_chase_two_players_and_a_spectator_switches_under_loss) {
    server_options so;
    so.chase_players = 2;
    so.loss = 0.2;
    q2_server server(so);
    e2e_proxy proxy(camera_config(), {}, camera_arguments(server.port(), 2));
    ASSERT_TRUE(proxy.started()) << proxy.output();
    // At a fifth lost each way a camera's handshake and join take as long as a stock client's:
    // a lost challenge or connect costs 3 s, a lost block of the join up to a second or two. Both
    // cameras chased after 11 to 20 s in runs on a loaded machine.
    ASSERT_TRUE(server.wait_until(
        [&] { return camera_chasing(server, 0) != 0 && camera_chasing(server, 1) != 0; }, 45s))
        << "the cameras never chased both players\n"
        << proxy.output();
    const int alice = camera_chasing(server, 0);
    const int bob = camera_chasing(server, 1);

    client_options o = options_for("watcher", 90);
    o.loss = 0.2;
    o.loss_seed = 7;
    q2_client w(proxy.port(), o);
    ASSERT_TRUE(spectate_camera(w)) << proxy.output();
    frame_trace trace(w);
    pump_traced(
        {&w}, trace, [] { return false; }, 2s);
    const size_t before_switch = trace.frames.size();
    ASSERT_GE(before_switch, 5u);
    w.send_command("invnext");
    ASSERT_TRUE(pump_traced(
        {&w}, trace,
        [&] {
            const auto& c = w.frames().centerprints();
            return std::find(c.begin(), c.end(), "Watching Bob\n") != c.end();
        },
        8s))
        << "no centre print names the second camera's player";
    const size_t at_centreprint = trace.frames.size();
    pump_traced(
        {&w}, trace, [] { return false; }, 3s);

    const auto alice_frames = camera_frames(server, alice);
    const auto bob_frames = camera_frames(server, bob);
    // Every whole frame is one the camera watched got; Alice's until the switch, then Bob's. A
    // frame whose delta base the spectator lost is not whole, and the next few bring it back.
    size_t first_bob = trace.frames.size();
    size_t whole = 0;
    for (size_t i = 0; i < trace.frames.size(); ++i) {
        const client_frame& f = trace.frames[i];
        if (!f.valid) continue;
        ++whole;
        const bool is_bob = against_camera(f, bob_frames).empty() &&
                            f.player.stats[chase_status] == first_player_name + 1;
        if (is_bob && first_bob == trace.frames.size()) first_bob = i;
        if (i < first_bob) {
            EXPECT_EQ(against_camera(f, alice_frames), "") << "frame " << i;
        } else {
            EXPECT_EQ(against_camera(f, bob_frames), "") << "frame " << i;
        }
    }
    EXPECT_GE(first_bob, before_switch);
    EXPECT_LE(first_bob, at_centreprint + 3) << "the second camera's frames came late";
    EXPECT_GE(trace.frames.size(), first_bob + 10);
    EXPECT_GE(whole, trace.frames.size() / 2);
    EXPECT_LE(longest_broken_run(trace.frames), 3u);
    EXPECT_FALSE(w.frames().malformed()) << w.frames().malformed_why();
    EXPECT_GT(w.lost_received(), 0);
    EXPECT_GT(w.lost_sent(), 0);
}

// A server that refuses the camera: the refusal is said once in the event log in the server's own
// words however often the camera tries again, the camera tries again after its pause, and a lobby
// client choosing Spectate is told why there is nothing to watch.
struct refusal_case {
    const char* name;
    int max_clients;
    int max_spectators;
    std::string spectator_password;
    std::vector<std::string> extra_arguments;
    std::string words;
};

void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<refusal_case> refusal_cases = {
    {"server_full", 2, 4, "", {}, "Server is full. Connection refused."},
    {"spectator_limit", 8, 0, "", {}, "Server spectator limit is full. Connection refused."},
    {"wrong_spectator_password",
     8,
     4,
     "letmein",
     {"--camera-password", "guess"},
     "Spectator password required or incorrect. Connection refused."},
};

class camera_refused : public testing::TestWithParam<refusal_case> {};

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_P(camera_refused, says_why_once_and_tries_again) {
    const refusal_case& c = GetParam();
    server_options so;
    so.chase_players = 2;
    so.max_clients = c.max_clients;
    so.max_spectators = c.max_spectators;
    so.spectator_password = c.spectator_password;
    q2_server server(so);
    std::vector<std::string> arguments = camera_arguments(server.port(), 1);
    arguments.insert(arguments.end(), c.extra_arguments.begin(), c.extra_arguments.end());
    e2e_proxy proxy(camera_config(), {}, arguments);
    ASSERT_TRUE(proxy.started()) << proxy.output();
    const auto connects = [&] {
        size_t n = 0;
        const std::string marker =
            "\xFF\xFF\xFF\xFF"
            "connect ";
        for (const auto& d : server.received())
            if (std::string(d.begin(), d.end()).starts_with(marker)) ++n;
        return n;
    };
    // The first try at once, the next after the first pause of 5 s.
    ASSERT_TRUE(server.wait_until([&] { return connects() >= 2; }, 9s)) << proxy.output();
    q2_client w(proxy.port(), options_for("watcher"));
    ASSERT_TRUE(join_lobby(w));
    w.send_command("invuse");
    const auto told = w.wait_for_print("no one available to spectate");
    ASSERT_TRUE(told) << proxy.output();
    EXPECT_NE(told->text.find(c.words), std::string::npos) << told->text;
    const std::string log = proxy.process().stdout_text();
    EXPECT_EQ(
        count_of(log, "camera 1 on 127.0.0.1:" + std::to_string(server.port()) + ": " + c.words),
        1u)
        << log;
    for (const auto& client : server.clients()) EXPECT_FALSE(client.in_game);
}

INSTANTIATE_TEST_SUITE_P(cases, camera_refused, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file in `files` whose name ends in `tail`, or an empty path.
std::filesystem::path file_ending(const std::vector<std::filesystem::path>& files,
                                  const std::string& tail) {
    for (const auto& f : files)
        if (f.filename().string().ends_with(tail)) return f;
    return {};
}

// A demo file as a stock client plays it: whole, ended, every block within the demo player's
// limit, every frame valid and equal to the frame of that number in `want`. Returns the model.
client_frames played_whole(const std::filesystem::path& file,
                           const std::map<int32_t, client_frame>& want, bool& ok) {
    client_frames model;
    ok = false;
    const demo_content demo = read_demo(file);
    EXPECT_EQ(demo.fault, "") << file;
    EXPECT_TRUE(demo.ended) << file;
    size_t longest = 0;
    for (const auto& b : demo.blocks) longest = std::max(longest, b.size());
    EXPECT_LE(longest, 1371u) << file;
    const demo_opening opening = play_demo(demo, model);
    EXPECT_EQ(opening.server.is_demo, 1) << file;
    EXPECT_FALSE(model.malformed()) << file << ": " << model.malformed_why();
    EXPECT_EQ(model.invalid_frames(), 0) << file;
    EXPECT_GE(model.history().size(), 20u) << file;
    size_t equal = 0;
    for (const auto& [number, mine] : model.history()) {
        const auto theirs = want.find(number);
        if (theirs == want.end()) {
            ADD_FAILURE() << file << ": the source has no frame " << number;
            continue;
        }
        const std::string differs = compare_frames(theirs->second, mine, false);
        EXPECT_EQ(differs, "") << file << ": frame " << number;
        if (differs.empty() && mine.valid) ++equal;
    }
    ok = equal == model.history().size() && equal >= 20;
    return model;
}

// With --record, the player's game and each camera's game go into files of their own: each
// camera's file holds the frames its camera got, whole, chasing its own player, and the player's
// file holds the player's frames as it does without cameras.
TEST(camera, record_writes_the_players_game_and_each_cameras_to_a_file_of_its_own) {
    server_options so;
    so.chase_players = 2;
    q2_server server(so);
    std::vector<std::string> arguments = camera_arguments(server.port(), 2);
    arguments.insert(arguments.end(), {"--record", "demos"});
    e2e_proxy proxy(relay_config(server.port(), camera_delay), {}, arguments);
    ASSERT_TRUE(proxy.started()) << proxy.output();
    q2_client admin(proxy.port(), options_for(admin_name, 90, admin_password));
    ASSERT_TRUE(choose_game_server(admin, server.port())) << proxy.output();
    ASSERT_TRUE(admin.handshake()) << proxy.output();
    ASSERT_TRUE(admin.join(8s)) << proxy.output();
    ASSERT_TRUE(pump_all(
        {&admin}, [&] { return camera_chasing(server, 0) != 0 && camera_chasing(server, 1) != 0; },
        20s))
        << "the cameras never chased both players\n"
        << proxy.output();
    const int alice = camera_chasing(server, 0);
    const int bob = camera_chasing(server, 1);
    // Well past the rings (20 datagrams each): every file holds some seconds of its game.
    pump_all(
        {&admin}, [] { return false; }, 5s);
    const std::filesystem::path folder = proxy.process().work_dir() / "demos";
    const auto status = proxy.process().stop(SIGTERM);
    ASSERT_TRUE(status.has_value()) << "the proxy did not end in time\n" << proxy.output();
    EXPECT_EQ(status->code, 0) << proxy.output();

    const auto files = demo_files(folder);
    ASSERT_EQ(files.size(), 3u) << proxy.output();
    const auto player_file = file_ending(files, "-e2e_arena.dm2");
    const auto first_file = file_ending(files, "-e2e_arena-camera1.dm2");
    const auto second_file = file_ending(files, "-e2e_arena-camera2.dm2");
    ASSERT_FALSE(player_file.empty()) << files[0] << " " << files[1] << " " << files[2];
    ASSERT_FALSE(first_file.empty()) << files[0] << " " << files[1] << " " << files[2];
    ASSERT_FALSE(second_file.empty()) << files[0] << " " << files[1] << " " << files[2];

    bool whole = false;
    const client_frames first = played_whole(first_file, camera_frames(server, alice), whole);
    EXPECT_TRUE(whole) << first_file;
    ASSERT_FALSE(first.history().empty());
    EXPECT_EQ(first.history().rbegin()->second.player.stats[chase_status], first_player_name);
    const client_frames second = played_whole(second_file, camera_frames(server, bob), whole);
    EXPECT_TRUE(whole) << second_file;
    ASSERT_FALSE(second.history().empty());
    EXPECT_EQ(second.history().rbegin()->second.player.stats[chase_status], first_player_name + 1);

    // The player's file: its opening is the level the player joined, its frames the player's.
    const client_frames player = played_whole(player_file, admin.frames().history(), whole);
    EXPECT_TRUE(whole) << player_file;
    client_frames opening_model;
    const demo_opening opening = play_demo(read_demo(player_file), opening_model);
    EXPECT_EQ(opening.configstrings, admin.frames().configstrings());
    EXPECT_TRUE(opening.baselines == admin.frames().baselines());
    const std::string out = proxy.process().stdout_text();
    for (const auto& f : {player_file, first_file, second_file}) {
        EXPECT_NE(out.find("recording the spectators' view into " + f.string()), std::string::npos)
            << out;
        EXPECT_NE(out.find("demo " + f.string() + " closed after "), std::string::npos) << out;
    }
    EXPECT_EQ(proxy.process().stderr_text(), "");
}

// The goodbye as a spectator's client takes it: reading (the proxy is gone, nothing is sent) until
// a packet its channel accepts holds a Disconnect; whether one did, and whether the proxy's
// shutdown line was printed.
struct goodbye_seen {
    bool disconnect = false;
    bool printed = false;
};
goodbye_seen read_goodbye(q2_client& c) {
    goodbye_seen t;
    for (int i = 0; i < 50 && !t.disconnect; ++i) {
        const auto p = c.receive(100ms);
        if (!p || p->dropped) continue;
        for (const auto& m : p->messages) {
            if (m.type == svc::disconnect) t.disconnect = true;
            if (m.type == svc::print &&
                m.text == with_nul("[Server: The proxy is shutting down.]\n"))
                t.printed = true;
        }
    }
    return t;
}

// The sequenced datagrams of qport `qport` that end in the string command "disconnect", as a
// stock client that quits sends it (no NUL behind it).
size_t disconnects_from(const q2_server& server, uint16_t qport) {
    const std::string tail = std::string(1, '\x04') + "disconnect";
    size_t n = 0;
    for (const auto& d : server.received()) {
        if (d.size() < 10 + tail.size() || (d[0] == 0xFF && d[1] == 0xFF)) continue;
        const uint16_t q = static_cast<uint16_t>(d[8] | d[9] << 8);
        if (q == qport && std::string(d.end() - static_cast<long>(tail.size()), d.end()) == tail)
            ++n;
    }
    return n;
}

// Stopping the proxy: each camera leaves its server as a stock client that quits ("disconnect"
// three times), and the camera's spectator gets the proxy's goodbye like every client.
TEST(camera, at_shutdown_the_cameras_leave_their_server_and_their_spectators_are_told) {
    server_options so;
    so.chase_players = 2;
    q2_server server(so);
    e2e_proxy proxy(camera_config(), {}, camera_arguments(server.port(), 2));
    ASSERT_TRUE(proxy.started()) << proxy.output();
    // At a fifth lost each way a camera's handshake and join take as long as a stock client's:
    // a lost challenge or connect costs 3 s, a lost block of the join up to a second or two. Both
    // cameras chased after 11 to 20 s in runs on a loaded machine.
    ASSERT_TRUE(server.wait_until(
        [&] { return camera_chasing(server, 0) != 0 && camera_chasing(server, 1) != 0; }, 45s))
        << proxy.output();
    q2_client w(proxy.port(), options_for("watcher"));
    ASSERT_TRUE(spectate_camera(w)) << proxy.output();
    ASSERT_TRUE(pump_all(
        {&w}, [&] { return w.frames().history().size() > 10; }, 10s));
    for (const uint16_t qport : {27100, 27101}) EXPECT_EQ(disconnects_from(server, qport), 0u);

    const auto status = proxy.process().stop(SIGTERM);
    ASSERT_TRUE(status.has_value()) << proxy.output();
    EXPECT_EQ(status->code, 0) << proxy.output();

    const goodbye_seen t = read_goodbye(w);
    EXPECT_TRUE(t.disconnect) << "no Disconnect the spectator's channel takes";
    EXPECT_TRUE(t.printed);
    ASSERT_TRUE(server.wait_until(
        [&] {
            const auto clients = server.clients();
            return std::none_of(clients.begin(), clients.end(),
                                [](const game_client& c) { return c.in_game; });
        },
        3s))
        << "the server still has a camera in its game";
    for (const uint16_t qport : {27100, 27101}) EXPECT_EQ(disconnects_from(server, qport), 3u);
}

}  // namespace
}  // namespace varrow::test
