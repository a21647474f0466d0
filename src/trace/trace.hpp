// The readable packet trace of one slot's datagrams.
#pragma once

#include <string_view>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// Appends one block for the datagram when `slot` is the traced slot. Callers test `debug` first.
void trace_packet(Proxy& px, int slot, memory_stream& datagram, std::string_view tag, bool has_qport);

}  // namespace varrow
