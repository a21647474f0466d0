// Realistic server packets for the benchmarks and the load tool, built with the proxy's own codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace varrow::bench {

// A sequenced server packet of a busy game: Frame, PlayerInfo, Packet Entities with `entities`
// deltas, sounds, temp entities and a print. `target_size` pads the print so the packet has
// that many bytes (if the rest leaves room).
std::vector<uint8_t> busy_frame(uint32_t sequence, int entities, size_t target_size);

// A busy frame whose print text begins with `stamp`, and where in the packet that text begins.
// Its frame number is its sequence number.
struct stamped_packet {
    std::vector<uint8_t> bytes;
    size_t stamp_offset = 0;
};

// The same messages as busy_frame under the given header words, its Frame a delta from frame
// `delta` (-1: a frame without delta), the print's text starting with `stamp` and padded so the
// packet has `target_size` bytes (if the rest leaves room). Every entity and the player state
// carry each of their fields that is not zero, so the frame reads the same from any base.
stamped_packet stamped_frame(uint32_t sequence, uint32_t ack, int32_t delta, int entities,
                             size_t target_size, std::string_view stamp);

}  // namespace varrow::bench
