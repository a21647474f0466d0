// The checksum byte a stock client puts in front of the commands of each move, which a stock game
// server checks before it takes the move.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace varrow::test {

// `move`: the bytes of the move behind its checksum byte (the last frame and the three commands);
// `sequence`: the sequence number of the datagram that carries it; `table`: the 1024-byte table of
// the protocol. The CRC-16 (polynomial 0x1021, start 0xFFFF) of the first 60 bytes at most and
// four bytes of the table picked by the sequence, XORed with the plain sum of the same bytes;
// the low byte of that.
uint8_t move_checksum(std::span<const uint8_t> move, uint32_t sequence,
                      std::span<const uint8_t> table);

// The table from a file of hex digits (blanks and line ends ignored): 1024 bytes, or empty when
// the file cannot be read or holds another length.
std::vector<uint8_t> read_move_checksum_table(const std::filesystem::path& file);

}  // namespace varrow::test
