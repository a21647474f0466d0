// The client-side switchboard: every datagram that arrives on the client endpoint.
#pragma once

#include <string>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// `slot` is the sender's slot, 0 when the sender has none.
void handle_client_datagram(Proxy& px, int slot, memory_stream& datagram, const std::string& from_ip,
                            int from_port);

}  // namespace varrow
