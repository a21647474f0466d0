// Stock-like game clients, the proxy and the scripted game server in one process, with no socket:
// every datagram goes in through the proxy's real entry points and comes out of its recording
// endpoints, over links that lose datagrams at a rate drawn from a seed. Time is simulated in
// steps of 50 ms; the game server runs a frame every second step.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/address.hpp"
#include "support/client_core.hpp"
#include "support/game_core.hpp"
#include "support/test_proxy.hpp"

namespace varrow::test {

struct inproc_settings {
    int delay = 20;
    // Above 0: the ring counts seconds, and the proxy's clock moves on 50 ms with every step.
    int delay_seconds = 0;
    int maxclients = 8;
    std::string admin_password = "inproc-admin";
    game_options game;
};

class inproc_net {
  public:
    // One game client on its own address, with a lossy link each way.
    struct peer {
        peer(std::string ip, int port, client_core_options options, uint64_t seed, double loss)
            : ip(std::move(ip)),
              port(port),
              core(std::move(options)),
              up(seed, loss),
              down(seed ^ 0x9e3779b97f4a7c15ull, loss) {}
        std::string ip;
        int port;
        net_address address() const { return addr(ip, port); }
        client_core core;
        lossy_link up;    // client to proxy
        lossy_link down;  // proxy to client
        // Every datagram that reached the client, in order.
        std::vector<std::vector<uint8_t>> received;
        // Every frame the client rebuilt, across levels, by number.
        std::map<int32_t, client_frame> all_frames;
        // Drops a datagram toward the client when it says so, on top of the link's losses.
        std::function<bool(const std::vector<uint8_t>&)> drop;
        // A client that has gone without a word: nothing of it reaches the proxy any more.
        bool silent = false;
        // Its datagrams reach the proxy this many steps of 50 ms after it sent them, in order.
        int up_latency_steps = 0;
        std::vector<std::pair<int, std::vector<uint8_t>>> in_flight;  // due step, datagram
    };

    explicit inproc_net(inproc_settings settings = {});

    test_proxy t;
    Proxy& px = t.px;
    game_core server;
    const std::string server_ip = "10.9.9.9";
    const int server_port = 27910;
    const net_address server_address = addr(server_ip, server_port);
    int steps = 0;
    // The clock moves 50 ms a step in seconds mode; a test sets this to have it move with a delay
    // in datagrams too (a ring that plays out keeps the pace its datagrams came at).
    bool clock_runs = false;

    // A client that starts its handshake now; the links lose `loss` of the datagrams each way.
    peer& add_client(client_core_options options, uint64_t seed = 1, double loss = 0.0);
    // 50 ms: every client's tick, and the server's frame on every second step.
    void step();
    // Steps until `done` holds, at most `max_steps`; whether it held.
    bool run_until(const std::function<bool()>& done, int max_steps);
    void run(int n);
    // A console line typed at a client.
    void type(peer& p, std::string_view line);
    // A datagram from `p`'s address that its client never sent, as a forger sends it.
    void forge(const peer& p, std::vector<uint8_t> datagram);
    // The game server restarts: its Reconnect messages go out to the player through the proxy.
    void restart_server();
    // The client starts a fresh handshake while connected, as after a restart whose Reconnect
    // message it never got: the server drops its old connection and admits it again.
    void handshake_again(peer& p);
    // One run of the proxy's idle check, and what it sends.
    void idle_check();
    // The proxy's slot of a client, 0 when it has none.
    int slot_of(const peer& p) const;
    // The player's slot, 0 when nobody plays.
    int player_slot() const;
    // Whether the delay ring of the player in `slot` holds the whole delay.
    bool ring_full(int slot) const;

    // A client with the admin password that goes from the lobby menu to the game server (Admin
    // Game, the first server) and into the game there; null when it did not get there in time.
    peer* bring_admin_in(uint64_t seed = 1, double loss = 0.0);
    // A lobby client that chooses Spectate once the player's ring is full, reconnects and joins;
    // null when it did not get there in time.
    peer* add_spectator(const std::string& name, int fov, uint64_t seed = 1, double loss = 0.0);
    // Waits until the client shows the lobby's menu.
    bool reach_lobby(peer& p, int max_steps = 400);
    // Whether the client is in the game on the map file `map` (config string 33).
    static bool in_game_on(const peer& p, std::string_view map);
    // The number of the client's latest frame when it is whole, else 0.
    static int32_t latest_whole(const peer& p);

  private:
    void to_proxy(peer& p, std::vector<std::vector<uint8_t>> datagrams);
    void to_server(std::vector<std::vector<uint8_t>> datagrams);
    // Hands the proxy what of `p`'s datagrams in flight is due by now.
    void deliver_due(peer& p);
    // Delivers what the proxy sent since the last look, and what that brings back, until quiet.
    void settle();

    std::vector<std::unique_ptr<peer>> clients_;
    size_t client_seen_ = 0;
    size_t server_seen_ = 0;
};

}  // namespace varrow::test
