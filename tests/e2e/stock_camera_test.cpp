// End-to-end test of the cameras against the stock dedicated server: two scripted players join
// the real server directly, the built proxy watches it with two cameras and nobody playing
// through it, each camera chases another player (the proxy's status names both), and a spectator
// who switches cameras with its inventory key then sees the other player's chase; stopped, the
// proxy's cameras leave the server at once.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/demo_reader.hpp"
#include "support/stock_game.hpp"

namespace varrow::test {
namespace {

constexpr int chase_status = 16;
constexpr int first_player_name = 1312;

client_options player_options(const std::string& name) {
    client_options o = options_for(name, 90);
    o.move_checksum_table = move_checksum_table();
    o.move_interval = 100ms;
    return o;
}

// The proxy's status reply: its server-info line holds what the cameras watch.
std::string proxy_status(int proxy_port) {
    udp_peer asker;
    const std::string query = "\xFF\xFF\xFF\xFFstatus\n";
    asker.send_to(proxy_port, std::vector<uint8_t>(query.begin(), query.end()));
    const auto reply = asker.receive(1s);
    return reply ? std::string(reply->bytes.begin(), reply->bytes.end()) : std::string{};
}

// The player a spectator's latest whole frame chases, by the name in its config strings.
std::string chased_name(const q2_client& w) {
    const client_frame* f = w.frames().latest();
    if (!f || !f->valid) return {};
    const int n = f->player.stats[chase_status] - first_player_name;
    const auto it = w.configstrings().find(first_player_name + n);
    if (n < 0 || it == w.configstrings().end()) return {};
    return it->second.substr(0, it->second.find('\\'));
}

TEST(stock_cameras, two_cameras_chase_two_players_and_a_spectator_switches_between_them) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_server server("q2dm1", {"+set", "rcon_password", rcon_password});
    if (!server.started())
        GTEST_SKIP() << "the stock dedicated server did not start:\n" << server.console();
    q2_client alice(server.port(), player_options("Alice"));
    q2_client bob(server.port(), player_options("Bob"));
    for (q2_client* p : {&alice, &bob}) {
        ASSERT_TRUE(p->handshake()) << server.console();
        ASSERT_TRUE(p->join(8s)) << server.console();
    }
    e2e_proxy proxy(stock_config(server.port()), {},
                    {"--camera", "127.0.0.1:" + std::to_string(server.port()), "--cameras", "2"});
    ASSERT_TRUE(proxy.started()) << proxy.output();
    std::string status;
    const bool both_chased = pump_all(
        {&alice, &bob},
        [&] {
            status = proxy_status(proxy.port());
            return status.find("\\cameras\\2 on 127.0.0.1:" + std::to_string(server.port()) +
                               ": Alice, Bob") != std::string::npos;
        },
        30s);
    ASSERT_TRUE(both_chased) << "status: " << status << "\n" << proxy.output() << server.console();

    q2_client w(proxy.port(), options_for("watcher"));
    ASSERT_TRUE(join_lobby(w));
    bool told = false;
    for (int attempt = 0; attempt < 30 && !told; ++attempt) {
        const size_t mark = w.received().size();
        w.send_command("invuse");
        told = pump_all(
            {&alice, &bob, &w},
            [&] { return got_stufftext_since(w, mark, with_nul("reconnect\n")); }, 1s);
    }
    ASSERT_TRUE(told) << "Spectate never took the spectator to the first camera\n"
                      << proxy.output();
    ASSERT_TRUE(w.reconnect(10s)) << proxy.output();
    ASSERT_TRUE(pump_all(
        {&alice, &bob, &w}, [&] { return chased_name(w) == "Alice"; }, 10s))
        << "the first camera's spectator does not see Alice's chase: " << chased_name(w) << "\n"
        << proxy.output();
    w.send_command("invnext");
    ASSERT_TRUE(pump_all(
        {&alice, &bob, &w}, [&] { return chased_name(w) == "Bob"; }, 10s))
        << "after the switch the spectator does not see Bob's chase: " << chased_name(w) << "\n"
        << proxy.output();
    const auto& centre = w.frames().centerprints();
    EXPECT_NE(std::find(centre.begin(), centre.end(), "Watching Bob\n"), centre.end());
    // The stock server took both cameras as spectators.
    EXPECT_EQ(count_lines_with(server.console(), "[Varrow] entered the game"), 2)
        << server.console();
    EXPECT_FALSE(w.frames().malformed()) << w.frames().malformed_why();

    // Stopped, the proxy's cameras leave as stock clients that quit: the server lets both go at
    // once (without the goodbye it would hold them until its timeout, minutes later).
    const auto stopped = proxy.process().stop(SIGTERM);
    ASSERT_TRUE(stopped.has_value()) << proxy.output();
    EXPECT_EQ(stopped->code, 0) << proxy.output();
    EXPECT_TRUE(pump_all(
        {&alice, &bob},
        [&] { return count_lines_with(server.console(), "[Varrow] disconnected") == 2; }, 5s))
        << server.console();
}

// What a camera's demo file holds as a stock client plays it: whole, ended, every block within the
// demo player's limit, every frame valid; the model that played it.
client_frames play_camera_demo(const std::filesystem::path& file) {
    client_frames model;
    const demo_content demo = read_demo(file);
    EXPECT_EQ(demo.fault, "") << file;
    EXPECT_TRUE(demo.ended) << file;
    for (const auto& b : demo.blocks) EXPECT_LE(b.size(), 1371u) << file;
    play_demo(demo, model);
    EXPECT_FALSE(model.malformed()) << file << ": " << model.malformed_why();
    EXPECT_EQ(model.invalid_frames(), 0) << file;
    EXPECT_GE(model.history().size(), 10u) << file;
    for (const auto& [number, f] : model.history()) EXPECT_TRUE(f.valid) << file << " " << number;
    return model;
}

// A camera recording on the stock server follows a level change into a second file: the first
// level's file ends, the next one's begins with that level, and both hold the chase of the player.
TEST(stock_cameras, a_recording_camera_starts_a_new_file_at_a_level_change) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_server server("q2dm1", {"+set", "rcon_password", rcon_password});
    if (!server.started())
        GTEST_SKIP() << "the stock dedicated server did not start:\n" << server.console();
    q2_client alice(server.port(), player_options("Alice"));
    ASSERT_TRUE(alice.handshake()) << server.console();
    ASSERT_TRUE(alice.join(8s)) << server.console();
    e2e_proxy proxy(
        stock_config(server.port()), {},
        {"--camera", "127.0.0.1:" + std::to_string(server.port()), "--record", "demos"});
    ASSERT_TRUE(proxy.started()) << proxy.output();
    const std::filesystem::path folder = proxy.process().work_dir() / "demos";
    const auto file_ending = [&](const std::string& tail) {
        for (const auto& f : demo_files(folder))
            if (f.filename().string().ends_with(tail)) return f;
        return std::filesystem::path{};
    };
    ASSERT_TRUE(pump_all(
        {&alice}, [&] { return !file_ending("-q2dm1-camera1.dm2").empty(); }, 20s))
        << proxy.output();
    pump_all(
        {&alice}, [] { return false; }, 3s);
    const size_t mark = alice.received().size();
    ASSERT_TRUE(server.rcon(rcon_password, "gamemap q2dm2")) << server.console();
    ASSERT_TRUE(alice.pump_until(
        [&] { return got_stufftext_since(alice, mark, with_nul("reconnect\n")); }, 10s))
        << server.console();
    ASSERT_TRUE(alice.reconnect(8s)) << server.console();
    ASSERT_TRUE(pump_all(
        {&alice}, [&] { return !file_ending("-q2dm2-camera1.dm2").empty(); }, 20s))
        << proxy.output();
    pump_all(
        {&alice}, [] { return false; }, 3s);
    const auto stopped = proxy.process().stop(SIGTERM);
    ASSERT_TRUE(stopped.has_value()) << proxy.output();

    ASSERT_EQ(demo_files(folder).size(), 2u) << proxy.output();
    const auto first = file_ending("-q2dm1-camera1.dm2");
    const auto second = file_ending("-q2dm2-camera1.dm2");
    const std::string out = proxy.process().stdout_text();
    EXPECT_NE(out.find("demo " + first.string() + " closed after "), std::string::npos) << out;
    EXPECT_LT(out.find("demo " + first.string() + " closed after "),
              out.find("recording the spectators' view into " + second.string()))
        << "the first level's file ends before the next one begins\n"
        << out;
    for (const auto& [file, map] :
         {std::pair{first, "maps/q2dm1.bsp"}, std::pair{second, "maps/q2dm2.bsp"}}) {
        SCOPED_TRACE(file.string());
        const client_frames model = play_camera_demo(file);
        EXPECT_EQ(model.configstrings().at(33).substr(0, 14), map);
        ASSERT_FALSE(model.history().empty());
        const int chased = model.history().rbegin()->second.player.stats[chase_status];
        const auto name = model.configstrings().find(chased);
        ASSERT_NE(name, model.configstrings().end()) << chased;
        EXPECT_TRUE(name->second.starts_with("Alice\\")) << name->second;
    }
}

// A camera's demo file plays in the stock client: its level loads and the client's console shows
// no dropped block and no error.
TEST(stock_cameras, a_cameras_demo_plays_in_the_stock_client) {
    SKIP_WITHOUT_STOCK_PROGRAMS();
    stock_server server("q2dm1", {});
    if (!server.started())
        GTEST_SKIP() << "the stock dedicated server did not start:\n" << server.console();
    q2_client alice(server.port(), player_options("Alice"));
    ASSERT_TRUE(alice.handshake()) << server.console();
    ASSERT_TRUE(alice.join(8s)) << server.console();
    e2e_proxy proxy(
        stock_config(server.port()), {},
        {"--camera", "127.0.0.1:" + std::to_string(server.port()), "--record", "demos"});
    ASSERT_TRUE(proxy.started()) << proxy.output();
    const std::filesystem::path folder = proxy.process().work_dir() / "demos";
    ASSERT_TRUE(pump_all(
        {&alice}, [&] { return demo_files(folder).size() == 1; }, 20s))
        << proxy.output();
    // Some seconds of the chase in the file.
    pump_all(
        {&alice}, [] { return false; }, 5s);
    const auto stopped = proxy.process().stop(SIGTERM);
    ASSERT_TRUE(stopped && stopped->exited && stopped->code == 0) << proxy.output();
    const auto files = demo_files(folder);
    ASSERT_EQ(files.size(), 1u) << proxy.output();
    const std::string name = files[0].filename().string();
    ASSERT_TRUE(name.ends_with("-q2dm1-camera1.dm2")) << name;
    play_camera_demo(files[0]);

    expect_demo_plays_in_stock_client(files[0]);
}

}  // namespace
}  // namespace varrow::test
