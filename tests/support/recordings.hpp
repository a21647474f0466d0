// Recorded real traffic that the tests replay, one datagram a line:
// "<s2c|c2s> [<client>] <seconds> <hex>", with the client's name in a recording of two clients.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/hex.hpp"

namespace varrow::test {

struct recorded_datagram {
    bool from_server = false;  // s2c: from the server to the client
    std::string client;        // "player" or "newcomer"; empty in a one-client recording
    std::string time;          // seconds, as written
    bytes payload;
};

// Every datagram of the recording at `path`; none when the file is not there.
inline std::vector<recorded_datagram> read_recording(const std::string& path, bool with_client) {
    std::ifstream file(path);
    std::vector<recorded_datagram> out;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        recorded_datagram d;
        std::string direction, hex;
        fields >> direction;
        if (with_client) fields >> d.client;
        if (!(fields >> d.time >> hex)) continue;
        d.from_server = direction == "s2c";
        d.payload = from_hex(hex);
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace varrow::test
