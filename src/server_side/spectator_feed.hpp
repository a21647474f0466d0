// The spectator feed: each datagram that leaves a player's delay ring is walked once into the
// player's delayed view, and the bytes for spectators are built once from it; each spectator's
// datagram is that block with its own header and channel, its own fov, and a complete frame
// where it needs one.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

// Feeds the ring's oldest datagram of player slot `a` to its view and its joined spectators;
// nothing before the ring is full.
void feed_spectators(Proxy& px, int a);

// A spectator's move names -1 as its last frame: it holds no whole frame and gets a complete one
// next, unless the move left before the last complete frame could have reached it.
void spectator_lost_frame(Tclient& spectator);

}  // namespace varrow
