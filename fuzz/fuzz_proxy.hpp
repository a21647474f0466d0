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
inline const std::string client_ip = "127.0.0.1";
inline const std::string server_ip = "127.0.0.2";
inline constexpr int server_port = 27910;
inline int client_port(int slot) {
    return 30000 + slot;
}

struct fuzz_proxy {
    recording_endpoint server{40000};
    recording_endpoint client{27911};
    std::unique_ptr<Proxy> owned = std::make_unique<Proxy>(server, client);
    Proxy& px = *owned;
    // `follow`: spectators follow the player's map changes.
    explicit fuzz_proxy(bool follow = false);
};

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
