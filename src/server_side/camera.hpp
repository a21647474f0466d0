// The cameras: the proxy's own spectator clients on a stock game server. Each connects as a
// client does (challenge, connect with a spectator's userinfo, the join, a move every 100 ms that
// acknowledges its latest frame), chases the player it is given, and puts every datagram of its
// game into the delay ring of its own slot, from where its spectators are fed as a player's are.
#pragma once

#include <span>
#include <string>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// How often the cameras move: a stock client's lowest rate.
inline constexpr int camera_tick_ms = 100;
// The pause after a fault, doubled with each fault that follows, up to the longest.
inline constexpr int64_t camera_first_pause_ms = 5000;
inline constexpr int64_t camera_longest_pause_ms = 300000;
// A server that sends nothing for this long has lost the camera.
inline constexpr int64_t camera_timeout_ms = 20000;
// A challenge or connect request goes this often, this many times, before the server counts as
// not answering.
inline constexpr int64_t camera_request_interval_ms = 3000;
inline constexpr int camera_requests = 5;

// Makes one camera per socket for the configured server, each with its slot behind the client
// slots; they start at the next tick.
void setup_cameras(Proxy& px, std::span<endpoint* const> sockets);

// One datagram on the socket of camera `number` (1..).
void camera_datagram(Proxy& px, int number, std::span<const uint8_t> datagram, net_address from);

// The cameras' clock: requests sent again, moves, the chase, the pauses after faults, timeouts.
void camera_tick(Proxy& px);

// The cameras leave their server, as a client that quits: "disconnect" three times.
void cameras_leave(Proxy& px);

// Whom the camera chases, as its spectators are told ("Alice"), or what it is doing instead.
std::string camera_subject(const Proxy& px, const camera_state& k);

// The player number camera `k` chases according to its latest frame, -1 for nobody.
int chased_player(const camera_state& k);

}  // namespace varrow
