// The program entry: starts the proxy in the current directory and runs it until SIGINT or SIGTERM.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "app/event_loop.hpp"
#include "app/form.hpp"
#include "app/udp_endpoint.hpp"
#include "core/int_from_text.hpp"
#include "core/proxy.hpp"

namespace {

constexpr const char* usage =
    "usage: varrow [--help]\n"
    "Varrow 0.6, a Quake II (protocol 34) spectator proxy.\n"
    "Reads config.cfg from the current directory, serves game clients on the UDP port of its\n"
    "line 5 and runs until SIGINT or SIGTERM.\n";

unsigned clock_seed() {
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    const auto bits = static_cast<unsigned long long>(ticks);
    return static_cast<unsigned>(bits ^ (bits >> 32));
}

void report_client_port_failure(const varrow::bind_error& e) {
    std::fprintf(stderr,
                 "varrow: %s (the port for game clients: line 5 of config.cfg, 85 without it)\n",
                 e.what());
    if (e.error_number == EACCES) {
        std::fprintf(stderr,
                     "varrow: on Linux, ports below 1024 need root or CAP_NET_BIND_SERVICE; "
                     "choose a higher port on line 5 of config.cfg\n");
    }
}

// A test hook, not a setting: VARROW_IDLE_INTERVAL_MS (100 to 30000) shortens the idle check's
// period, so that an end-to-end test sees silent slots freed in seconds rather than a minute.
// Anything else, or no such variable, leaves the period at 30 s; config.cfg stays the proxy's only
// configuration.
int idle_interval_ms() {
    const char* text = std::getenv("VARROW_IDLE_INTERVAL_MS");
    if (text == nullptr) return varrow::idle_timer_interval_ms;
    const int32_t ms = varrow::int_from_text(text, 0);
    if (ms < 100 || ms > varrow::idle_timer_interval_ms) return varrow::idle_timer_interval_ms;
    return ms;
}

void print_banner(const varrow::udp_endpoint& server, const varrow::udp_endpoint& client) {
    std::printf(
        "Varrow 0.6 - a Quake II spectator proxy - clients on UDP port %d, servers from UDP "
        "port %d\n",
        client.local_port(), server.local_port());
    std::fflush(stdout);
}

int run_proxy() {
    varrow::udp_endpoint server;
    varrow::udp_endpoint client;
    varrow::Proxy px(server, client);
    varrow::FormCreate(px, clock_seed());
    try {
        client.bind(px.settings.client_port);
    } catch (const varrow::bind_error& e) {
        report_client_port_failure(e);
        return 1;
    }
    server.bind(0);
    varrow::event_handlers handlers = varrow::proxy_handlers();
    handlers.idle_interval_ms = idle_interval_ms();
    varrow::event_loop loop(px, server, client, std::move(handlers));
    print_banner(server, client);
    loop.run();
    varrow::FormClose(px);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        // Before anything else, so that a stop requested during start-up is not lost.
        varrow::block_stop_signals();
        return run_proxy();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varrow: %s\n", e.what());
        return 1;
    }
}
