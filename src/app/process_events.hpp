// The process events: start-up, shutdown, a datagram on either endpoint and the idle tick. The
// event loop in event_loop.cpp calls them one at a time on its single thread.
#pragma once

#include <string>

#include "core/config_file.hpp"
#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Start-up: records the working directory, fills the menu, reads the configuration file (config.cfg
// unless another is named), opens the trace file when debug is on, seeds the random generator,
// resets every slot in use. Binding the client endpoint to the configured port follows it, in
// main(). A configuration file that exists but cannot be read throws proxy_error before anything
// else is set up.
config_result start_up(Proxy& px, unsigned random_seed,
                       const std::string& config_path = "config.cfg");
// Shutdown: closes the trace and the demo file being written (with its end marker), and releases
// the slots' streams.
void shut_down(Proxy& px);

// A datagram from a game server, whole; it is read where it lies.
void receive_server_datagram(Proxy& px, std::span<const uint8_t> datagram, net_address from);
// A datagram from a game client, whole; it is read where it lies.
void receive_client_datagram(Proxy& px, std::span<const uint8_t> datagram, net_address from);
// The idle timer's tick, every idle_timer_interval_ms: the idle check.
void idle_tick(Proxy& px);

}  // namespace varrow
