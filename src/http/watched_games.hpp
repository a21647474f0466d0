// The games the proxy's spectators can watch, read from the slot table for the pages: the game of
// the player (the admin's client on a game server) and each camera's (the proxy's own client on a
// game server), one entry each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/proxy.hpp"

namespace varrow {

struct watching_spectator {
    int slot = 0;
    std::string name;         // as the client's userinfo gave it
    int64_t watching_ms = 0;  // since its first "begin" on this connection; 0 while joining
    bool joined = false;      // in the game (not still joining)
};

struct watched_game {
    std::string kind;         // "player": the game of the proxy's player; "camera": a camera's
    int slot = 0;             // the slot whose delay ring and delayed view the game goes through
    int camera = 0;           // the camera's number, 1..8
    std::string player_name;  // the player, or whom the camera chases
    std::string fault;        // why a camera is not in its game; empty while it is
    net_address server;
    bool has_level = false;  // the delayed view holds a level
    std::string map;         // the world model's name without "maps/" and ".bsp"
    std::string level;       // the level's name from its Server Data
    int ring_entries = 0;    // the server datagrams in the delay ring
    double ring_fill = 0;    // 0 to 1: how far the ring has filled; spectators are taken at 1
    bool watchable = false;  // Spectate takes a lobby client into it now
    std::vector<watching_spectator> spectators;
    traffic_count from_server;
};

// Every watched game, in slot order, at `now_ms`.
std::vector<watched_game> watched_games(const Proxy& px, int64_t now_ms);

}  // namespace varrow
