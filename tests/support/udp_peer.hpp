// A loopback UDP socket for end-to-end tests, and the port probes they need: a free port for the
// proxy, whether a port is taken, how many bytes wait unread on a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varrow::test {

using namespace std::chrono_literals;

struct received_datagram {
    std::vector<uint8_t> bytes;
    std::string from_ip;
    int from_port = 0;
    // When the kernel took it in (CLOCK_REALTIME, ns); -1 when it gave no time.
    int64_t kernel_ns = -1;
};

// A UDP socket bound on a loopback address (127.0.0.1 unless named) that talks only to
// 127.0.0.1.
class udp_peer {
  public:
    // Binds 127.0.0.1 at `port`, 0 for a free one; throws std::system_error with the errno.
    explicit udp_peer(int port = 0);
    // Binds 127.0.0.`loopback_host` instead: another loopback address, as another host.
    udp_peer(int port, uint8_t loopback_host);
    ~udp_peer();
    udp_peer(const udp_peer&) = delete;
    udp_peer& operator=(const udp_peer&) = delete;

    int port() const { return port_; }

    // Sends one datagram (it may be empty) to 127.0.0.1:`port`; throws std::system_error.
    void send_to(int port, std::span<const uint8_t> bytes);
    void send_to(int port, const std::vector<uint8_t>& bytes) {
        send_to(port, std::span<const uint8_t>(bytes));
    }

    // Waits up to `timeout` for one datagram.
    std::optional<received_datagram> receive(std::chrono::milliseconds timeout = 2s);

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A UDP port that nothing is bound to on any local IPv4 address, hence free on loopback too;
// the system chooses it. Another process may still take it before the caller binds it.
int free_udp_port();

// Tries to bind 127.0.0.1 at `port` and lets go again: 0 when that worked, the errno otherwise
// (EADDRINUSE when someone holds the port).
int loopback_bind_error(int port);

// The bytes queued unread on the IPv4 UDP socket bound at `port`, from /proc/net/udp; none when
// no such socket is listed.
std::optional<long> udp_receive_queue(int port);

}  // namespace varrow::test
