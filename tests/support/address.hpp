// Fixture addresses written as text: address("10.0.0.1", 27901) is the number the proxy keeps
// for that sender, and gtest prints one as "10.0.0.1:27901".
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/endpoint.hpp"

namespace varrow {

inline void PrintTo(const net_address& a, std::ostream* os) {
    *os << address_text(a);
}

namespace test {

// The address of a dotted-decimal host and a port; a fixture that names anything else is a
// mistake in the test and throws.
inline net_address addr(std::string_view ip, int port) {
    uint32_t number = 0;
    if (!parse_ipv4(ip, number) || port < 0 || port > 65535)
        throw std::invalid_argument("not an address: " + std::string(ip) + ":" +
                                    std::to_string(port));
    return {number, static_cast<uint16_t>(port)};
}

}  // namespace test

}  // namespace varrow
