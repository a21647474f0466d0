// Writing the traced slot's datagrams to the trace file, and opening and closing that file.
#include "trace/trace.hpp"

#include "trace/format.hpp"

namespace varrow {

void open_trace(Proxy& px) {
    px.trace.open(trace_path(px));
}

void close_trace(Proxy& px) {
    px.trace.close();
}

std::string trace_path(const Proxy& px) {
    return px.work_dir + "/debug/log.txt";
}

void trace_packet(Proxy& px, int slot, std::span<const uint8_t> datagram, std::string_view tag,
                  bool has_qport) {
    if (slot != px.settings.trace_slot) return;
    if (!px.trace.is_open()) return;
    px.trace.write(format_block(datagram, tag, has_qport));
    // One flush per block, so that `tail -f` follows the trace while the proxy runs.
    px.trace.flush();
}

}  // namespace varrow
