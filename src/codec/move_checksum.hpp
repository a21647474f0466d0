// The checksum byte of a client move: a game server ignores a move whose byte does not match.
//
// The byte covers the move's bytes behind it (at most 60 of them) and four bytes of a fixed table
// picked by the sequence number of the packet that carries the move: the low byte of the CRC-16
// (polynomial 0x1021, initial value 0xFFFF) of those bytes XOR their plain sum.
#pragma once

#include <cstdint>
#include <span>

namespace varrow {

uint8_t move_checksum(std::span<const uint8_t> move_body, uint32_t packet_sequence);

}  // namespace varrow
