// The program entry: reads the command line, starts the proxy in the current directory, reports
// what it read and the settings in effect, and runs it until SIGINT, SIGTERM or SIGHUP.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "app/event_loop.hpp"
#include "app/http_server.hpp"
#include "app/process_events.hpp"
#include "app/startup_report.hpp"
#include "app/status_poller.hpp"
#include "app/udp_endpoint.hpp"
#include "core/proxy.hpp"
#include "server_side/camera.hpp"

namespace {

constexpr int highest_port = 65535;

// Folds the upper half of the tick count into the lower with XOR, so that the narrowing cast still
// lets the high bits count. start_up seeds px.rng with the result and draws the challenge key from
// it.
unsigned clock_seed() {
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    const auto bits = static_cast<unsigned long long>(ticks);
    return static_cast<unsigned>(bits ^ (bits >> 32));
}

void report_client_port_failure(const varrow::bind_error& e, const varrow::config_result& config) {
    const std::string source = config.found
                                   ? "line 5 of " + config.path
                                   : "the built-in port, as " + config.path + " is missing";
    std::fprintf(stderr, "varrow: %s (the port for game clients: %s)\n", e.what(), source.c_str());
    // Tests the number kept in the exception, because errno may have changed since the bind
    // failed.
    if (e.error_number == EACCES) {
        std::fprintf(stderr,
                     "varrow: on Linux, ports below 1024 need root or CAP_NET_BIND_SERVICE; "
                     "choose a higher port on line 5 of the configuration file\n");
    }
}

// The folder for demo files, made when missing; false after saying why it cannot be used.
bool prepare_record_dir(varrow::Proxy& px, const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A call that reports no error but leaves no directory at the path is turned into an error
    // too, so the one test below covers both cases.
    if (!ec && !std::filesystem::is_directory(dir, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        std::fprintf(stderr, "varrow: --record %s: %s\n", dir.c_str(), ec.message().c_str());
        return false;
    }
    // Made absolute and normalized for the report and for later use: run in /srv, "./demos/"
    // becomes "/srv/demos/", and the loop below then drops the final slash. The root "/" keeps its
    // own through the size test.
    px.demo.dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
    // When absolute() fails it gives an empty path, and an empty demo.dir means that recording is
    // off, so the folder is kept as it was given.
    if (ec) px.demo.dir = dir;
    while (px.demo.dir.size() > 1 && px.demo.dir.back() == '/') px.demo.dir.pop_back();
    return true;
}

// Sets up in dependency order and returns the exit status: 1 after a failure reported here, 0
// after a requested stop. Other exceptions pass to main(). Locals are destroyed in reverse order,
// so the loop, the poller and the HTTP server go before the board, the sockets and px that they
// were given; keep the declarations in that order.
int run_proxy(const varrow::command_line& options) {
    varrow::udp_endpoint server;
    varrow::udp_endpoint client;
    varrow::Proxy px(server, client);
    const varrow::config_result config = varrow::start_up(px, clock_seed(), options.config_path);
    // The command line's values are stored only after start_up has read the configuration file, so
    // they are the ones that stay in effect.
    px.settings.follow_map_changes = options.follow_map_changes;
    px.settings.delay_seconds = options.delay_seconds;
    // A missing file is an error only if the user named it; without the default file the proxy
    // runs on its built-in settings.
    if (!config.found && options.config_named) {
        std::fprintf(stderr, "varrow: %s: no such file\n", config.path.c_str());
        return 1;
    }
    for (const auto& w : config.warnings) {
        std::fprintf(stderr, "varrow: %s %s\n", config.path.c_str(), varrow::describe(w).c_str());
    }
    std::fflush(stderr);
    if (!options.record_dir.empty() && !prepare_record_dir(px, options.record_dir)) return 1;
    // Port 0 would let the system choose one that no client knows.
    if (px.settings.client_port < 1 || px.settings.client_port > highest_port) {
        std::fprintf(stderr, "varrow: line 5 of %s: '%s' is not a port from 1 to %d\n",
                     config.path.c_str(), px.settings.public_port.c_str(), highest_port);
        return 1;
    }
    try {
        client.bind(px.settings.client_port);
    } catch (const varrow::bind_error& e) {
        report_client_port_failure(e, config);
        return 1;
    }
    // Any free port will do here, because the proxy is the one that speaks first to a game server.
    server.bind(0);
    // Each camera has a socket of its own: its server tells its clients apart by their qport,
    // but the proxy can tell its datagrams apart only by the socket they come to.
    std::vector<std::unique_ptr<varrow::udp_endpoint>> camera_sockets;
    // camera_sockets owns the sockets, while this list and the next hold plain pointers to them.
    // Each socket is allocated on its own, so the pointers stay good when the owning vector grows.
    std::vector<varrow::udp_endpoint*> camera_loop;
    std::vector<varrow::endpoint*> camera_endpoints;
    // Without a camera address the block is skipped, all three lists stay empty and the loop gets
    // no camera sockets.
    if (const auto camera = varrow::camera_address(options.camera_server)) {
        px.settings.camera_server = *camera;
        px.settings.cameras = options.cameras;
        px.settings.camera_password = options.camera_password;
        px.settings.camera_name = options.camera_name;
        for (int k = 0; k < options.cameras; ++k) {
            auto& socket = camera_sockets.emplace_back(std::make_unique<varrow::udp_endpoint>());
            socket->bind(0);
            camera_loop.push_back(socket.get());
            camera_endpoints.push_back(socket.get());
        }
        // Runs once the camera settings are stored and every socket is bound, since it is handed
        // the complete list of endpoints.
        varrow::setup_cameras(px, camera_endpoints);
    }
    varrow::event_handlers handlers = varrow::proxy_handlers();
    handlers.idle_interval_ms = options.idle_interval_ms;
    varrow::event_loop loop(px, server, client, std::move(handlers), camera_loop);
    // Read after both binds: the server endpoint asked for port 0, so only local_port() knows
    // which port it got.
    varrow::startup_ports ports{client.local_port(), server.local_port()};
    varrow::status_board board;
    std::unique_ptr<varrow::http_server> http;
    std::unique_ptr<varrow::status_poller> poller;
    if (options.http) {
        try {
            http = std::make_unique<varrow::http_server>(px, board, options.http_where);
        } catch (const varrow::bind_error& e) {
            std::fprintf(stderr, "varrow: %s (--http)\n", e.what());
            return 1;
        }
        // The poller exists only with the HTTP pages, as they are what reads its board.
        poller = std::make_unique<varrow::status_poller>(px, board);
        loop.add_source(http->source());
        loop.add_source(poller->answers());
        loop.add_source(poller->ticks());
        ports.http = true;
        ports.http_port = http->local_port();
        ports.http_ip = options.http_where.ip;
    }
    std::fputs(varrow::startup_report(px, config, ports).c_str(), stdout);
    // run() does not return until the proxy is stopped, and stdout is buffered when it goes to a
    // file or pipe, so the report would otherwise stay unseen until then.
    std::fflush(stdout);
    loop.run();
    // The order matters: the cameras' parting datagrams are built first, then flushed, because the
    // loop no longer runs to send what a socket may still hold, and only then does shut_down
    // release the slots and close the demos.
    varrow::cameras_leave(px);
    for (auto& socket : camera_sockets) socket->flush();
    varrow::shut_down(px);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const varrow::command_line options =
        varrow::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.what) {
        case varrow::command_line::action::help:
            std::fputs(varrow::usage_text().c_str(), stdout);
            return 0;
        case varrow::command_line::action::version:
            std::fputs(varrow::version_text().c_str(), stdout);
            return 0;
        case varrow::command_line::action::refuse:
            std::fprintf(stderr, "varrow: %s\n", options.error.c_str());
            std::fputs(varrow::usage_text().c_str(), stderr);
            // Status 2 marks a refused command line, apart from the 1 of a failed start or run.
            return 2;
        case varrow::command_line::action::run:
            break;
    }
    try {
        // Before anything else, so that a stop requested during start-up is not lost.
        varrow::block_stop_signals();
        return run_proxy(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varrow: %s\n", e.what());
        return 1;
    }
}
