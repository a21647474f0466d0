// The client's end of a camera's connection: the packets it sends its game server and the header
// words it takes from the server's.
//
// A camera's packet is the 8-byte header of the proxy's own channels (sequence with the reliable
// bit, acknowledge with the parity of the server's blocks taken), then the 16-bit qport that a
// game server knows its clients by, the reliable block when one is due (the camera's string
// commands), then the unreliable part (its move). The server's packets are taken by the same rules
// as a client's packets on the proxy's own channels: stale or duplicated ones are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/channel_state.hpp"
#include "core/memory_stream.hpp"

namespace varrow {

// The string commands that may wait for the camera's next block; a command that does not fit is
// dropped, so that a server that asks for a flood of them cannot grow the queue.
inline constexpr size_t max_camera_commands = 1000;

// Queues a string command (its text without the NUL, which is added) for the reliable channel;
// false when it was dropped for want of room.
bool camera_queue_command(std::vector<uint8_t>& queued, std::string_view command);

// Appends the camera's next packet to `out` (which it clears first).
void camera_transmit(channel_state& ch, std::vector<uint8_t>& queued, uint16_t qport,
                     std::span<const uint8_t> unreliable, memory_stream& out);

}  // namespace varrow
