// Writing and finding the stamps of load packets.
#include "load_stamp.hpp"

#include <cstring>

#include "codec/message_types.hpp"

namespace varrow::load {

namespace {

// Builds and recognises the fixed-width text that carries a packet's sequence and send time.
// stamp_text lays out the whole text once, and write_stamp_time overwrites just the time digits in
// place, so the length never changes. find_stamp tries the place counted back from the packet's
// end first and scans for the print only when that fails. Both ways end in read_stamp_at, which
// checks bounds, marker and digits before it returns a stamp.
void write_digits(uint8_t* at, size_t count, uint64_t value) {
    // Filled from the last digit back, so short values get leading zeros: 42 in ten digits becomes
    // 0000000042.
    for (size_t i = count; i > 0; --i) {
        at[i - 1] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    }
}

std::optional<uint64_t> read_digits(const uint8_t* at, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (at[i] < '0' || at[i] > '9') return std::nullopt;
        value = value * 10 + (at[i] - '0');
    }
    return value;
}

std::optional<stamp> read_stamp_at(const uint8_t* data, size_t size, size_t at) {
    if (at + stamp_length > size) return std::nullopt;
    const uint8_t* p = data + at;
    if (std::memcmp(p, stamp_marker.data(), stamp_marker.size()) != 0) return std::nullopt;
    const auto sequence = read_digits(p + stamp_marker.size(), stamp_sequence_digits);
    const auto sent = read_digits(p + stamp_time_offset, stamp_time_digits);
    if (!sequence || !sent) return std::nullopt;
    return stamp{static_cast<uint32_t>(*sequence), static_cast<int64_t>(*sent)};
}

// The stamp behind a print's type and level bytes, anywhere in the packet.
std::optional<stamp> search_stamp(const uint8_t* data, size_t size) {
    // The braces make a string of two characters, the type byte and the level byte 2, not a
    // repeated character.
    std::string key{static_cast<char>(svc_print), 2};
    key += stamp_marker;
    const void* hit = ::memmem(data, size, key.data(), key.size());
    if (hit == nullptr) return std::nullopt;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) + 2;
    return read_stamp_at(data, size, at);
}

}  // namespace

std::string stamp_text(uint32_t sequence, int64_t sent_ns) {
    std::string text(stamp_length, ' ');
    std::memcpy(text.data(), stamp_marker.data(), stamp_marker.size());
    auto* bytes = reinterpret_cast<uint8_t*>(text.data());
    write_digits(bytes + stamp_marker.size(), stamp_sequence_digits, sequence);
    write_stamp_time(bytes, sent_ns);
    return text;
}

void write_stamp_time(uint8_t* text, int64_t sent_ns) {
    write_digits(text + stamp_time_offset, stamp_time_digits, static_cast<uint64_t>(sent_ns));
}

std::optional<stamp> find_stamp(const uint8_t* data, size_t size, size_t tail) {
    // Without this test size - tail would wrap round for a packet shorter than the tail.
    if (size >= tail) {
        if (auto s = read_stamp_at(data, size, size - tail)) return s;
    }
    return search_stamp(data, size);
}

}  // namespace varrow::load
