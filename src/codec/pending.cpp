// Appending messages to a slot's pending reliable buffer, always at its end.
#include "codec/pending.hpp"

#include <initializer_list>
#include <string>

#include "codec/wire.hpp"

namespace varrow {

namespace {

// Appends one message of `head` bytes and a text at the end of the pending buffer, when it fits.
void queue(Tclient& slot, std::initializer_list<uint8_t> head, std::string_view text) {
    memory_stream& buf = slot.reliable_buf;
    if (buf.size() + head.size() + text.size() > max_pending_bytes) return;
    buf.position = buf.size();
    write_bytes(buf, head.begin(), head.size());
    write_string(buf, text);
}

}  // namespace

void queue_stufftext(Tclient& slot, std::string_view text) {
    const bool with_nul = !text.empty() && text.back() == '\0';
    std::string_view command = with_nul ? text.substr(0, text.size() - 1) : text;
    if (!command.empty() && command.back() == '\n') {
        queue(slot, {svc_stufftext}, text);
        return;
    }
    std::string line(command);
    line += '\n';
    if (with_nul) line += '\0';
    queue(slot, {svc_stufftext}, line);
}

void queue_print(Tclient& slot, uint8_t level, std::string_view text) {
    queue(slot, {svc_print, level}, text);
}

void queue_messages(Tclient& slot, const memory_stream& messages) {
    queue(slot, {},
          std::string_view(reinterpret_cast<const char*>(messages.data()), messages.size()));
}

void queue_configstring(Tclient& slot, uint16_t index, std::string_view text) {
    queue(slot, {svc_configstring, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)},
          text);
}

}  // namespace varrow
