// A game server's answer to the connectionless "status" request, as the proxy reads it for its
// pages: the server's host name and map, and each player's frags, ping and name.
//
// The answer is one datagram: four 0xFF bytes, "print\n", the server info as "\key\value" pairs
// and a line feed, then one line per player, `frags ping "name"` and a line feed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varrow {

struct listed_player {
    std::string name;  // as the server sent it; readable_text() before it is shown
    int32_t frags = 0;
    int32_t ping = 0;
};

struct server_status_answer {
    std::string host_name;  // the "hostname" of the server info
    std::string map_name;   // its "mapname"
    std::vector<listed_player> players;
};

// No more players than this are taken from one answer.
inline constexpr size_t max_listed_players = 256;

// The request datagram.
std::vector<uint8_t> status_request();

// The answer in `datagram`, or none when it is not a status answer.
std::optional<server_status_answer> read_status_answer(std::span<const uint8_t> datagram);

}  // namespace varrow
