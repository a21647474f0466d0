// The checksum byte of a client's move.
#include "support/move_checksum.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "support/hex.hpp"

namespace varrow::test {

// Computes the checksum byte that goes in front of a move and loads the table it needs. The table
// must hold more than four bytes, so a caller has to check for the empty result of
// read_move_checksum_table before passing it on.
uint8_t move_checksum(std::span<const uint8_t> move, uint32_t sequence,
                      std::span<const uint8_t> table) {
    std::vector<uint8_t> bytes(move.begin(), move.begin() + std::min<size_t>(move.size(), 60));
    // With 1024 bytes the modulus is 1020, so the four bytes picked stay inside the table:
    // sequence 1019 takes bytes 1019 to 1022, and sequence 1020 starts again at 0.
    const size_t at = sequence % (table.size() - 4);
    bytes.insert(bytes.end(), table.begin() + static_cast<std::ptrdiff_t>(at),
                 table.begin() + static_cast<std::ptrdiff_t>(at + 4));
    uint16_t crc = 0xFFFF;
    unsigned sum = 0;
    for (const uint8_t b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        sum += b;
    }
    return static_cast<uint8_t>((crc ^ sum) & 0xFF);
}

std::vector<uint8_t> read_move_checksum_table(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string hex;
    for (auto c = std::istreambuf_iterator<char>(in); c != std::istreambuf_iterator<char>(); ++c)
        if (std::isxdigit(static_cast<unsigned char>(*c))) hex += *c;
    auto table = from_hex(hex);
    // Two digits make one byte, so a complete file holds 2048 hex digits.
    if (table.size() != 1024) return {};
    return table;
}

}  // namespace varrow::test
