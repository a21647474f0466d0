// The spectator feed: each datagram that leaves a player's delay ring is walked once into the
// player's delayed view, and the bytes for spectators are built once from it; each spectator's
// datagram is that block with its own header and channel, its own fov, and a complete frame
// where it needs one.
#pragma once

#include "core/game_view.hpp"
#include "core/proxy.hpp"
#include "view/message_walk.hpp"

namespace varrow {

// Feeds the datagrams due to leave the ring of player slot `a` to its view and its joined
// spectators; nothing before the ring is full.
void feed_spectators(Proxy& px, int a);

// With a delay in seconds: feeds every player's datagrams that are due now, and returns when the
// next one is due (ms by the proxy's clock), 0 when no ring holds any. Cheap until that time.
int64_t release_due_datagrams(Proxy& px);

// What the walk of one released datagram left: the view it went into, where its frame lies in the
// walked messages, and the view's frame for it (null when the view could not rebuild it).
struct released_datagram {
    const game_view& view;
    const walk_marks& marks;
    const view_frame* latest;
};

// The released messages for a client that shows the player's own view and loses nothing, as the
// demo recorder writes them: each
// frame as released while the client holds its delta base (every frame from `synced_from` on), a
// complete frame from the view where it does not or where `wants_complete` asks for one. Built in
// the feed's buffers, which the next build reuses.
const memory_stream& released_messages_for(feed_buffers& feed, const released_datagram& r,
                                           int32_t& synced_from, bool& wants_complete);

}  // namespace varrow
