// The chat flood limit: the times of a client's latest lines, and its silence.
#include "core/chat_limit.hpp"

namespace varrow {

namespace {

std::string seconds_text(int64_t ms) {
    const int64_t seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

chat_verdict refused(chat_limit& limit, int64_t now_ms, std::string notice) {
    chat_verdict v;
    if (limit.told_ms != 0 && now_ms - limit.told_ms < chat_notice_interval_ms) return v;
    limit.told_ms = now_ms;
    v.notice = std::move(notice);
    return v;
}

}  // namespace

chat_verdict take_chat_line(chat_limit& limit, int64_t now_ms) {
    if (now_ms < limit.silent_until_ms) {
        return refused(
            limit, now_ms,
            "You can't talk for " + seconds_text(limit.silent_until_ms - now_ms) + " more.");
    }
    // The oldest of the latest lines said: a whole burst of them within the burst's time is a
    // flood.
    const size_t next = static_cast<size_t>(limit.said % chat_burst_lines);
    if (limit.said >= chat_burst_lines && now_ms - limit.said_ms[next] < chat_burst_ms) {
        limit.silent_until_ms = now_ms + chat_silence_ms;
        limit.told_ms = 0;
        return refused(
            limit, now_ms,
            "Flood protection: you can't talk for " + seconds_text(chat_silence_ms) + ".");
    }
    limit.said_ms[next] = now_ms;
    ++limit.said;
    return {true, {}};
}

}  // namespace varrow
