// The loopback HTTP client of the end-to-end tests.
#include "support/http_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace varrow::test {

namespace {

// Runs one raw HTTP request over a blocking loopback socket: connect, send, read until the peer
// closes or the deadline passes, then split the collected bytes into status and body. Sending and
// reading share one deadline, so a slow send leaves less time for the answer. Failures are not
// thrown but show in the fields of the answer, which keep their defaults.
void parse(http_answer& a) {
    // "HTTP/1.1 200" is 12 characters, with the code at offsets 9 to 11.
    if (a.bytes.rfind("HTTP/1.", 0) == 0 && a.bytes.size() >= 12)
        a.status = std::atoi(a.bytes.substr(9, 3).c_str());
    const size_t end = a.bytes.find("\r\n\r\n");
    if (end != std::string::npos) a.body = a.bytes.substr(end + 4);
}

}  // namespace

http_answer http_exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
    http_answer a;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return a;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return a;
    }
    a.connected = true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program; MSG_DONTWAIT keeps a full send buffer from blocking
        // past the deadline.
        const ssize_t n =
            ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // The proxy may answer and close before a huge request is all out.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        pollfd p{fd, POLLOUT, 0};
        if (std::chrono::steady_clock::now() >= deadline || ::poll(&p, 1, 50) < 0) break;
    }
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // At least 1 ms, because a negative timeout would make poll wait without end.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            a.closed = true;  // an orderly close, or a reset
            break;
        }
        a.bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    parse(a);
    return a;
}

http_answer http_get(int port, const std::string& path, std::chrono::milliseconds timeout) {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout);
}

std::optional<int> http_port_in(const std::string& report) {
    // The leading line feed ties the match to the start of a line.
    const std::string key = "\n  http             TCP port ";
    const size_t at = report.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(report.c_str() + at + key.size());
}

}  // namespace varrow::test
