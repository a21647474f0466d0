// The plain forwarder: recvfrom on one socket, then one sendto per destination, no batching.
#include "plain_forwarder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "load_system.hpp"

namespace varrow::load {

namespace {

// Applies when no "--lifetime" is given, so a forwarder left behind by its caller still ends by
// itself after two minutes.
constexpr int default_lifetime_s = 120;
constexpr int max_lifetime_s = 600;

struct forwarder_options {
    int lifetime_s = default_lifetime_s;
    std::vector<sockaddr_in> destinations;
};

// Takes the whole text or nothing: "27910x" fails because strtol stops at the x, and an empty text
// because it reads no digit. A number too big for long comes back as the largest or smallest long,
// which the range check refuses. `port` is written only on success.
bool parse_port(const char* text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// A "--lifetime" with no value behind it falls through to parse_port and is refused there. A port
// given twice is kept twice, so that destination gets two copies of each datagram.
bool parse(int argc, char** argv, forwarder_options& o) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lifetime") == 0 && i + 1 < argc) {
            o.lifetime_s = std::atoi(argv[++i]);
            // atoi gives 0 for text that does not start with a number, so the lower bound refuses
            // that too.
            if (o.lifetime_s < 1 || o.lifetime_s > max_lifetime_s) return false;
            continue;
        }
        int port = 0;
        if (!parse_port(argv[i], port)) return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        o.destinations.push_back(sa);
    }
    return !o.destinations.empty();
}

// A receive that gives up after a while, so the lifetime is checked now and then.
void set_receive_timeout(int fd) {
    timeval tv{};
    tv.tv_usec = 100'000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void forward(int fd, const forwarder_options& o) {
    // The seconds are widened before the multiplication: 600 s is 600,000,000,000 ns, far beyond a
    // 32-bit int.
    const int64_t end = monotonic_ns() + int64_t{o.lifetime_s} * 1'000'000'000;
    // Larger than the biggest UDP payload, so no datagram is cut short.
    char buffer[65536];
    while (monotonic_ns() < end) {
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, nullptr, nullptr);
        // A receive that timed out lands here as well and goes back to the clock check. An empty
        // datagram gives 0 and is still forwarded.
        if (n < 0) continue;
        for (const auto& to : o.destinations) {
            ::sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        }
    }
}

}  // namespace

int run_plain_forwarder(int argc, char** argv) {
    forwarder_options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: varrow_load --forwarder [--lifetime S] PORT...\n");
        return 2;
    }
    int port = 0;
    const int fd = open_loopback_socket(port);
    if (fd < 0) {
        std::fprintf(stderr, "plain forwarder: cannot open its socket: %s\n", std::strerror(errno));
        return 1;
    }
    set_receive_timeout(fd);
    std::printf("plain forwarder on UDP port %d to %zu destinations\n", port,
                o.destinations.size());
    // A piped stdout is buffered in full, so without the flush a reader would not see the port
    // until the forwarder ends.
    std::fflush(stdout);
    forward(fd, o);
    ::close(fd);
    return 0;
}

}  // namespace varrow::load
