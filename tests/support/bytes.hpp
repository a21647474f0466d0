// Byte vectors for the tests' datagrams: little-endian writers and a reader, texts in and out,
// pieces joined, and the connectionless datagram (four 0xFF bytes, then its text).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varrow::test {

using bytes = std::vector<uint8_t>;

inline void put_byte(bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
}
inline void put_short(bytes& out, uint32_t v) {
    put_byte(out, v);
    put_byte(out, v >> 8);
}
inline void put_long(bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) put_byte(out, v >> (8 * i));
}
// The text's bytes as they are; put_string adds the NUL behind them.
inline void put_text(bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
inline void put_string(bytes& out, std::string_view text) {
    put_text(out, text);
    put_byte(out, 0);
}

// A 32-bit word's four bytes, low byte first.
inline bytes long_bytes(uint32_t v) {
    bytes out;
    put_long(out, v);
    return out;
}

// The 32-bit little-endian word at `at`; bytes past the end count as 0.
inline uint32_t get_long(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

// The bytes of a text, for protocol texts with NUL bytes written out: bytes_of("new\0"sv).
inline bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}
inline std::string text_of(std::span<const uint8_t> b) {
    return std::string(b.begin(), b.end());
}
inline bool starts_with(std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word;
}

// Whether the text stands anywhere in the bytes.
inline bool holds_text(std::span<const uint8_t> b, std::string_view text) {
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// The byte vectors one after the other.
inline bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The four 0xFF bytes and the text as given; a NUL only where the text has one.
inline bytes connectionless(std::string_view text) {
    bytes out(4 + text.size(), 0xFF);
    std::copy(text.begin(), text.end(), out.begin() + 4);
    return out;
}
inline bool is_connectionless(std::span<const uint8_t> datagram) {
    return datagram.size() >= 4 && get_long(datagram, 0) == 0xFFFFFFFFu;
}
// The text behind the four 0xFF bytes; empty when the datagram is not connectionless.
inline std::string connectionless_text(std::span<const uint8_t> datagram) {
    return is_connectionless(datagram) ? text_of(datagram.subspan(4)) : std::string{};
}

}  // namespace varrow::test
