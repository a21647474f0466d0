// The stamp at the start of a load packet's print text: the server's sequence number and the
// wall-clock time the packet left, in fixed-width decimal so the sender can fill in the time at
// the last moment and a receiver can find and read it in any copy of the packet.
//
// Layout of the text: "vload ", ten digits of sequence, one blank, nineteen digits of nanoseconds
// since the epoch; the print's padding follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varrow::load {

inline constexpr std::string_view stamp_marker = "vload ";
inline constexpr size_t stamp_sequence_digits = 10;
inline constexpr size_t stamp_time_digits = 19;
inline constexpr size_t stamp_time_offset = stamp_marker.size() + stamp_sequence_digits + 1;
inline constexpr size_t stamp_length = stamp_time_offset + stamp_time_digits;

struct stamp {
    uint32_t sequence = 0;
    int64_t sent_ns = 0;
};

std::string stamp_text(uint32_t sequence, int64_t sent_ns);
// Writes the time digits into a stamp that starts at `text`.
void write_stamp_time(uint8_t* text, int64_t sent_ns);
// The stamp of a received packet. `tail` is the distance from the stamp to the packet's end in
// the packet as it was sent: where nothing was appended the stamp sits there; otherwise the print
// is searched for.
std::optional<stamp> find_stamp(const uint8_t* data, size_t size, size_t tail);

}  // namespace varrow::load
