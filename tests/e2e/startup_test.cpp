// End-to-end start-up and shutdown of the built proxy: the banner, the bound client port, the
// stop signals, a client port that cannot be had, and junk datagrams that must not stop it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <thread>

#include "support/config_builder.hpp"
#include "support/process.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {
namespace {

launch_options with_config(const config_values& values) {
    launch_options options;
    options.config = config_text(values);
    return options;
}

launch_options with_client_port(int port) {
    config_values values;
    values.client_port = std::to_string(port);
    return with_config(values);
}

launch_options with_arguments(std::vector<std::string> arguments) {
    launch_options options;
    options.arguments = std::move(arguments);
    return options;
}

// A proxy started on a free client port that has printed its banner.
struct running_proxy {
    int client_port = free_udp_port();
    proxy_process process{with_client_port(client_port)};
    std::optional<std::string> banner = process.wait_for_banner();
};

void expect_clean_exit(proxy_process& process, int signal) {
    const auto status = process.stop(signal);
    ASSERT_TRUE(status.has_value()) << "the proxy did not end in time\n" << process.output();
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal << "\n" << process.output();
    EXPECT_EQ(status->code, 0) << process.output();
}

// Waits until the proxy has read everything queued on `port`; false when it has not in time.
bool wait_until_drained(int port) {
    for (int i = 0; i < 500; ++i) {
        const auto queued = udp_receive_queue(port);
        if (queued && *queued == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(startup, banner_names_version_and_both_ports) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    EXPECT_NE(proxy.banner->find("Varrow 0.6"), std::string::npos) << *proxy.banner;
    const auto ports = parse_banner_ports(*proxy.banner);
    ASSERT_TRUE(ports) << *proxy.banner;
    EXPECT_EQ(ports->client, proxy.client_port);
    EXPECT_GT(ports->server, 0);
    EXPECT_NE(ports->server, proxy.client_port);
    expect_clean_exit(proxy.process, SIGTERM);
}

TEST(startup, both_ports_are_bound) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    const auto ports = parse_banner_ports(*proxy.banner);
    ASSERT_TRUE(ports) << *proxy.banner;
    EXPECT_EQ(loopback_bind_error(proxy.client_port), EADDRINUSE);
    EXPECT_EQ(loopback_bind_error(ports->server), EADDRINUSE);
    expect_clean_exit(proxy.process, SIGTERM);
    // Once the proxy is gone the port is free again, so the probe above did see the proxy.
    EXPECT_EQ(loopback_bind_error(proxy.client_port), 0);
}

TEST(startup, sigterm_ends_with_exit_code_zero) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    expect_clean_exit(proxy.process, SIGTERM);
}

TEST(startup, sigint_ends_with_exit_code_zero) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    expect_clean_exit(proxy.process, SIGINT);
}

TEST(startup, taken_client_port_fails_and_names_the_port) {
    udp_peer holder;  // holds 127.0.0.1 at a free port
    proxy_process process(with_client_port(holder.port()));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "the proxy kept running\n" << process.output();
    EXPECT_TRUE(status->exited) << process.output();
    EXPECT_NE(status->code, 0) << process.output();
    EXPECT_NE(process.stderr_text().find(std::to_string(holder.port())), std::string::npos)
        << process.output();
    EXPECT_EQ(process.stdout_text().find("Varrow 0.6"), std::string::npos) << process.output();
}

TEST(startup, client_port_out_of_range_fails_and_names_it) {
    config_values values;
    values.client_port = "70000";
    proxy_process process(with_config(values));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << "the proxy kept running\n" << process.output();
    EXPECT_TRUE(status->exited) << process.output();
    EXPECT_NE(status->code, 0) << process.output();
    EXPECT_NE(process.stderr_text().find("70000"), std::string::npos) << process.output();
}

TEST(startup, junk_datagrams_leave_it_running) {
    running_proxy proxy;
    ASSERT_TRUE(proxy.banner) << proxy.process.output();
    udp_peer peer;
    std::mt19937 rng(34);
    std::uniform_int_distribution<int> byte(0, 255);
    auto junk = [&](size_t n) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));
        return bytes;
    };
    std::vector<std::vector<uint8_t>> datagrams = {{},       junk(1),    junk(4),
                                                   junk(11), junk(1400), junk(65000)};
    // Connectionless and sequenced-looking heads with garbage behind them.
    auto connectionless = junk(40);
    std::fill_n(connectionless.begin(), 4, 0xff);
    datagrams.push_back(connectionless);
    auto sequenced = junk(30);
    std::fill_n(sequenced.begin(), 8, 0x00);
    datagrams.push_back(sequenced);
    for (int round = 0; round < 3; ++round) {
        for (const auto& d : datagrams) peer.send_to(proxy.client_port, d);
    }
    ASSERT_TRUE(wait_until_drained(proxy.client_port)) << proxy.process.output();
    EXPECT_TRUE(proxy.process.running()) << proxy.process.output();
    EXPECT_EQ(loopback_bind_error(proxy.client_port), EADDRINUSE);
    expect_clean_exit(proxy.process, SIGTERM);
}

TEST(startup, help_prints_usage_and_exits_zero) {
    proxy_process process(with_arguments({"--help"}));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << process.output();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0) << process.output();
    EXPECT_NE(process.stdout_text().find("usage: varrow"), std::string::npos) << process.output();
}

TEST(startup, unknown_argument_is_refused) {
    proxy_process process(with_arguments({"--port=27999"}));
    const auto status = process.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << process.output();
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0) << process.output();
    EXPECT_NE(process.stderr_text().find("usage: varrow"), std::string::npos) << process.output();
}

}  // namespace
}  // namespace varrow::test
