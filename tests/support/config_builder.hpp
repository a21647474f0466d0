// Building a config.cfg for a test from named values, with every label line in its place.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace varrow::test {

// Every value is the line's text, written as it stands, so that a test can also write one
// that does not parse ("abc" as the client port).
struct config_values {
    std::string public_host = "127.0.0.1";
    std::string client_port = "27999";
    std::string maxclients = "32";
    std::string delay = "100";
    std::string admin_password = "e2e-admin";
    std::string debug = "false";
    std::string trace_slot = "1";
    std::string lobby_game_dir = "ctf";
    std::vector<std::string> motd;  // at most four non-empty lines
    std::array<std::string, 4> servers = {"127.0.0.1:27910", "127.0.0.1:27910", "127.0.0.1:27910",
                                          "127.0.0.1:27910"};
};

// The file's text, one value to its line number: 3 public host, 5 client port, 7 maxclients,
// 9 delay, 11 admin password, 13 debug, 15 trace slot, 17 lobby game directory; labels on
// 1, 2, 4, ..., 18 and 19; the MOTD from line 20 closed by an empty line; then the four server
// lines. Throws std::invalid_argument for more than four MOTD lines or an empty one, which the
// file cannot carry.
std::string config_text(const config_values& values);

}  // namespace varrow::test
