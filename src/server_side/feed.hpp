// The spectator feed: each datagram that leaves a player's delay ring is walked once into the
// player's delayed view, and the bytes for spectators are built once from it; each spectator's
// datagram is that block with its own header and channel, its own fov, and a complete frame
// where it needs one.
#pragma once

#include <cstdint>

#include "core/proxy.hpp"

namespace varrow {

// Feeds the datagrams due to leave the ring of player slot `player` to its view and its joined
// spectators; nothing before the ring is full.
void feed_spectators(Proxy& px, int player);

// With a delay in seconds: feeds every player's datagrams that are due now, and returns when the
// next one is due (ms by the proxy's clock), 0 when no ring holds any. Cheap until that time.
int64_t release_due_datagrams(Proxy& px);

}  // namespace varrow
