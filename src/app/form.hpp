// The handlers of the proxy's main "window": start-up, shutdown and the two data-received events.
// The event loop in event_loop.cpp calls them one at a time on its single thread.
#pragma once

#include <string>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Start-up: records the working directory, fills the menu, reads config.cfg, opens the trace file
// when debug is on, seeds the random generator, resets every slot in use. Binding the client
// endpoint to the configured port follows it, in main().
void FormCreate(Proxy& px, unsigned random_seed);
// Shutdown: closes the trace and releases the slots' streams.
void FormClose(Proxy& px);

// A datagram from a game server, `datagram` holding it whole at position 0.
void serverDataReceived(Proxy& px, memory_stream& datagram, const std::string& from_ip, int port);
// A datagram from a game client.
void clientDataReceived(Proxy& px, memory_stream& datagram, const std::string& from_ip, int port);

}  // namespace varrow
