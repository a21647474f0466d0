// The flood limit on a client's chat: a few lines in a short time, then a pause, as a stock game
// server keeps its players from flooding each other.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varrow {

// Four lines within four seconds may be said; a fifth within those four seconds is refused and
// silences the client for ten seconds, during which its lines are refused.
inline constexpr int chat_burst_lines = 4;
inline constexpr int64_t chat_burst_ms = 4000;
inline constexpr int64_t chat_silence_ms = 10000;
// A client silenced is told why at most this often, so that a flood of lines does not become a
// flood of answers toward it.
inline constexpr int64_t chat_notice_interval_ms = 1000;

// A client's recent chat, kept in its slot.
struct chat_limit {
    std::array<int64_t, chat_burst_lines> said_ms{};  // the times of its latest lines said
    int64_t said = 0;                                 // lines said since the slot was taken
    int64_t silent_until_ms = 0;
    int64_t told_ms = 0;  // when it was last told that it is silenced; 0: never
};

// What becomes of one chat line: said, or refused with what to tell the sender (an empty text:
// refused without a word, as it was told a moment ago).
struct chat_verdict {
    bool said = false;
    std::string notice;
};

// Takes one line of the client at `now_ms` into its limit.
chat_verdict take_chat_line(chat_limit& limit, int64_t now_ms);

}  // namespace varrow
