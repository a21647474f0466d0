// Realistic server packets for the benchmarks and the load tool, built with the proxy's own codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varrow::bench {

// A sequenced server packet of a busy game: Frame, PlayerInfo, Packet Entities with `entities`
// deltas, sounds, temp entities and a print. `target_size` pads the print so the packet has
// that many bytes (if the rest leaves room).
std::vector<uint8_t> busy_frame(uint32_t sequence, int entities, size_t target_size);

}  // namespace varrow::bench
