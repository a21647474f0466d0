// The frames built from the delayed view for what leaves the ring, which the spectator feed and
// the demo recorder both use: the released frame with another delta base patched in, and the
// released messages for a client that loses nothing, with complete frames where it needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/game_view.hpp"
#include "core/memory_stream.hpp"
#include "core/proxy.hpp"
#include "view/message_walk.hpp"

namespace varrow {

// What the walk of one released datagram left: the view it went into, where its frame lies in the
// walked messages, and the view's frame for it (null when the view could not rebuild it).
struct released_datagram {
    const game_view& view;
    const walk_marks& marks;
    const view_frame* latest;
};

// Appends bytes [from, to) of `b` at the end of `out`.
void append_bytes(memory_stream& out, const std::vector<uint8_t>& b, size_t from, size_t to);
// Appends the Frame of the released messages `b` as a delta of frame `delta` (-1: none).
void append_frame_header(memory_stream& out, const std::vector<uint8_t>& b, const walk_marks& m,
                         int32_t delta);

// The released messages for a client that shows the player's own view and loses nothing, as the
// demo recorder writes them: each frame as released while the client holds its delta base (every
// frame from `synced_from` on), a complete frame from the view where it does not or where
// `wants_complete` asks for one. Built in the feed's buffers, which the next build reuses.
const memory_stream& released_messages_for(feed_buffers& feed, const released_datagram& r,
                                           int32_t& synced_from, bool& wants_complete);

}  // namespace varrow
