// End-to-end test of a chat flood through the built proxy: while a lobby client sends "say" lines
// as fast as it can (tens of thousands a second), a spectator in follow mode still gets the
// config string the game changes and reaches the next level with whole frames, and the flooder is
// told that it may not talk for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr int lines_per_datagram = 50;
constexpr int datagrams_per_burst = 10;
constexpr int max_flood_lines = 2000000;
constexpr auto flood_time_limit = 40s;

// A lobby client that floods "say" in a thread of its own, many lines to a datagram, for a bounded
// count and time; it never reads the proxy's answers.
class chat_flooder {
  public:
    explicit chat_flooder(q2_client& c) : client_(c) {
        thread_ = std::thread([this] { run(); });
    }
    ~chat_flooder() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int lines_sent() const { return lines_; }
    double seconds() const { return seconds_; }

  private:
    void run() {
        const auto start = clock_type::now();
        std::vector<uint8_t> body;
        for (int i = 0; i < lines_per_datagram; ++i) {
            body.push_back(4);  // string command
            const std::string line = "say flood line " + std::to_string(i);
            body.insert(body.end(), line.begin(), line.end());
            body.push_back(0);
        }
        while (!stopping_ && lines_ < max_flood_lines &&
               clock_type::now() - start < flood_time_limit) {
            for (int i = 0; i < datagrams_per_burst; ++i) {
                client_.send_unreliable(body);
                lines_ += lines_per_datagram;
            }
            std::this_thread::sleep_for(10ms);
        }
        seconds_ = std::chrono::duration<double>(clock_type::now() - start).count();
    }

    q2_client& client_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> lines_{0};
    std::atomic<double> seconds_{0};
};

proxy_setup following() {
    proxy_setup setup;
    setup.arguments = {"--follow-map-changes"};
    return setup;
}

bool got_print_since(const q2_client& c, size_t from, const std::string& part) {
    for (size_t i = from; i < c.received().size(); ++i)
        for (const auto& m : c.received()[i].messages)
            if (m.type == svc::print && m.text.find(part) != std::string::npos) return true;
    return false;
}

int32_t latest_whole_frame(const q2_client& c) {
    const auto& h = c.frames().history();
    for (auto it = h.rbegin(); it != h.rend(); ++it)
        if (it->second.valid) return it->first;
    return 0;
}

TEST(chat_flood, a_following_spectator_keeps_its_config_strings_and_reaches_the_next_level) {
    relay_game g(short_delay, {}, following());
    ASSERT_TRUE(bring_admin_in(g));
    q2_client& a = g.admin;
    q2_client w(g.proxy.port(), options_for("watcher", 95));
    ASSERT_TRUE(join_lobby(w));
    q2_client f(g.proxy.port(), options_for("flooder"));
    ASSERT_TRUE(join_lobby(f));
    ASSERT_TRUE(spectate(g, w));
    ASSERT_TRUE(pump_all(
        {&a, &w}, [&] { return latest_whole_frame(w) > 1010; }, 10s));
    const size_t flooder_mark = f.received().size();

    chat_flooder flood(f);
    // Long enough for the spectator's waiting messages to fill many times over.
    pump_all(
        {&a, &w}, [] { return false; }, 2s);
    const std::string skin = "flooded\\male/grunt";
    g.server.set_configstring(1313, skin);
    EXPECT_TRUE(pump_all(
        {&a, &w},
        [&] {
            const auto it = w.configstrings().find(1313);
            return it != w.configstrings().end() && it->second == skin;
        },
        8s))
        << "the config string change never reached the spectator";

    // A level change through the flood: the spectator is told, asks for the next level on its
    // connection, and gets it.
    const size_t admin_mark = a.received().size();
    const size_t watcher_mark = w.received().size();
    g.server.change_map("Second Arena", "maps/e2e_second.bsp");
    ASSERT_TRUE(pump_all(
        {&a, &w}, [&] { return got_stufftext_since(a, admin_mark, with_nul("reconnect\n")); }, 5s));
    const int32_t last_first_level = latest_whole_frame(a);
    ASSERT_TRUE(a.reconnect(8s));
    const int32_t second_key = g.server.level_key();
    ASSERT_TRUE(pump_all(
        {&a, &w}, [&] { return got_stufftext_since(w, watcher_mark, with_nul("reconnect\n")); },
        10s))
        << "the level change never reached the spectator";
    ASSERT_TRUE(w.reconnect(20s)) << "the spectator's join of the next level did not complete";
    EXPECT_TRUE(pump_all(
        {&a, &w}, [&] { return latest_whole_frame(w) > last_first_level + 10; }, 10s))
        << "no whole frame of the next level";
    EXPECT_EQ(w.server_data().level_key, second_key);
    flood.stop();
    std::printf("[          ] %d say lines in %.1f s (%.0f a second)\n", flood.lines_sent(),
                flood.seconds(), flood.lines_sent() / flood.seconds());
    ASSERT_GT(flood.lines_sent(), 100000) << "the flood was too slow to test anything";

    // The flooder was told why its lines stopped.
    EXPECT_TRUE(pump_all(
        {&f}, [&] { return got_print_since(f, flooder_mark, "You can't talk for"); }, 5s));
}

}  // namespace
}  // namespace varrow::test
