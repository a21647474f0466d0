// A whole stock-like protocol-34 client without a socket: the connectionless handshake, the join
// driven by the server's StuffTexts, map changes and reconnects, moves, userinfo, chat and quit,
// built on the channel and frame models. Its caller delivers the datagrams, sends what it answers
// and moves its clock: in process in steps of 50 ms (tick()), over UDP by the wall clock
// (q2_client.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/client_channel.hpp"
#include "support/client_frames.hpp"
#include "support/server_message_reader.hpp"

namespace varrow::test {

using namespace std::chrono_literals;

// The userinfo a stock client sends with these settings, in its key order.
std::string stock_userinfo(const std::string& name, int fov, const std::string& password);

// What the client's moves hold.
enum class move_content {
    idle,     // three commands with no field, 50 ms each
    playing,  // turning, running forward and attacking now and then, as a real player packs them
};

struct client_core_options {
    std::string name = "player";
    int fov = 90;
    std::string password;  // in the userinfo when not empty
    uint16_t qport = 1000;
    // A stock client asks again every 3 s until it gets an answer.
    std::chrono::milliseconds resend_interval = 3s;
    // One frame of the client: in the game a move; while joining, what it has to say goes out at
    // most once a frame.
    std::chrono::milliseconds move_interval = 50ms;
    // While joining it sends a datagram at least this often.
    std::chrono::milliseconds keepalive_interval = 1s;
    // The largest datagram it takes; a stock client refuses 1 400 bytes or more.
    size_t max_datagram = 1399;
    // A stock client sends the connect line once it has a challenge, "new" once it is connected,
    // and follows the reconnect and disconnect a server asks for. Without, those steps are left
    // to the caller (connect(), join(), reconnect(), quit()), which checks what the server asked.
    bool drives_itself = true;
    move_content moves = move_content::idle;
    // The protocol's table for the checksum byte of each move, which a stock game server checks
    // before it takes the move; empty: the low byte of the datagram's sequence stands in for it
    // (the proxy and the scripted game server ignore it).
    std::vector<uint8_t> move_checksum_table;
};

class client_core {
  public:
    using datagrams = std::vector<std::vector<uint8_t>>;
    enum class phase { disconnected, challenging, connecting, connected, active };

    explicit client_core(client_core_options options = {});

    // The client's clock; it never goes back. Every datagram it answers counts as sent now.
    void advance_to(std::chrono::milliseconds now);
    std::chrono::milliseconds now() const { return now_; }

    // The handshake from the start: "getchallenge", asked again until a challenge comes.
    datagrams start();
    // The connect line with `challenge`, sent again until "client_connect" comes.
    datagrams connect(int32_t challenge);
    // The join on the connection: "new"; the stuffed commands then run until "begin" has gone.
    datagrams join();
    // What a stock client does when told to reconnect: while it is still joining (as after
    // "changing") it asks for the level again on the same connection; from inside the game it
    // leaves and starts over with the handshake.
    datagrams reconnect();
    // One datagram from the server; what the client sends in answer at once.
    datagrams receive(std::span<const uint8_t> datagram);
    // What is due by now: resends of the handshake, what it has to say and keep-alives while
    // joining, a move in the game.
    datagrams poll();
    // 50 ms of the clock, then poll().
    datagrams tick();
    // A console line: "quit" and "disconnect" leave; "name X" and "fov N" change the userinfo;
    // anything else goes to the server as a string command with the next datagram.
    datagrams command(std::string_view line);
    // A string command in a datagram of its own, at once; the NUL is added.
    datagrams send_command(std::string_view text);
    // The userinfo as a reliable message, at once.
    datagrams send_userinfo();
    // One move, at once, whatever the phase.
    datagrams send_move();
    // One datagram of the channel with `messages` as its unreliable part (a reliable block goes
    // too when one is due), as a client that packs many commands into one packet sends it.
    datagrams send_unreliable(std::span<const uint8_t> messages);
    // Leaves: "disconnect" three times, each at the very end of its datagram with no NUL.
    datagrams quit();
    // For a client whose datagrams are read elsewhere (the load tool's receive threads): the
    // newest sequenced datagram read there, given by its sequence number, the parity of the
    // reliable blocks among all those read and its acknowledge word, goes into the channel as a
    // stock client takes a datagram (a stale one is dropped); from then on the moves name
    // `move_frame` as the last frame (-1 while the latest frame read there is invalid).
    void follow(uint32_t sequence, uint32_t reliable_parity, uint32_t acknowledge,
                int32_t move_frame);

    phase state() const { return state_; }
    // Whether the latest datagram given to receive() was taken: not oversize, and a sequenced one
    // in order on a connection.
    bool last_taken() const { return last_taken_; }
    // The challenge of the handshake under way, once it came.
    std::optional<int32_t> challenge() const { return challenge_; }
    // "begin" has gone out on this join and nothing waits behind it.
    bool joined() const { return begin_sent_ && !channel_.messages_queued(); }
    const client_frames& frames() const { return frames_; }
    // Lets go of the frame history below `number`, for a client that runs long.
    void forget_frames_before(int32_t number) { frames_.forget_history_before(number); }
    const client_channel& channel() const { return channel_; }
    // Every config string the current join and game have set, by index, without the NUL.
    const std::map<int, std::string>& configstrings() const { return configstrings_; }
    const server_data_message& server_data() const { return server_data_; }
    // The number of the latest Frame on this connection, 0 before the first.
    int32_t last_frame() const { return last_frame_; }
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
    void take_message(const server_message& m);
    void run_stufftext(std::string_view text, datagrams& out);
    void run_line(std::string_view line, datagrams& out);
    void queue_command(std::string text);
    void queue_userinfo();
    void begin_handshake(datagrams& out);
    void setup_connection();
    // "new" queued: the level is asked for again, with its config strings and "begin" to come.
    void queue_join();
    void leave(datagrams& out);
    void emit(datagrams& out, std::vector<uint8_t> datagram);
    void emit_connectionless(datagrams& out, std::string_view text);
    void emit_channel(datagrams& out, std::span<const uint8_t> unreliable = {});
    // One datagram of the channel, alone.
    datagrams transmit_now(std::span<const uint8_t> unreliable = {});
    bool due(std::chrono::milliseconds interval) const { return now_ - last_send_ >= interval; }
    std::vector<uint8_t> move();
    std::string connect_line() const;

    client_core_options options_;
    client_channel channel_;
    client_frames frames_;
    phase state_ = phase::disconnected;
    std::chrono::milliseconds now_{0};
    std::chrono::milliseconds last_send_{0};
    std::optional<int32_t> challenge_;
    std::optional<int32_t> followed_frame_;  // set by follow()
    bool last_taken_ = false;
    bool begin_sent_ = false;
    bool userinfo_changed_ = false;
    std::map<int, std::string> configstrings_;
    server_data_message server_data_;
    int32_t last_frame_ = 0;
    std::string menu_;
    std::vector<std::string> commands_, lines_, connectionless_;
    int handshakes_ = 0;
    int joins_ = 0;
    int oversize_ = 0;
    int moves_ = 0;
};

}  // namespace varrow::test
