// `status_facts`, what the "now playing" page and /status.json show, gathered from the proxy's
// state and the game servers' status answers; every text in it is readable ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proxy.hpp"
#include "http/status_board.hpp"
#include "http/watched_games.hpp"

namespace varrow {

struct spectator_facts {
    std::string name;
    int64_t watching_seconds = 0;
    bool joined = false;
};

struct player_facts {
    std::string name;
    int32_t frags = 0;
    int32_t ping = 0;
};

struct game_facts {
    std::string id;  // "player-SLOT", "camera-NUMBER"
    std::string kind;
    std::string player;       // the proxy's player in that game, or whom the camera chases
    std::string fault;        // why a camera is not in its game; empty while it is
    std::string server;       // "a.b.c.d:port"
    std::string server_name;  // the server's host name from its status answer; may be empty
    std::string map;          // empty until the delayed view holds a level
    std::string level;
    bool watchable = false;
    int ring_entries = 0;
    double ring_fill = 0;
    int delay_packets = 0;  // 0: the delay is in seconds (--delay-seconds)
    double delay_seconds = 0;
    // The server's own list, and how old its answer is; none before the first answer.
    std::optional<int64_t> players_age_seconds;
    std::vector<player_facts> players;
    std::vector<spectator_facts> spectators;
};

struct status_facts {
    std::string name = "Varrow";
    std::string version;
    std::string host_name;  // what server browsers are told
    std::string connect;    // the address clients connect to, "host:port"
    std::vector<std::string> motd;
    int slots_in_use = 0;   // occupied slots
    int slot_count = 0;     // the slots of the table in use (maxclients)
    int delay_packets = 0;  // 0: the delay is in seconds (--delay-seconds)
    double delay_seconds = 0;
    bool recording = false;
    std::vector<game_facts> games;
};

// The facts at `now_ms`.
status_facts gather_status(const Proxy& px, const status_board& board, int64_t now_ms);

// How many seconds spectators trail the game: --delay-seconds, or about that at a game server's
// 10 packets a second.
double delay_seconds(const Settings& s);

}  // namespace varrow
