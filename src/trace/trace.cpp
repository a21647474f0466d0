// The packet trace.
#include "trace/trace.hpp"

namespace varrow {

void trace_packet(Proxy&, int, memory_stream&, std::string_view, bool) {}

}  // namespace varrow
