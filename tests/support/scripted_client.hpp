// A scripted protocol-34 game client for protocol tests: it builds the datagrams a real client
// sends, hands them to the proxy's client entry point, and splits what the proxy sent back into
// its messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy.hpp"
#include "support/address.hpp"
#include "support/bytes.hpp"
#include "support/client_acknowledge.hpp"
#include "support/server_message_reader.hpp"
#include "support/test_proxy.hpp"

namespace varrow::test {

// Prepares a fresh proxy the way start-up does: the built-in menu and every slot in use reset.
void start_proxy(Proxy& px, int maxclients, std::string admin_password = "");

// The messages of a sequenced client packet, behind its 10-byte header.
struct client_packet {
    std::vector<uint8_t> bytes;
    bool reliable = false;  // a string command or a userinfo rides in it

    // Message 4 and the text with its NUL, as a real client sends "new" or `say "hi"`.
    client_packet& command(std::string_view text);
    // Message 4 and the text with no NUL after it: a "disconnect" at the very end of a packet.
    client_packet& command_at_end(std::string_view text);
    // Message 3 and the userinfo text with its NUL.
    client_packet& userinfo(std::string_view info);
    // Message 2: a move of three idle commands (no optional fields, 16 ms each).
    client_packet& move(int32_t last_frame = -1);
    client_packet& raw(const std::vector<uint8_t>& b);
};

// A sequenced datagram toward a client: the header words and the messages behind them.
struct client_reply {
    int32_t sequence = 0;
    int32_t ack = 0;
    std::vector<server_message> messages;
    size_t size = 0;  // of the whole datagram
};

// Splits server messages of the kinds the lobby sends (Print, StuffText, Server Data, Config
// String, Spawn Baseline, Frame, PlayerInfo, Packet Entities) from `bytes`, starting at `from`.
// A message of any other kind, or one cut short, is taken whole to the end and flagged by
// type 0xFF so that a test sees it.
std::vector<server_message> split_messages(const std::vector<uint8_t>& bytes, size_t from = 0);
client_reply split_reply(const std::vector<uint8_t>& datagram);

// A real client's userinfo, with the password key only when one is given.
std::string userinfo_of(std::string_view name, std::string_view password = "");

class scripted_client {
  public:
    scripted_client(test_proxy& t, std::string ip, int port, uint16_t qport = 4321);

    const std::string& ip() const { return ip_; }
    int port() const { return port_; }
    net_address address() const { return address_; }
    // The client's slot as the proxy's slot search finds it, 0 when it has none.
    int slot() const;
    client_slot& state();

    // Hands one datagram to the proxy as coming from this client.
    void send_raw(const std::vector<uint8_t>& datagram);
    void send_text(std::string_view text) { send_raw(connectionless(text)); }
    // A sequenced packet: the next sequence number (top bit set when it carries reliable data),
    // the acknowledge word of what it received (the latest sequence number, and in the top bit
    // the parity of the reliable packets among them, as a game client counts them), this
    // client's qport.
    void send(const client_packet& p);
    int32_t last_sequence() const { return last_sequence_; }
    // The parity of the reliable packets this client has sent so far, as the proxy must count it.
    uint32_t sent_parity() const { return sent_parity_; }

    // Every datagram the proxy sent to this client's address since the last call.
    std::vector<std::vector<uint8_t>> take();
    // The only datagram sent since the last call; fails the test when there is not exactly one.
    std::vector<uint8_t> take_one();
    // Sends a packet and returns its single sequenced answer.
    client_reply exchange(const client_packet& p);
    client_reply command(std::string_view text) { return exchange(client_packet().command(text)); }

    // getchallenge, then connect with its challenge (which takes a slot when the client has
    // none); returns the text of the one answer to the connect, empty when there is none.
    std::string try_connect(std::string_view userinfo);
    // The same, ending connected.
    void handshake(std::string_view userinfo);
    // new, configstrings until the baselines, baselines: everything up to "begin".
    void precache();
    // The whole road into the lobby: handshake, precache and begin; returns the answer to begin.
    client_reply enter_lobby(std::string_view userinfo);

    // The level key the proxy gave this client at its latest "new".
    std::string level_key;

  private:
    test_proxy& t_;
    std::string ip_;
    int port_;
    net_address address_;
    uint16_t qport_;
    int32_t next_sequence_ = 1;
    int32_t last_sequence_ = 0;
    uint32_t sent_parity_ = 0;
    size_t seen_ = 0;
    // What it acknowledges: the datagrams to it looked at so far, the latest sequence number
    // among them and the parity of the reliable ones.
    size_t acked_ = 0;
    acknowledge_count received_;
};

}  // namespace varrow::test
