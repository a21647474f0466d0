// A whole stock-like protocol-34 client without a socket or a clock: the connectionless handshake,
// the join driven by the server's StuffTexts, map changes, moves, userinfo, chat and quit, built
// on the channel and frame models. The caller delivers datagrams and calls tick() every 50 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/client_channel.hpp"
#include "support/client_frames.hpp"

namespace varrow::test {

// The userinfo a stock client sends with these settings, in its key order.
std::string stock_userinfo(const std::string& name, int fov, const std::string& password);

struct client_core_options {
    std::string name = "player";
    int fov = 90;
    std::string password;  // in the userinfo when not empty
    uint16_t qport = 1000;
    // A stock client asks again every 3 s (60 ticks) until it gets an answer.
    int resend_ticks = 60;
    // While joining it sends a datagram when it has something to say, else once a second.
    int keepalive_ticks = 20;
    // The largest datagram it takes; a stock client refuses 1 400 bytes or more.
    size_t max_datagram = 1399;
};

class client_core {
  public:
    using datagrams = std::vector<std::vector<uint8_t>>;
    enum class phase { disconnected, challenging, connecting, connected, active };

    explicit client_core(client_core_options options = {});

    // The first "getchallenge".
    datagrams start();
    // One datagram from the server; what the client sends in answer at once.
    datagrams receive(std::span<const uint8_t> datagram);
    // 50 ms of simulated time: resends, keep-alives while joining, a move in the game.
    datagrams tick();
    // A console line: "quit" and "disconnect" leave; "name X" and "fov N" change the userinfo;
    // anything else goes to the server as a string command with the next datagram.
    datagrams command(std::string_view line);

    phase state() const { return state_; }
    const client_frames& frames() const { return frames_; }
    const client_channel& channel() const { return channel_; }
    // The last Config String 5: the lobby's menu.
    const std::string& menu() const { return menu_; }
    std::string userinfo() const;
    const client_core_options& options() const { return options_; }
    // Every string command queued, in order, and every StuffText line run.
    const std::vector<std::string>& commands_sent() const { return commands_; }
    const std::vector<std::string>& lines_run() const { return lines_; }
    // Connectionless texts received (behind the four 0xFF bytes).
    const std::vector<std::string>& connectionless_received() const { return connectionless_; }
    int handshakes() const { return handshakes_; }
    int joins() const { return joins_; }
    int oversize_dropped() const { return oversize_; }
    int moves_sent() const { return moves_; }

  private:
    datagrams take_connectionless(std::string_view text);
    datagrams take_sequenced(std::span<const uint8_t> datagram);
    void run_stufftext(std::string_view text, datagrams& out);
    void run_line(std::string_view line, datagrams& out);
    void send_command(std::string text);
    void begin_handshake(datagrams& out);
    void leave(datagrams& out);
    std::vector<uint8_t> move();
    std::vector<uint8_t> connectionless(std::string_view text);
    std::string connect_line() const;

    client_core_options options_;
    client_channel channel_;
    client_frames frames_;
    phase state_ = phase::disconnected;
    std::optional<int32_t> challenge_;
    int ticks_since_send_ = 0;
    bool userinfo_changed_ = false;
    std::string menu_;
    std::vector<std::string> commands_, lines_, connectionless_;
    int handshakes_ = 0;
    int joins_ = 0;
    int oversize_ = 0;
    int moves_ = 0;
};

}  // namespace varrow::test
