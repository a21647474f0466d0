// Clocks, /proc readings and loopback sockets for the load tool.
#include "load_system.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace varrow::load {

namespace {

// Wraps the Linux calls that the measurements rest on. Times are signed 64-bit nanoseconds from
// one helper, so wall-clock and monotonic readings differ only in the clock asked. Process figures
// are parsed from /proc text, and a process that has gone gives an empty result. Sockets are
// passed around as bare descriptors: one from socket_bound_to still belongs to whoever opened it,
// while one from open_loopback_socket is the caller's to close.
int64_t clock_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

sockaddr_in loopback_address(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

// The fields of /proc/<pid>/stat behind the command name, which may itself hold blanks.
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The last parenthesis is taken because the command name may contain some itself.
    const size_t close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(line.substr(close + 1));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

bool is_loopback_udp_at(int fd, int port) {
    int type = 0;
    socklen_t type_length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0) return false;
    if (type != SOCK_DGRAM) return false;
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return false;
    return sa.sin_family == AF_INET && ntohs(sa.sin_port) == port &&
           ntohl(sa.sin_addr.s_addr) == INADDR_LOOPBACK;
}

}  // namespace

int64_t realtime_ns() {
    return clock_ns(CLOCK_REALTIME);
}

int64_t monotonic_ns() {
    return clock_ns(CLOCK_MONOTONIC);
}

void sleep_until_ns(int64_t ns) {
    timespec ts{};
    ts.tv_sec = ns / 1'000'000'000;
    ts.tv_nsec = ns % 1'000'000'000;
    // An interrupted sleep is taken up again; the deadline does not move.
    for (int i = 0; i < 1000; ++i) {
        // The time is absolute, so a deadline already past returns at once and a retry needs no
        // remaining time worked out.
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != EINTR) return;
    }
}

void tighten_timer_slack() {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

std::optional<cpu_sample> read_cpu(pid_t pid) {
    // Behind the name: state is field 3 of the line, utime 14 and stime 15.
    const auto fields = stat_fields(pid);
    // Entry 0 is field 3, so field 14 is entry 14 - 3 = 11 and field 15 is entry 12; thirteen
    // entries are needed.
    if (fields.size() < 13) return std::nullopt;
    cpu_sample s;
    s.stat_ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    clockid_t clock{};
    // If either clock call fails, clock_ns keeps its -1 and the tick count is still returned.
    if (clock_getcpuclockid(pid, &clock) == 0) {
        timespec ts{};
        if (clock_gettime(clock, &ts) == 0)
            s.clock_ns = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    return s;
}

double stat_seconds(int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<long> resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        // Six characters are the length of "VmRSS:"; the extraction skips the blanks before the
        // number and leaves the unit unread.
        std::istringstream fields(line.substr(6));
        long kb = 0;
        if (fields >> kb) return kb;
    }
    return std::nullopt;
}

std::string own_executable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

int socket_bound_to(int port) {
    std::error_code error;
    // With the error code passed in, a directory that cannot be opened yields an empty loop and so
    // -1, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int fd = std::stoi(name);
        if (is_loopback_udp_at(fd, port)) return fd;
    }
    return -1;
}

int open_loopback_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Port 0 lets the kernel pick a free port; getsockname then tells which one it was.
    const sockaddr_in sa = loopback_address(0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        // close may change errno, so the cause of the failure is kept across it for the caller.
        const int error_number = errno;
        ::close(fd);
        errno = error_number;
        return -1;
    }
    port = ntohs(bound.sin_port);
    return fd;
}

// The buffer size is only a request whose outcome is ignored; the result speaks for the timestamps
// alone.
bool prepare_receiver(int fd, int buffer_bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

int discard_pending(int fd) {
    char buffer[2048];
    int n = 0;
    // Bounded: a socket that keeps filling is left for the receivers.
    for (; n < 1'000'000; ++n) {
        // A datagram longer than the buffer is cut but still consumed, and an empty one returns 0
        // and counts too.
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) < 0) break;
    }
    return n;
}

bool send_loopback(int fd, const void* data, size_t size, int port) {
    const sockaddr_in to = loopback_address(port);
    return ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
}

}  // namespace varrow::load
