// The UDP endpoint as protocol code sees it: a local port and a send of a whole memory stream as
// one datagram to the address it names. The socket behind it lives in app/; tests use
// recording_endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/memory_stream.hpp"

namespace varrow {

// An input or output error of a socket or a file; it ends the handling of the current event.
struct proxy_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An IPv4 address and port, both as numbers in host byte order; address 0 names no one.
struct net_address {
    uint32_t ip = 0;
    uint16_t port = 0;

    bool operator==(const net_address&) const = default;
};

class endpoint {
  public:
    virtual ~endpoint() = default;
    virtual int local_port() const = 0;

    // Sends every byte of the stream, from its start whatever its position, as one datagram to
    // `to`. Raises "Invalid stream" for an empty stream and "Null Remote Address" for address 0.
    void send(const memory_stream& stream, net_address to);
    // An endpoint may hold datagrams to send several with one system call; this sends what it
    // holds now. Called where waiting would cost latency, such as the player's datagram before
    // the spectators' are built.
    virtual void flush() {}

    // What has been handed to send() since the endpoint was made.
    uint64_t datagrams_sent() const { return datagrams_sent_; }
    uint64_t bytes_sent() const { return bytes_sent_; }

  protected:
    // `address` and `port` are in host byte order.
    virtual void transmit(const uint8_t* data, size_t size, uint32_t address, uint16_t port) = 0;

  private:
    uint64_t datagrams_sent_ = 0;
    uint64_t bytes_sent_ = 0;
};

// Parses a dotted-decimal IPv4 address ("a.b.c.d", each part 0..255, digits only) into host
// byte order. Returns false for anything else, host names included.
bool parse_ipv4(std::string_view text, uint32_t& address);
// The canonical dotted form of an address in host byte order ("127.0.0.1"), for the trace, the
// event log and the texts that name an address.
std::string dotted_ipv4(uint32_t address);
// The dotted form and the port: "127.0.0.1:27901".
std::string address_text(net_address a);

}  // namespace varrow
