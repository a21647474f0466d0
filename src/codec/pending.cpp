// Appending messages to a slot's pending reliable buffer, always at its end; and the fresh start
// of a client whose buffer cannot take what it must get.
#include "codec/pending.hpp"

#include <string>

#include "codec/message_writers.hpp"
#include "codec/wire.hpp"
#include "core/slot_phases.hpp"

namespace varrow {

namespace {

bool fits(const client_slot& slot, size_t bytes, size_t limit) {
    return slot.reliable_buf.size() + bytes <= limit;
}

// Appends one message, written by `write`, at the end of the pending buffer.
template <class Write>
void append(client_slot& slot, Write&& write) {
    memory_stream& buf = slot.reliable_buf;
    buf.position = buf.size();
    write(buf);
}

// A message of `bytes` bytes the client must get (a config string, a join answer, a stuffed
// command): when it does not fit, the client's game would go on without it, so the client starts
// afresh instead.
template <class Write>
void queue_kept(client_slot& slot, size_t bytes, Write&& write) {
    if (!fits(slot, bytes, max_pending_bytes)) {
        start_afresh(slot);
        return;
    }
    append(slot, write);
}

void queue_kept_stufftext(client_slot& slot, std::string_view text) {
    queue_kept(slot, 1 + text.size(), [&](memory_stream& buf) { write_stufftext(buf, text); });
}

}  // namespace

void start_afresh(client_slot& slot) {
    // The player's game is its server's, and a client told to reconnect gets everything anew
    // when it is back: neither needs more than it has.
    if (!has_own_channel(slot) || slot.phase == slot_phase::reconnecting) return;
    slot.reliable_buf.clear();
    append(slot, [](memory_stream& buf) {
        write_print(buf, 3,
                    std::string("[Server: Too much was waiting for you: reconnecting.]\n") + '\0');
        write_stufftext(buf, std::string("reconnect\n") + '\0');
    });
    // It comes back as what it was: a spectator joins its player's game again.
    restart_as_before(slot);
    ++slot.fresh_starts;
}

void queue_stufftext(client_slot& slot, std::string_view text) {
    const bool with_nul = !text.empty() && text.back() == '\0';
    std::string_view command = with_nul ? text.substr(0, text.size() - 1) : text;
    if (!command.empty() && command.back() == '\n') {
        queue_kept_stufftext(slot, text);
        return;
    }
    std::string line(command);
    line += '\n';
    if (with_nul) line += '\0';
    queue_kept_stufftext(slot, line);
}

void queue_print(client_slot& slot, uint8_t level, std::string_view text) {
    if (!fits(slot, 2 + text.size(), max_pending_notice_bytes)) return;
    append(slot, [&](memory_stream& buf) { write_print(buf, level, text); });
}

void queue_centerprint(client_slot& slot, std::string_view text) {
    if (!fits(slot, 1 + text.size(), max_pending_notice_bytes)) return;
    append(slot, [&](memory_stream& buf) { write_centerprint(buf, text); });
}

void queue_messages(client_slot& slot, const memory_stream& messages) {
    queue_kept(slot, messages.size(),
               [&](memory_stream& buf) { write_bytes(buf, messages.data(), messages.size()); });
}

void queue_configstring(client_slot& slot, uint16_t index, std::string_view text) {
    queue_kept(slot, 3 + text.size(),
               [&](memory_stream& buf) { write_configstring(buf, index, text); });
}

}  // namespace varrow
