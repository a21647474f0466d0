// The readable packet trace of one slot's datagrams, written to debug/log.txt in the working
// directory while the `debug` setting is on.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// The trace file of this run: debug/log.txt under `work_dir`.
std::string trace_path(const Proxy& px);
// Creates (or empties) the trace file, making the debug folder when it is missing. A failure is
// reported on stderr and the proxy runs on without the trace.
void open_trace(Proxy& px);
// Closes the trace file, so that what its writer still buffers reaches the file.
void close_trace(Proxy& px);

// Appends one block for the datagram when `slot` is the traced slot and flushes it to the file.
// Callers test `debug` first.
// The datagram is read from its first byte.
void trace_packet(Proxy& px, int slot, std::span<const uint8_t> datagram, std::string_view tag,
                  bool has_qport);

}  // namespace varrow
