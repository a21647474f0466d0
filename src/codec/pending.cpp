// Appending messages to a slot's pending reliable buffer, always at its end.
#include "codec/pending.hpp"

#include "codec/wire.hpp"

namespace varrow {

void queue_stufftext(Tclient& slot, std::string_view text) {
    memory_stream& buf = slot.reliable_buf;
    buf.position = buf.size();
    write_byte(buf, svc_stufftext);
    write_string(buf, text);
}

void queue_print(Tclient& slot, uint8_t level, std::string_view text) {
    memory_stream& buf = slot.reliable_buf;
    buf.position = buf.size();
    write_byte(buf, svc_print);
    write_byte(buf, level);
    write_string(buf, text);
}

}  // namespace varrow
