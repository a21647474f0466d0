// The stock-like client model (client_core.hpp) over UDP for end-to-end tests: its socket, the wall
// clock that drives it, seeded loss each way, every packet it receives as read, and waits for the
// steps of the handshake and the join the test takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"
#include "support/client_channel.hpp"
#include "support/client_core.hpp"
#include "support/client_frames.hpp"
#include "support/server_message_reader.hpp"
#include "support/udp_peer.hpp"

namespace varrow::test {

using namespace std::chrono_literals;

struct received_packet {
    std::vector<uint8_t> bytes;
    bool connectionless = false;
    std::string text;       // connectionless: everything behind the four 0xFF bytes
    uint32_t sequence = 0;  // sequenced: the two header words as they came
    uint32_t ack = 0;
    // Sequenced but not taken: out of order, not connected, or of 1 400 bytes or more.
    bool dropped = false;
    std::vector<server_message> messages;
    // When the kernel took it in (CLOCK_REALTIME, ns); -1 when it gave no time.
    int64_t kernel_ns = -1;
};

// The model's settings as a test client uses them, and its link.
struct client_options : client_core_options {
    client_options() {
        qport = 0;  // 0: one is drawn
        // A real client waits 3 s before it asks again; tests do not need to.
        resend_interval = 250ms;
        keepalive_interval = 100ms;
        // The test takes each step of the handshake and the join, and decides what to do when
        // the server says reconnect or disconnect, after it has checked that it came.
        drives_itself = false;
        moves = move_content::playing;
    }
    // Datagrams lost on the way, in each direction at this rate, drawn from the seed (the way
    // back from a seed of its own), the same on every run.
    double loss = 0.0;
    uint64_t loss_seed = 1;
};

class q2_client {
  public:
    using state = client_core::phase;

    explicit q2_client(int server_port, client_options options = {});
    ~q2_client();
    q2_client(const q2_client&) = delete;
    q2_client& operator=(const q2_client&) = delete;

    int port() const { return socket_.port(); }
    const std::string& name() const { return core_.options().name; }
    uint16_t qport() const { return core_.options().qport; }
    state current_state() const { return core_.state(); }
    std::string userinfo() const { return core_.userinfo(); }

    // The four 0xFF bytes and the text, as sent, past the model.
    void send_connectionless(std::string_view text);
    // "getchallenge" until a challenge comes, at most `attempts` times; the challenge.
    std::optional<int32_t> get_challenge(int attempts = 8);
    // The connect line until "client_connect" comes, at most `attempts` times.
    bool connect(int32_t challenge, int attempts = 8);
    bool handshake();
    // "new", then the stuffed "cmd configstrings", "cmd baselines" and "precache" as they come,
    // until "begin" has gone out.
    bool join(std::chrono::milliseconds timeout = 5s);
    // What a real client does when it is told to reconnect: on the same connection it asks for the
    // game again while it is still joining (as after "changing"); from inside the game it leaves
    // with "disconnect" and starts over with the handshake.
    bool reconnect(std::chrono::milliseconds timeout = 5s);

    // A reliable string command; the NUL is added.
    void send_command(std::string_view command);
    void send_userinfo();
    void send_move();
    // "disconnect" three times, each at the very end of its packet with no NUL.
    void quit();
    // One datagram of the channel with `messages` as its unreliable part (a reliable block goes
    // too when one is due), as a client that packs many commands into one packet sends it.
    void send_unreliable(std::span<const uint8_t> messages);

    // For a client whose datagrams are read elsewhere while it plays (the load tool's receive
    // threads); see client_core::follow.
    void follow(uint32_t sequence, uint32_t reliable_parity, uint32_t acknowledge,
                int32_t move_frame) {
        core_.follow(sequence, reliable_parity, acknowledge, move_frame);
    }

    // One datagram, parsed, taken into the model and recorded; nothing when it was lost on the
    // way.
    std::optional<received_packet> receive(std::chrono::milliseconds timeout);
    // Keeps the connection going (moves in the game, keep-alives while joining, resends of the
    // handshake) and receives until `done` holds or the time is up; whether it held.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s);
    // One turn without waiting, for a caller that keeps many clients going in one thread: what is
    // due, then the datagrams already waiting, at most `most`; how many were read.
    int pump_ready(int most = 64);
    // Pumps until a message received from now on satisfies `match`; that message.
    std::optional<server_message> wait_for(const std::function<bool(const server_message&)>& match,
                                           std::chrono::milliseconds timeout = 3s);
    std::optional<server_message> wait_for_print(std::string_view part,
                                                 std::chrono::milliseconds timeout = 3s);
    std::optional<server_message> wait_for_stufftext(std::string_view part,
                                                     std::chrono::milliseconds timeout = 3s);
    // The next Config String 5 (the lobby menu).
    std::optional<std::string> wait_for_menu(std::chrono::milliseconds timeout = 3s);

    const std::vector<received_packet>& received() const { return received_; }
    // Lets go of every datagram received so far, for a client that runs long once its join is
    // over (its frames stay).
    void forget_received() {
        received_.clear();
        join_start_ = 0;
    }
    // Everything the client sent, lost on the way or not.
    const std::vector<std::vector<uint8_t>>& sent() const { return sent_; }
    int lost_sent() const { return up_.lost(); }
    int lost_received() const { return down_.lost(); }
    // Every config string the current join and game have set, by index.
    const std::map<int, std::string>& configstrings() const { return core_.configstrings(); }
    const server_data_message& server_data() const { return core_.server_data(); }
    // Index into received() where the latest join began (the packet after "new" went out).
    size_t join_start() const { return join_start_; }
    // The number of the latest Frame received, 0 before the first.
    int32_t last_frame() const { return core_.last_frame(); }
    // The stock client's view of the connection: its channel and its frames.
    const client_channel& channel() const { return core_.channel(); }
    const client_frames& frames() const { return core_.frames(); }
    void forget_frames_before(int32_t number) { core_.forget_frames_before(number); }

  private:
    // The model with its clock brought to now.
    client_core& core();
    void send(const client_core::datagrams& datagrams);
    void send_raw(const std::vector<uint8_t>& datagram);
    // Pumps until the handshake under way has its challenge, for `attempts` resends at most.
    std::optional<int32_t> wait_for_challenge(int attempts);
    // Pumps until a message of `type` whose text holds `part` comes.
    std::optional<server_message> wait_for_text(uint8_t type, std::string_view part,
                                                std::chrono::milliseconds timeout);

    int server_port_;
    udp_peer socket_;
    client_core core_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    lossy_link up_;
    lossy_link down_;
    size_t join_start_ = 0;
    std::vector<received_packet> received_;
    std::vector<std::vector<uint8_t>> sent_;
};

}  // namespace varrow::test
