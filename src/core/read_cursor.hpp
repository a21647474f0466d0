// The read cursor: bytes the proxy reads without owning them (a received datagram, a datagram
// out of the ring) and a position in them, so that nothing is copied only to be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace varrow {

struct read_cursor {
    std::span<const uint8_t> bytes;
    size_t position = 0;

    read_cursor() = default;
    explicit read_cursor(std::span<const uint8_t> b, size_t at = 0) : bytes(b), position(at) {}

    size_t size() const { return bytes.size(); }
    const uint8_t* data() const { return bytes.data(); }
    void rewind() { position = 0; }
};

}  // namespace varrow
