// The memory stream: a growable byte buffer with a write position, as every outgoing message of
// the proxy is built and the delay ring holds its datagrams. Input is read through a read cursor
// over the bytes (core/read_cursor.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varrow {

struct memory_stream {
    std::vector<uint8_t> bytes;
    size_t position = 0;

    memory_stream() = default;
    memory_stream(const uint8_t* data, size_t n) : bytes(data, data + n) {}
    explicit memory_stream(std::vector<uint8_t> b) : bytes(std::move(b)) {}

    size_t size() const { return bytes.size(); }
    // The stream's bytes, wherever a whole datagram is taken as bytes to read.
    operator std::span<const uint8_t>() const { return bytes; }
    const uint8_t* data() const { return bytes.data(); }
    void rewind() { position = 0; }
    // Empties the stream but keeps its storage, so a reused stream allocates nothing.
    void clear() {
        bytes.clear();
        position = 0;
    }
    // Cuts the stream back to its first `n` bytes and writes there next: what was written behind
    // them is taken back.
    void truncate(size_t n) {
        bytes.resize(n);
        position = n;
    }
    // Replaces the content with a copy of `n` bytes, positioned at 0.
    void assign(const uint8_t* data, size_t n) {
        bytes.assign(data, data + n);
        position = 0;
    }
};

}  // namespace varrow
