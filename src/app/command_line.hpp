// The proxy's command line: `varrow [--config FILE] [--record DIR] [--idle-interval-ms N]
// [--delay-seconds S] [--follow-map-changes] [--http [ADDRESS:]PORT] [--help] [--version]`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/idle_check.hpp"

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

// The --help text, which also follows a refused command line on stderr.
std::string usage_text();
// The --version line.
std::string version_text();

}  // namespace varrow
