// The stock Quake II dedicated server and client for the real-program tests: where they are,
// whether they can start on this machine, and one run of each on loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace varrow::test {

// The folder that holds run-q2ded and run-client (VARROW_PEERS_DIR); empty when the build names
// none.
std::filesystem::path stock_peers_dir();

// What keeps the stock programs from running here (a file or a tool that is missing), for the
// skip message; empty when nothing does.
std::string stock_peers_missing();

// The table the checksum byte of a move is computed with (VARROW_MOVE_CHECKSUM_TABLE), 1024
// bytes; empty when the build names none or it cannot be read.
std::vector<uint8_t> move_checksum_table();

// The stock dedicated server on a free UDP port, started with `map` and "+set NAME VALUE" words,
// running until the object goes (SIGTERM to the pid started).
class stock_server {
  public:
    stock_server(const std::string& map, const std::vector<std::string>& settings);
    ~stock_server();
    stock_server(const stock_server&) = delete;
    stock_server& operator=(const stock_server&) = delete;

    // Whether it answered a status query after its start.
    bool started() const { return started_; }
    int port() const { return port_; }
    // All it printed so far.
    std::string console() const;
    // Sends "rcon PASSWORD COMMAND" and returns the text of the server's answer.
    std::optional<std::string> rcon(const std::string& password, const std::string& command);

  private:
    bool answers_status();

    int port_ = 0;
    bool started_ = false;
    std::unique_ptr<proxy_process> process_;
};

struct stock_client_options {
    std::string port = "none";          // the port it connects to; "none": it stays unconnected
    std::string actions;                // CLIENT_ACTIONS
    int timeout_seconds = 60;           // CLIENT_TIMEOUT
    std::vector<std::string> settings;  // "+set NAME VALUE" words on its command line
    // Demo files to put where `demomap` finds them, before the start.
    std::vector<std::filesystem::path> demos;
};

// One run of the stock client on a virtual display of its own, in an output folder of its own.
// The destructor interrupts a run that has not ended (its driver then stops the client and the
// display) and removes the folder (kept when VARROW_KEEP_E2E_DIRS is set).
class stock_client {
  public:
    explicit stock_client(const stock_client_options& options);
    ~stock_client();
    stock_client(const stock_client&) = delete;
    stock_client& operator=(const stock_client&) = delete;

    // True once the run has ended.
    bool finished();
    // Waits for the end of the run: the driver's exit status (3: the actions timed out).
    std::optional<exit_status> wait(std::chrono::milliseconds timeout);
    // Everything the client printed: its console log (copied out at the end of the run).
    std::string console() const;
    // The driver's own log and output, for failure messages.
    std::string driver_log() const;
    const std::filesystem::path& out_dir() const { return out_dir_; }

  private:
    std::filesystem::path out_dir_;
    std::unique_ptr<proxy_process> process_;
};

// The number of lines of `text` that hold `part`.
int count_lines_with(const std::string& text, const std::string& part);

}  // namespace varrow::test
