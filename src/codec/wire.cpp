// The string, block and writer primitives of the memory stream.
#include "codec/wire.hpp"

#include <cstring>

namespace varrow {

std::string read_string(memory_stream& s) {
    std::string text;
    while (true) {
        const uint8_t byte = at_end(s) ? 0 : s.bytes[s.position++];
        text.push_back(static_cast<char>(byte));
        if (byte == 0 || at_end(s)) break;
    }
    return text;
}

std::span<const uint8_t> read_string_bytes(memory_stream& s) {
    if (at_end(s)) return {};
    const uint8_t* start = s.bytes.data() + s.position;
    const size_t left = s.size() - s.position;
    const void* nul = std::memchr(start, 0, left);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) + 1 : left;
    s.position += n;
    return {start, n};
}

std::span<const uint8_t> read_bytes(memory_stream& s, size_t n) {
    const size_t start = std::min(s.position, s.size());
    const size_t count = std::min(n, s.size() - start);
    s.position = start + count;
    return {s.bytes.data() + start, count};
}

void write_bytes_slow(memory_stream& s, const uint8_t* data, size_t n) {
    if (n == 0) return;
    if (s.position > s.size()) s.bytes.resize(s.position);
    if (s.position + n > s.size()) s.bytes.resize(s.position + n);
    std::memmove(s.bytes.data() + s.position, data, n);
    s.position += n;
}

}  // namespace varrow
