// The HTTP flood's threads: the page, /status.json, /metrics and a request with a bad path, in
// turn, each on a connection of its own.
#include "load_http_flood.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace varrow::load {

namespace {

const char* const flood_requests[] = {
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "GET /demos/%2e%2e/config.cfg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
};

// One request on a fresh connection; true when a status line came back.
bool exchange(int port, const std::string& request, bool& sent) {
    sent = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        sent = true;
        char buffer[16384];
        // Read to the end, a second at most.
        for (int i = 0; i < 100; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answered = answered || (n >= 9 && std::string(buffer, 9) == "HTTP/1.1 ");
        }
    }
    ::close(fd);
    return answered;
}

}  // namespace

http_flood::http_flood(int port, int threads) : port_(port) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
}

http_flood::~http_flood() {
    stop();
}

void http_flood::stop() {
    stopping_ = true;
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void http_flood::run(int index) {
    size_t next = static_cast<size_t>(index);
    while (!stopping_ && requests_.load() < max_requests) {
        bool sent = false;
        const bool ok = exchange(port_, flood_requests[next++ % std::size(flood_requests)], sent);
        if (sent) ++requests_;
        if (ok) {
            ++answered_;
        } else {
            ++refused_;
        }
    }
}

}  // namespace varrow::load
