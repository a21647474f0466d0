// The frames built from the delayed view for what leaves the ring: the released frame with
// another delta base patched in, and the recorder's messages. The demo recorder takes the released
// frames as they are while its file holds their bases, as a client whose link loses nothing, with
// a complete frame of the view wherever it does not.
#include "view/released_frames.hpp"

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "core/demo_file.hpp"
#include "view/frame_deltas.hpp"

namespace varrow {

namespace {

constexpr size_t frame_delta_offset = 5;  // type byte, frame number

enum class frame_choice { as_released, complete, left_out };

// The recorder's complete frame: the player's state whole, with its own fov.
const std::vector<uint8_t>& complete_playerinfo(feed_buffers& feed, const view_frame& f) {
    if (!feed.complete_playerinfo.empty()) return feed.complete_playerinfo;
    player_type p = f.player;
    memory_stream out;
    begin_playerinfo(out);
    write_player_state(p, player_all_items, all_stats, out);
    feed.complete_playerinfo = std::move(out.bytes);
    return feed.complete_playerinfo;
}

// Brings the recorder's complete frame for the released frame into being once per released
// datagram: every entity of the view against its baseline, as many as fit one demo block with
// the Frame and the PlayerInfo (the datagram's other messages may go in blocks of their own).
void ensure_complete(feed_buffers& feed, const game_view& v, const view_frame& f,
                     const walk_marks& m) {
    if (feed.complete_built) return;
    const size_t frame_header = m.playerinfo_begin - m.frame_begin;
    const size_t player = complete_playerinfo(feed, f).size();
    const size_t used = frame_header + player;
    const size_t budget = used < demo_block_limit ? demo_block_limit - used : 0;
    feed.complete_entities.clear();
    const entities_written w = write_packet_entities(feed.complete_entities, v, {}, f, budget);
    feed.complete_whole = w.below == every_entity;
    feed.complete_built = true;
}

// `synced_from` and `wants_complete` are the recorder's.
frame_choice choose_frame(int32_t& synced_from, bool& wants_complete, const walk_marks& m,
                          const view_frame* latest) {
    if (!m.whole_frame()) return frame_choice::as_released;
    const bool resync = wants_complete || synced_from == 0;
    if (!resync && (m.delta <= 0 || m.delta >= synced_from)) return frame_choice::as_released;
    const bool view_has_it = latest && latest->number == m.frame;
    if (resync) synced_from = m.frame;
    // The view's complete frame, with every stat; the server's own frame without delta serves
    // when the view could not rebuild this one.
    if (view_has_it) return frame_choice::complete;
    if (m.delta <= 0) {
        wants_complete = false;
        return frame_choice::as_released;
    }
    // Nothing whole to give until the view can rebuild a frame again.
    if (resync) synced_from = 0;
    return frame_choice::left_out;
}

// The recorder's block: the released messages with its own frame in them.
void build_recorded(feed_buffers& feed, const game_view& v, const walk_marks& m,
                    const view_frame* latest, frame_choice choice) {
    const std::vector<uint8_t>& b = feed.messages.bytes;
    memory_stream& out = feed.datagram;
    out.clear();
    switch (choice) {
        case frame_choice::as_released:
            append_bytes(out, b, 0, b.size());
            break;
        case frame_choice::complete: {
            ensure_complete(feed, v, *latest, m);
            append_bytes(out, b, 0, m.frame_begin);
            append_frame_header(out, b, m, -1);
            append_bytes(out, feed.complete_playerinfo, 0, feed.complete_playerinfo.size());
            append_bytes(out, feed.complete_entities.bytes, 0, feed.complete_entities.size());
            append_bytes(out, b, m.frame_end, b.size());
            break;
        }
        case frame_choice::left_out:
            append_bytes(out, b, 0, m.frame_begin);
            append_bytes(out, b, m.frame_end, b.size());
            break;
    }
}

}  // namespace

void append_bytes(memory_stream& out, const std::vector<uint8_t>& b, size_t from, size_t to) {
    out.position = out.size();
    write_bytes(out, b.data() + from, to - from);
}

void append_frame_header(memory_stream& out, const std::vector<uint8_t>& b, const walk_marks& m,
                         int32_t delta) {
    const size_t at = out.size();
    append_bytes(out, b, m.frame_begin, m.playerinfo_begin);
    const uint32_t d = static_cast<uint32_t>(delta);
    for (size_t i = 0; i < 4; ++i)
        out.bytes[at + frame_delta_offset + i] = static_cast<uint8_t>(d >> (8 * i));
}

const memory_stream& released_messages_for(feed_buffers& feed, const released_datagram& r,
                                           int32_t& synced_from, bool& wants_complete) {
    const frame_choice choice = choose_frame(synced_from, wants_complete, r.marks, r.latest);
    build_recorded(feed, r.view, r.marks, r.latest, choice);
    if (choice == frame_choice::complete) wants_complete = !feed.complete_whole;
    return feed.datagram;
}

}  // namespace varrow
