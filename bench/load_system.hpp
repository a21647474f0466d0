// The operating-system pieces the load tool measures with: clocks, a process's CPU time and
// resident memory, the tool's own executable, and loopback UDP sockets found or opened by port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace varrow::load {

// Wall-clock nanoseconds, the clock the kernel stamps received datagrams with.
int64_t realtime_ns();
// Monotonic nanoseconds, for pacing and timeouts.
int64_t monotonic_ns();
// Sleeps until the monotonic clock reads `ns`.
void sleep_until_ns(int64_t ns);
// Lets this thread's timed sleeps end within a microsecond of their deadline.
void tighten_timer_slack();

// The CPU time a process has used, read two ways.
struct cpu_sample {
    int64_t stat_ticks = 0;  // utime + stime from /proc/<pid>/stat, in clock ticks
    int64_t clock_ns = -1;   // the process CPU clock, or -1 when it cannot be read
};
std::optional<cpu_sample> read_cpu(pid_t pid);
double stat_seconds(int64_t ticks);

// VmRSS from /proc/<pid>/status, in kB.
std::optional<long> resident_kb(pid_t pid);

// The path of the running executable.
std::string own_executable();

// The descriptor of this process's UDP socket bound at 127.0.0.1:`port`, or -1.
int socket_bound_to(int port);
// A UDP socket bound at 127.0.0.1 on a free port, its port in `port`; -1 with errno on failure.
int open_loopback_socket(int& port);
// Asks for a large receive buffer and kernel receive timestamps; whether the stamps are on.
bool prepare_receiver(int fd, int buffer_bytes);
// Reads and discards whatever waits on the socket; how many datagrams that was.
int discard_pending(int fd);
// Sends one datagram to 127.0.0.1:`port`; whether it left.
bool send_loopback(int fd, const void* data, size_t size, int port);

}  // namespace varrow::load
