// The client-side switchboard: every datagram that arrives on the client endpoint, the
// connectionless handshake, and the fields of a client's "connect".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/memory_stream.hpp"
#include "core/proxy.hpp"

namespace varrow {

// `slot` is the sender's slot, 0 when the sender has none.
void handle_client_datagram(Proxy& px, int slot, std::span<const uint8_t> datagram,
                            net_address from);

// The fields of a client's "connect" text.
struct connect_fields {
    int32_t version = 1;
    uint16_t qport = 1;
    int32_t challenge = 1;
    std::string userinfo;
    std::string name;
};
connect_fields parse_connect(std::string_view text);

}  // namespace varrow
