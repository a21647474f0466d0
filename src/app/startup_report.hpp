// What the proxy prints on stdout once it is up: the banner line, the configuration file it read
// (or that there was none) and the settings in effect.
#pragma once

#include <string>

#include "core/config_file.hpp"
#include "core/proxy.hpp"

namespace varrow {

struct startup_ports {
    int client = 0;  // the port game clients send to
    int server = 0;  // the port the proxy talks to game servers from
    // The HTTP pages: off, or the TCP port they listen on and the address (0: every one).
    bool http = false;
    int http_port = 0;
    uint32_t http_ip = 0;
};

// The first line: version and both ports.
std::string startup_banner(const startup_ports& ports);

// The banner, then which file was read or which folder had none, then one line per setting. The
// admin password is only ever said to be on or off.
std::string startup_report(const Proxy& px, const config_result& config,
                           const startup_ports& ports);

}  // namespace varrow
