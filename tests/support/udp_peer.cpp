// Loopback UDP sockets and port probes for end-to-end tests.
#include "support/udp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace varrow::test {

namespace {

// Gives tests UDP sockets on loopback addresses and answers questions about ports: which one is
// free, whether one can be bound, how much waits unread. Sockets are made by bound_socket, which
// leaves errno to its caller: the udp_peer constructor throws it through fail, while
// loopback_bind_error returns it. The probes close their socket before they return, so a port
// reported free is not reserved. The queue probe opens no socket and reads the kernel's table
// instead.
sockaddr_in address_of(uint32_t host, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(host);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A socket bound at host:port, or -1 with errno set.
int bound_socket(uint32_t host, int port) {
    // Close-on-exec keeps programs the tests start from inheriting the socket, which would hold
    // the port after it is closed here.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in sa = address_of(host, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    // close may change errno, and callers need the reason bind failed.
    const int error_number = errno;
    ::close(fd);
    errno = error_number;
    return -1;
}

int bound_port(int fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    // After a bind to port 0 only the kernel knows the port it chose; this asks for it.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) fail("getsockname");
    return ntohs(sa.sin_port);
}

}  // namespace

udp_peer::udp_peer(int port) : udp_peer(port, 1) {}

udp_peer::udp_peer(int port, uint8_t loopback_host) {
    fd_ = bound_socket((INADDR_LOOPBACK & ~0xFFu) | loopback_host, port);
    if (fd_ < 0) fail("bind 127.0.0." + std::to_string(loopback_host) + ":" + std::to_string(port));
    port_ = bound_port(fd_);
    // Has the kernel attach its arrival time to each datagram; receive reads it from the control
    // data.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

udp_peer::~udp_peer() {
    if (fd_ >= 0) ::close(fd_);
}

void udp_peer::send_to(int port, std::span<const uint8_t> bytes) {
    const sockaddr_in to = address_of(INADDR_LOOPBACK, port);
    const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A datagram goes out whole or not at all, so there is no short count to handle.
    if (n < 0) fail("sendto 127.0.0.1:" + std::to_string(port));
}

std::optional<received_datagram> udp_peer::receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return std::nullopt;
    // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut short. It is reused
    // within a thread; the result gets its own copy.
    thread_local std::vector<uint8_t> buffer(65535);
    sockaddr_in from{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // poll may report a datagram that the kernel then drops for a bad checksum; without
    // MSG_DONTWAIT this call could block past the timeout.
    const ssize_t n = ::recvmsg(fd_, &header, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    int64_t kernel_ns = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        // Copied out, as the control data need not be aligned for a timespec.
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        kernel_ns = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    // An empty datagram has n == 0 and still gives a value with no bytes; nullopt means that none
    // was received.
    return received_datagram{std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), ip,
                             ntohs(from.sin_port), kernel_ns};
}

namespace {

// The lowest port the system hands out for sockets bound to port 0.
int first_ephemeral_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    if (range >> low >> high) return low;
    return 32768;
}

}  // namespace

int free_udp_port() {
    // Below the system's ephemeral range: the scripted peers of tests running in parallel bind
    // port 0 and take their ports from that range, so a port picked there could be gone again
    // before the proxy binds it.
    const int low = 10000;
    const int high = first_ephemeral_port() - 1;
    // A range starting at 32768 leaves 10000 to 32767. One starting at 1024 leaves no room below
    // it, and the system's own choice further down is used.
    if (high - low > 1000) {
        // Seeded from process id and time so that parallel test processes pick differently;
        // static, so that later calls go on in the sequence and do not repeat it.
        static std::mt19937 pick(static_cast<unsigned>(::getpid()) * 2654435761u ^
                                 static_cast<unsigned>(std::time(nullptr)));
        std::uniform_int_distribution<int> port_in(low, high);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int port = port_in(pick);
            const int fd = bound_socket(INADDR_ANY, port);
            if (fd < 0) continue;
            ::close(fd);
            return port;
        }
    }
    // Also reached when 200 picks in a row could not be bound.
    const int fd = bound_socket(INADDR_ANY, 0);
    if (fd < 0) fail("bind 0.0.0.0:0");
    const int port = bound_port(fd);
    ::close(fd);
    return port;
}

int loopback_bind_error(int port) {
    const int fd = bound_socket(INADDR_LOOPBACK, port);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

std::optional<long> udp_receive_queue(int port) {
    // Lines read "sl local_address rem_address st tx_queue:rx_queue ...", addresses and queues
    // in hex, as "0100007F:6D5F" and "00000000:00000000".
    std::ifstream table("/proc/net/udp");
    std::string line;
    // The first line holds the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const size_t colon = local.find(':');
        const size_t queue_colon = queues.find(':');
        if (colon == std::string::npos || queue_colon == std::string::npos) continue;
        // "0100007F:6D5F" gives 0x6D5F, port 27999. The address is not compared, so the first
        // socket listed with this port counts.
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        // The part behind the colon is the receive queue: "00000000:00000300" gives 768.
        return std::stol(queues.substr(queue_colon + 1), nullptr, 16);
    }
    return std::nullopt;
}

}  // namespace varrow::test
