// The proxy's command line: `varrow [--config FILE] [--record DIR] [--idle-interval-ms N]
// [--delay-seconds S] [--follow-map-changes] [--camera HOST[:PORT]] [--cameras N]
// [--camera-password PW] [--camera-name NAME] [--http [ADDRESS:]PORT] [--help] [--version]`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/idle_check.hpp"
#include "core/endpoint.hpp"

namespace varrow {

// Where the HTTP pages listen: an IPv4 address (0: every local address) and a TCP port (0: one
// the system chooses, which the start-up report names).
struct http_listen {
    uint32_t ip = 0;
    int port = 0;
};
// The longest delay in seconds the command line takes: half an hour.
inline constexpr int longest_delay_seconds = 1800;

struct command_line {
    enum class action { run, help, version, refuse };
    action what = action::run;
    // The configuration file; relative names are taken from the working directory.
    std::string config_path = "config.cfg";
    // True when --config named the file: then a missing file stops the start.
    bool config_named = false;
    int idle_interval_ms = idle_timer_interval_ms;
    // Where the demo files go; empty: nothing is recorded.
    std::string record_dir;
    // Spectators stay with the player across its server's map changes.
    bool follow_map_changes = false;
    // The HTTP pages, when --http asks for them.
    bool http = false;
    http_listen http_where;
    // The game server the cameras watch ("HOST[:PORT]", a numeric IPv4 host; empty: none), how
    // many, their spectator password and their name.
    std::string camera_server;
    int cameras = 1;
    std::string camera_password;
    std::string camera_name = "[Varrow]";
    // Above 0: the ring holds each datagram this many seconds, whatever the file's delay says.
    int delay_seconds = 0;
    // Why the command line was refused, for the line before the usage text.
    std::string error;
};

// Reads the arguments after the program name. Never throws; a command line it cannot take comes
// back as action::refuse with the reason.
command_line parse_command_line(const std::vector<std::string>& arguments);

// "[ADDRESS:]PORT" of --http: a dotted IPv4 address and a port from 0 to 65535; false for
// anything else.
bool parse_http_listen(const std::string& text, http_listen& where);
// "HOST[:PORT]" of --camera: a numeric IPv4 address other than 0.0.0.0 and a port of 1..65535
// (27910 when none is named); none for anything else.
std::optional<net_address> camera_address(std::string_view text);

// The --help text, which also follows a refused command line on stderr.
std::string usage_text();
// The --version line.
std::string version_text();

}  // namespace varrow
