// The wire primitives every message is read and written with: bytes, 16- and 32-bit little-endian
// integers, positions, strings and raw blocks. Input is read through a read cursor, output is
// written to a memory stream.
//
// Readers never fail. Near the end of a stream they copy what is left and leave the rest of the
// destination as it was, so fields are read in place: a 2-byte read that finds one byte changes
// only the low byte of its field. A value narrower than its field lands in the field's low-order
// bytes and the other bytes keep what they held.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/memory_stream.hpp"
#include "core/read_cursor.hpp"

namespace varrow {

inline bool at_end(const read_cursor& s) {
    return s.position >= s.size();
}

// Reads up to `width` bytes (1, 2 or 4) little-endian into the low-order bytes of `field`.
template <class T>
void read_le(read_cursor& s, T& field, int width) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    const int n = width < static_cast<int>(sizeof(T)) ? width : static_cast<int>(sizeof(T));
    const size_t left = s.position < s.size() ? s.size() - s.position : 0;
    const int available = left < static_cast<size_t>(n) ? static_cast<int>(left) : n;
    const uint8_t* p = s.data() + s.position;
    uint64_t value = static_cast<uint64_t>(static_cast<U>(field));
    for (int i = 0; i < available; ++i) {
        const unsigned shift = 8u * static_cast<unsigned>(i);
        value = (value & ~(uint64_t{0xFF} << shift)) | (uint64_t{p[i]} << shift);
    }
    s.position += static_cast<size_t>(available);
    field = static_cast<T>(static_cast<U>(value));
}

template <class T>
void read_byte(read_cursor& s, T& field) {
    read_le(s, field, 1);
}
template <class T>
void read_short(read_cursor& s, T& field) {
    read_le(s, field, 2);
}
template <class T>
void read_long(read_cursor& s, T& field) {
    read_le(s, field, 4);
}

// The same readers for a fresh value that starts at 0.
inline uint8_t read_byte(read_cursor& s) {
    uint8_t v = 0;
    read_byte(s, v);
    return v;
}
inline uint16_t read_short(read_cursor& s) {
    uint16_t v = 0;
    read_short(s, v);
    return v;
}
inline int32_t read_long(read_cursor& s) {
    int32_t v = 0;
    read_long(s, v);
    return v;
}

// Three shorts, x, y, z.
inline void read_position(read_cursor& s, std::array<int16_t, 3>& p) {
    for (auto& c : p) read_short(s, c);
}

// The bytes `read_string` would return, without copying them: up to and including the first NUL,
// or up to the end; empty at the end of the stream (where `read_string` gives one NUL).
inline std::span<const uint8_t> read_string_bytes(read_cursor& s) {
    if (at_end(s)) return {};
    const uint8_t* start = s.data() + s.position;
    const size_t left = s.size() - s.position;
    const void* nul = std::memchr(start, 0, left);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) + 1 : left;
    s.position += n;
    return {start, n};
}

// The bytes up to and including the first NUL, or up to the end of the stream. At the end of the
// stream it returns one NUL byte.
inline std::string read_string(read_cursor& s) {
    const std::span<const uint8_t> text = read_string_bytes(s);
    if (text.empty()) return std::string(1, '\0');
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Up to `n` bytes from the position; fewer near the end.
inline std::span<const uint8_t> read_bytes(read_cursor& s, size_t n) {
    const size_t start = std::min(s.position, s.size());
    const size_t count = std::min(n, s.size() - start);
    s.position = start + count;
    return {s.data() + start, count};
}

// Writers store at the position, grow the stream when they pass its end, and advance.
void write_bytes_slow(memory_stream& s, const uint8_t* data, size_t n);
inline void write_bytes(memory_stream& s, const uint8_t* data, size_t n) {
    if (s.position == s.bytes.size()) {
        s.bytes.insert(s.bytes.end(), data, data + n);
        s.position += n;
        return;
    }
    write_bytes_slow(s, data, n);
}
inline void write_bytes(memory_stream& s, std::span<const uint8_t> b) {
    write_bytes(s, b.data(), b.size());
}
// The low `width` bytes of `value`, little-endian.
inline void write_le(memory_stream& s, uint32_t value, int width) {
    if (s.position == s.bytes.size()) {
        // Appending, the common case: one byte at a time straight into the vector.
        for (int i = 0; i < width; ++i) s.bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        s.position += static_cast<size_t>(width);
        return;
    }
    uint8_t buf[4];
    for (int i = 0; i < width; ++i) buf[i] = static_cast<uint8_t>(value >> (8 * i));
    write_bytes_slow(s, buf, static_cast<size_t>(width));
}
inline void write_byte(memory_stream& s, uint32_t v) {
    write_le(s, v, 1);
}
inline void write_short(memory_stream& s, uint32_t v) {
    write_le(s, v, 2);
}
inline void write_long(memory_stream& s, uint32_t v) {
    write_le(s, v, 4);
}
inline void write_position(memory_stream& s, const std::array<int16_t, 3>& p) {
    for (auto c : p) write_short(s, static_cast<uint16_t>(c));
}
// Every byte of the text; nothing is added.
inline void write_string(memory_stream& s, std::string_view t) {
    write_bytes(s, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

}  // namespace varrow
