// Appending messages to a slot's pending reliable buffer, always at its end; and the fresh start
// of a client whose buffer cannot take what it must get.
#include "codec/pending.hpp"

#include <initializer_list>
#include <string>

#include "codec/wire.hpp"

namespace varrow {

namespace {

bool fits(const client_slot& slot, size_t bytes, size_t limit) {
    return slot.reliable_buf.size() + bytes <= limit;
}

// Appends one message of `head` bytes and a text at the end of the pending buffer.
void append(client_slot& slot, std::initializer_list<uint8_t> head, std::string_view text) {
    memory_stream& buf = slot.reliable_buf;
    buf.position = buf.size();
    write_bytes(buf, head.begin(), head.size());
    write_string(buf, text);
}

// A message the client must get (a config string, a join answer, a stuffed command): when it
// does not fit, the client's game would go on without it, so the client starts afresh instead.
void queue_kept(client_slot& slot, std::initializer_list<uint8_t> head, std::string_view text) {
    if (!fits(slot, head.size() + text.size(), max_pending_bytes)) {
        start_afresh(slot);
        return;
    }
    append(slot, head, text);
}

}  // namespace

void start_afresh(client_slot& slot) {
    // The player's game is its server's, and a client told to reconnect gets everything anew
    // when it is back: neither needs more than it has.
    if (!has_own_channel(slot) || slot.phase == slot_phase::reconnecting) return;
    slot.reliable_buf.clear();
    append(slot, {svc_print, 3},
           std::string("[Server: Too much was waiting for you: reconnecting.]\n") + '\0');
    append(slot, {svc_stufftext}, std::string("reconnect\n") + '\0');
    // It comes back as what it was: a spectator joins its player's game again.
    if (is_spectator(slot) && slot.join_pending == 0)
        slot.join_pending = slot.joined != 0 ? slot.joined : 1;
    slot.phase = slot_phase::reconnecting;
    ++slot.fresh_starts;
}

void queue_stufftext(client_slot& slot, std::string_view text) {
    const bool with_nul = !text.empty() && text.back() == '\0';
    std::string_view command = with_nul ? text.substr(0, text.size() - 1) : text;
    if (!command.empty() && command.back() == '\n') {
        queue_kept(slot, {svc_stufftext}, text);
        return;
    }
    std::string line(command);
    line += '\n';
    if (with_nul) line += '\0';
    queue_kept(slot, {svc_stufftext}, line);
}

void queue_print(client_slot& slot, uint8_t level, std::string_view text) {
    if (!fits(slot, 2 + text.size(), max_pending_notice_bytes)) return;
    append(slot, {svc_print, level}, text);
}

void queue_centerprint(client_slot& slot, std::string_view text) {
    if (!fits(slot, 1 + text.size(), max_pending_notice_bytes)) return;
    append(slot, {svc_centerprint}, text);
}

void queue_messages(client_slot& slot, const memory_stream& messages) {
    queue_kept(slot, {},
               std::string_view(reinterpret_cast<const char*>(messages.data()), messages.size()));
}

void queue_configstring(client_slot& slot, uint16_t index, std::string_view text) {
    queue_kept(slot,
               {svc_configstring, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)},
               text);
}

}  // namespace varrow
