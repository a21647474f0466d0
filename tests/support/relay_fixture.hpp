// A scripted proxy session for the relay, walk and join tests: a player bound to its game server,
// lobby clients and spectators driven through the client endpoint, server packets fed through
// the server endpoint, and builders for the datagrams they exchange.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/address.hpp"
#include "support/bytes.hpp"
#include "support/client_acknowledge.hpp"
#include "support/hex.hpp"
#include "support/test_proxy.hpp"

namespace varrow::test {

// An 8-byte header toward a client: sequence, then acknowledge.
bytes client_header(uint32_t seq, uint32_t ack);
// A sequenced server packet: its header, then the messages given in hex.
bytes server_packet(uint32_t seq, uint32_t ack, std::string_view hex_messages);
bytes server_packet(uint32_t seq, uint32_t ack, const bytes& messages);
// A client's string command: 04, the text and one NUL.
bytes string_command(std::string_view text);
// Server messages the proxy queues itself: 0b and the text, 0a, the level and the text; the
// caller writes the NUL.
bytes stufftext_message(std::string_view text);
bytes print_message(uint8_t level, std::string_view text);

// One game client as the proxy sees it: its address, its qport and userinfo, the sequence word of
// the last packet it sent, and what it acknowledges: the latest sequenced packet it got from the
// proxy and the parity of the reliable blocks among them, as a game client counts them.
struct client_peer {
    std::string ip;
    int port = 0;
    uint16_t qport = 0;
    std::string userinfo;
    uint32_t seq = 0;
    acknowledge_count received{};
    size_t seen = 0;  // datagrams to this peer taken into `received`

    net_address address() const { return addr(ip, port); }
};

struct relay_session {
    test_proxy t;
    Proxy& px = t.px;

    static constexpr int player = 1;
    client_peer player_client{"10.0.0.1", 56062, 48578, "\\fov\\90\\name\\Alice"};
    std::string server_ip = "10.0.0.9";
    int server_port = 27910;
    net_address server() const { return addr(server_ip, server_port); }

    // A proxy as start-up leaves it, with `delay` and `maxclients` set.
    explicit relay_session(int delay = 3, int maxclients = 8);

    // Slot 1 becomes the player: the client's address as its lobby handshake left it, then bound
    // to the game server by connect_slot; what that queued for the client counts as delivered.
    void bind_player();
    // The player's client runs its handshake with the game server through the proxy (getchallenge
    // and connect, both relayed), which stores its qport, userinfo and name.
    void player_handshake();
    // Both: the player as its client's reconnect to the game server leaves it.
    void connect_player();

    void from_server(const bytes& datagram);
    // Empty sequenced packets from the server until the player's delay ring is full.
    void fill_ring();

    void from_client(const client_peer& peer, const bytes& datagram);
    // A sequenced packet of the peer: the next sequence word, the acknowledge word of what it has
    // received so far, its qport, then the messages.
    void send(client_peer& peer, const bytes& messages);
    // Takes the datagrams sent to the peer since the last look into its acknowledge state.
    void take_received(client_peer& peer) const;

    // The handshake with the proxy itself: a "getchallenge" that claims a slot, a second one that
    // is answered, and a "connect" with the issued challenge. Returns the peer's slot.
    int connect_lobby(client_peer& peer);
    // A lobby client picks Spectate and comes back through its reconnect handshake: the slot is
    // ready for the join commands. Returns the slot.
    int ready_spectator(client_peer& peer);
    // The join commands as a real client runs them: "new", then whatever the stuffed commands of
    // the answers ask for, up to "begin".
    void run_join(client_peer& peer);
    int join_spectator(client_peer& peer);
    // A slot made a joined spectator of the player by its fields alone, as the Spectate action
    // and "begin" leave them.
    int watch_by_fields(const client_peer& peer, int slot);

    std::vector<bytes> sent_to(const client_peer& peer) const;
    // The last datagram sent to the peer; empty when there is none.
    bytes last_sent_to(const client_peer& peer) const;
};

}  // namespace varrow::test
