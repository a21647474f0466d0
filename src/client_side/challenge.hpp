// The challenges of the proxy's own handshake, kept nowhere: a challenge is a keyed hash of the
// client's address and a step of time, so that asking for one takes no slot and only a client
// that receives at its address can answer with it on "connect".
#pragma once

#include <cstdint>

#include "core/proxy.hpp"

namespace varrow {

// A challenge holds for the step it was given in and the next one: 10 to 20 s, time for a game
// client that repeats each handshake request every 3 s.
inline constexpr int64_t challenge_step_ms = 10000;

// The challenge for `client` now: from 1 to 2^31 - 1.
int32_t challenge_for(const Proxy& px, net_address client);

// True when `offered` is a challenge `client` was given in this step or the one before.
bool challenge_matches(const Proxy& px, net_address client, int32_t offered);

}  // namespace varrow
