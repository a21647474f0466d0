// A proxy context with a lobby client, a player with a full delay ring and two joined spectators,
// shared by the datagram fuzzers.
#pragma once

#include <memory>
#include <string>

#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"

namespace varrow::fuzz {

inline constexpr int lobby_slot = 1;
inline constexpr int player_slot = 2;
inline constexpr int first_spectator = 3;
inline constexpr int spectators = 2;
// Every client is on 127.0.0.1, each slot's on a port of its own; the server is 127.0.0.2:27910.
inline constexpr uint32_t client_host = 0x7F000001u;
inline constexpr net_address server_address{0x7F000002u, 27910};
inline net_address client_address(int slot) {
    return {client_host, static_cast<uint16_t>(30000 + slot)};
}

struct fuzz_proxy {
    recording_endpoint server{40000};
    recording_endpoint client{27911};
    std::unique_ptr<Proxy> owned = std::make_unique<Proxy>(server, client);
    Proxy& px = *owned;
    // `follow`: spectators follow the player's map changes.
    explicit fuzz_proxy(bool follow = false);
};

// A client at `from` takes the free slot and watches slot `watched` in its game, through the
// transitions of the Spectate action, its reconnect and its "begin".
void claim_and_watch(client_slot& c, net_address from, int watched);

// Checks the invariants that hold after every event; aborts (a fuzzer finding) when one breaks.
void check_invariants(const fuzz_proxy& f);

// The context the inputs of one fuzzing run share. It is made afresh every few thousand inputs,
// which keeps each input quick while letting state build up across inputs, as on a real network.
fuzz_proxy& shared_fuzz_proxy();

// Hands one datagram to a handler, as the event loop does (a send error ends only the event),
// then checks the invariants and forgets what was sent.
template <class Handler>
void deliver(fuzz_proxy& f, Handler&& handler) {
    try {
        handler();
    } catch (const proxy_error&) {
    }
    check_invariants(f);
    f.client.sent.clear();
    f.server.sent.clear();
}

}  // namespace varrow::fuzz
