// The HTTP side of the proxy: GNU libmicrohttpd on a TCP port, driven from the proxy's own event
// loop (its epoll descriptor watched there), so that every page reads the proxy's state on the
// loop's thread. It serves the "now playing" page, /status.json, /metrics and the demo files;
// nothing it serves changes the proxy, and no password reaches any page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/event_loop.hpp"
#include "core/proxy.hpp"
#include "http/metrics_text.hpp"
#include "http/status_board.hpp"

struct MHD_Daemon;
struct MHD_Connection;

namespace varrow {

// What one connection may cost, and how many there may be.
inline constexpr unsigned http_connection_limit = 64;
inline constexpr unsigned http_connections_per_address = 16;
inline constexpr unsigned http_idle_timeout_s = 10;
// A request's line and headers must fit in this; a larger one is refused.
inline constexpr size_t http_connection_memory = 16 * 1024;

class http_server {
  public:
    // Listens and starts the daemon; throws bind_error when the port cannot be had, proxy_error
    // when the library refuses to start.
    http_server(const Proxy& px, const status_board& board, http_listen where);
    ~http_server();
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    int local_port() const { return port_; }
    // The daemon's epoll descriptor with its due time, for the event loop.
    loop_source source();
    const http_counters& counters() const { return counters_; }

    // One request, as the daemon hands it over: queues the answer on `connection`; true when it
    // could.
    bool answer(MHD_Connection* connection, std::string_view url, std::string_view method);

  private:
    struct reply;
    reply reply_for(std::string_view url, std::string_view method) const;
    reply demo_file(const std::string& name) const;
    int due_ms() const;

    const Proxy& px_;
    const status_board& board_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    http_counters counters_;
};

}  // namespace varrow
