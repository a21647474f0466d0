// The client-side switchboard.
#include "client_side/client_datagram.hpp"

namespace varrow {

void handle_client_datagram(Proxy&, int, memory_stream&, const std::string&, int) {}

}  // namespace varrow
