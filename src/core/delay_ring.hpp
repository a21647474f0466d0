// The spectator delay ring of a player slot: storing its datagrams, releasing them when due, and
// how far it has filled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// In seconds mode a ring holds at most this many bytes: past them its oldest datagrams leave
// early, so that a server far faster than a game's rate cannot take the machine's memory.
inline constexpr size_t max_ring_bytes = size_t{128} << 20;

// Stores a copy of one server datagram of player `slot` as the newest entry, and counts it in
// `ring_count` while the ring fills. With a delay in datagrams, the oldest entry goes once the
// ring holds more than the delay.
void ring_store(Proxy& px, int slot, std::span<const uint8_t> datagram);
// Takes the datagram of `slot` that is due to leave the ring now into `out` (positioned at 0),
// and removes it from the ring; false when none is. With a delay of D datagrams, one leaves for
// each datagram stored once the ring is full, D - 1 datagrams after it came; with a delay in
// seconds, every datagram that came that long ago leaves, and the first to leave marks the ring
// full.
bool ring_take_due(Proxy& px, int slot, memory_stream& out);
// When the oldest datagram of `slot` is due to leave in seconds mode (ms); 0 when the ring is
// empty or counts datagrams.
int64_t ring_due_ms(const Proxy& px, int slot);
// The seconds the spectate countdown shows for `slot` while its ring fills.
int ring_seconds_left(const Proxy& px, int slot);
// Empties the ring and frees what it held; `ring_count` is left as is.
void ring_reset(Proxy& px, int slot);

}  // namespace varrow
