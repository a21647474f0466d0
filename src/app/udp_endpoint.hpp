// The real endpoint: a non-blocking IPv4 UDP socket that sends and receives whole datagrams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/endpoint.hpp"
#include "core/memory_stream.hpp"

namespace varrow {

// A sender's IPv4 address and port as the socket reports them, kept without the socket headers.
struct sockaddr_storage_ipv4 {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;     // network byte order
};

// A failed bind, with the system's error number so that the caller can add advice of its own.
struct bind_error : proxy_error {
    bind_error(const std::string& message, int error_number)
        : proxy_error(message), error_number(error_number) {}
    int error_number;
};

class udp_endpoint : public endpoint {
  public:
    // The largest datagram the socket hands over whole.
    static constexpr size_t max_datagram = 65535;

    // Opens the socket, not yet bound; throws proxy_error when the system has none to give.
    udp_endpoint();
    ~udp_endpoint() override;
    udp_endpoint(const udp_endpoint&) = delete;
    udp_endpoint& operator=(const udp_endpoint&) = delete;

    // Binds every local IPv4 address at `port`; 0 lets the system choose a free one. Throws
    // bind_error naming the port and the system's reason, also for a port outside 0..65535.
    void bind(int port);
    // The port actually bound, 0 before bind.
    int local_port() const override { return local_port_; }
    // For the event loop's poll set.
    int descriptor() const { return fd_; }

    // Gives one waiting datagram whole in `datagram`, where it lies in the endpoint's receive
    // buffer (valid until the next receive), and its sender's address as the socket reports it,
    // in host byte order. Returns false when none is waiting; throws proxy_error on any other
    // receive error.
    bool receive(std::span<const uint8_t>& datagram, net_address& from);
    // The same datagram copied into `datagram` (size = its length, position 0).
    bool receive(memory_stream& datagram, net_address& from);

    // With batching on, datagrams are held and go out together, in order, with one system call
    // per batch at the next flush() (or when the batch is full), instead of one call each.
    void set_batching(bool on) { batching_ = on; }
    // Sends what is held. A datagram the system refuses is reported by a proxy_error thrown
    // after the rest of the batch has gone out.
    void flush() override;

  protected:
    void transmit(const uint8_t* data, size_t size, uint32_t address, uint16_t port) override;

  private:
    struct held_datagram {
        uint32_t address = 0;
        uint16_t port = 0;
        std::vector<uint8_t> bytes;  // keeps its storage from batch to batch
    };
    // Large enough to spare most system calls, small enough that sending keeps pace with the
    // building of a spectator feed instead of waiting for all of it.
    static constexpr size_t max_batch = 32;

    void send_now(const uint8_t* data, size_t size, uint32_t address, uint16_t port);

    int fd_ = -1;
    int local_port_ = 0;
    // Datagrams are taken from the system several at a time; `buffer_` holds a batch of them,
    // allocated once.
    static constexpr size_t receive_batch = 16;
    std::vector<uint8_t> buffer_;
    std::vector<size_t> lengths_;
    std::vector<sockaddr_storage_ipv4> senders_;
    size_t received_ = 0;         // datagrams in the batch
    size_t next_ = 0;             // the next one to hand out
    bool queue_emptied_ = false;  // the batch took everything that was waiting
    bool batching_ = false;
    std::vector<held_datagram> batch_;
    size_t held_ = 0;
};

}  // namespace varrow
