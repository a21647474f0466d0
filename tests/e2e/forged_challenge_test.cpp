// End-to-end test of the built proxy against forged challenge requests: two loopback addresses
// ask for challenges twenty times a second each, from a new port every time (inside every limit
// on challenges), and never connect. A real client that asks again every 3 s, as a stock client
// does, gets in at its first try, and the forged requests hold no slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/e2e_proxy.hpp"
#include "support/hex.hpp"
#include "support/q2_client.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto forged_interval = 50ms;    // twenty a second from each address
constexpr auto flood_before_client = 7s;  // longer than a slot once stayed claimed (5 s)
constexpr auto flood_limit = 30s;

// The forged requests, in a thread of their own, until told to stop or for `flood_limit`.
class forged_challenges {
  public:
    explicit forged_challenges(int proxy_port) : port_(proxy_port) {
        thread_ = std::thread([this] { run(); });
    }
    ~forged_challenges() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int sent() const { return sent_; }

  private:
    void run() {
        const auto deadline = clock_type::now() + flood_limit;
        auto next = clock_type::now();
        while (!stop_ && clock_type::now() < deadline) {
            for (const uint8_t host : {uint8_t{2}, uint8_t{3}}) {
                udp_peer forged(0, host);  // a new port each time
                forged.send_to(port_, connectionless("getchallenge\n"));
                ++sent_;
            }
            next += forged_interval;
            std::this_thread::sleep_until(next);
        }
    }

    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST(forged_challenges, a_real_client_gets_in_while_two_forged_sources_ask_for_challenges) {
    config_values v;
    v.maxclients = "32";
    e2e_proxy proxy(v);
    ASSERT_TRUE(proxy.started()) << proxy.output();

    forged_challenges flood(proxy.port());
    std::this_thread::sleep_for(flood_before_client);

    client_options o;
    o.name = "real";
    o.resend_interval = 3s;  // as a stock client asks again
    q2_client real(proxy.port(), o);
    const auto asked = clock_type::now();
    const bool connected = real.handshake();
    const double waited = std::chrono::duration<double>(clock_type::now() - asked).count();
    int refusals = 0;
    for (const auto& p : real.received())
        refusals += p.connectionless && p.text.starts_with("print\nServer is full.");

    // What the table holds meanwhile: the real client alone.
    udp_peer browser;
    browser.send_to(proxy.port(), connectionless("status\n"));
    const auto status = browser.receive(2s);
    flood.stop();

    EXPECT_TRUE(connected) << proxy.output();
    EXPECT_EQ(refusals, 0);
    ASSERT_TRUE(status);
    const std::string reply(status->bytes.begin() + 4, status->bytes.end());  // behind 0xFF x 4
    const std::string players = reply.substr(reply.find('\n', 6) + 1);
    EXPECT_EQ(players, "0 1 \"real\"\n") << reply;
    std::printf(
        "forged getchallenges: %d from 127.0.0.2 and 127.0.0.3; the real client waited "
        "%.3f s for client_connect, refused %d times\n",
        flood.sent(), waited, refusals);
}

}  // namespace
}  // namespace varrow::test
