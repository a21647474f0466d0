// The program entry: starts the proxy in the current directory and runs it until SIGINT or SIGTERM.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/event_loop.hpp"
#include "app/form.hpp"
#include "app/udp_endpoint.hpp"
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
    varrow::event_loop loop(px, server, client);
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
