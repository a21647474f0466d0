// A loopback TCP client for the end-to-end tests of the proxy's HTTP pages: one raw request, the
// whole answer until the proxy closes the connection or the time is up.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace varrow::test {

using namespace std::chrono_literals;

struct http_answer {
    bool connected = false;
    bool closed = false;  // the proxy closed the connection (rather than the time running out)
    std::string bytes;    // everything that came back
    int status = 0;       // the status code of the first line; 0 when none came
    std::string body;     // what follows the blank line after the headers
};

// Sends `request` as it is to 127.0.0.1:`port` and reads until the connection closes or
// `timeout` has passed.
http_answer http_exchange(int port, const std::string& request,
                          std::chrono::milliseconds timeout = 5s);

// A GET of `path` with a Host header, as a browser sends it.
http_answer http_get(int port, const std::string& path, std::chrono::milliseconds timeout = 5s);

// The TCP port of the start-up report's "http" line ("http  TCP port N on ..."); none when
// the report has no such line.
std::optional<int> http_port_in(const std::string& startup_report);

}  // namespace varrow::test
