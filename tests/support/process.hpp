// Running the built proxy as a child process for end-to-end tests: its own temporary working
// directory and config.cfg, captured output, the start-up banner, stop signals and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varrow::test {

using namespace std::chrono_literals;

// The binary the e2e build points at (VARROW_BINARY); empty in builds that define none.
std::string varrow_binary();

struct launch_options {
    // The content of config.cfg in the working directory; none: the directory has no config.cfg.
    std::optional<std::string> config;
    std::vector<std::string> arguments;
    // "NAME=value" entries the proxy gets on top of the test's own environment (the same name
    // given here wins).
    std::vector<std::string> environment;
    std::string binary = varrow_binary();
};

// How the process ended.
struct exit_status {
    bool exited = false;  // by itself, with `code`
    int code = -1;
    int signal = 0;  // the signal that killed it, when it did not exit
};

// The ports the banner names.
struct banner_ports {
    int client = 0;
    int server = 0;
};

// One run of the proxy. The destructor kills the process (by its pid, SIGKILL) if it is still
// running, reaps it and removes the temporary directory (kept when VARROW_KEEP_E2E_DIRS is set).
class proxy_process {
  public:
    explicit proxy_process(launch_options options);
    ~proxy_process();
    proxy_process(const proxy_process&) = delete;
    proxy_process& operator=(const proxy_process&) = delete;

    pid_t pid() const { return pid_; }
    const std::filesystem::path& work_dir() const { return work_dir_; }

    // Waits until the first line of stdout is complete, or the process has ended, or the time is
    // up. Returns the line when it came.
    std::optional<std::string> wait_for_banner(std::chrono::milliseconds timeout = 10s);

    // True while the process has not ended (reaping it when it has).
    bool running();

    // Sends `signal` to the process. Returns false when it has already been reaped.
    bool send_signal(int signal);
    // Waits for the process to end by itself; none when the time is up and it still runs.
    std::optional<exit_status> wait_for_exit(std::chrono::milliseconds timeout = 10s);
    // Sends `signal` and waits; a process that does not end in time is killed with SIGKILL and
    // the result is none.
    std::optional<exit_status> stop(int signal, std::chrono::milliseconds timeout = 10s);

    std::string stdout_text() const;
    std::string stderr_text() const;
    // Both captured streams, labelled, for failure messages.
    std::string output() const;

  private:
    void kill_and_reap();

    std::filesystem::path root_;
    std::filesystem::path work_dir_;
    std::filesystem::path stdout_path_;
    std::filesystem::path stderr_path_;
    pid_t pid_ = -1;
    std::optional<exit_status> status_;
};

// Parses "clients on UDP port N, servers from UDP port M" out of a banner line.
std::optional<banner_ports> parse_banner_ports(const std::string& banner);

}  // namespace varrow::test
