// The proxy-wide settings with their built-in values; `config.cfg` may replace them at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "core/endpoint.hpp"

namespace varrow {

struct Settings {
    int32_t maxclients = 32;
    bool debug = false;
    int32_t trace_slot = 2;
    int32_t delay = 100;
    // Above 0: the ring holds each datagram this many seconds instead of `delay` datagrams
    // (--delay-seconds).
    int32_t delay_seconds = 0;
    // Empty means admin access is off. Start-up draws a random built-in value (see
    // random_admin_password) so that a proxy without config.cfg has no password anyone knows.
    std::string admin_password;
    std::string lobby_game_dir = "ctf";
    std::string public_host = "127.0.0.1";
    std::string public_port = "85";
    // The client endpoint's local port: 85 built in, line 5 of config.cfg as an integer.
    int32_t client_port = 85;
    // Spectators stay with the player across a level change or a restart of its game server,
    // instead of going back to the lobby (--follow-map-changes).
    bool follow_map_changes = false;
    // The game server the cameras watch (address 0: no cameras), how many connect to it, the
    // spectator password they give and the name they take.
    net_address camera_server;
    int32_t cameras = 1;
    std::string camera_password;
    std::string camera_name = "[Varrow]";
};

}  // namespace varrow
