// Challenges computed from the address, the time step and the proxy's challenge key.
#include "client_side/challenge.hpp"

#include <array>

#include "core/keyed_hash.hpp"

namespace varrow {

namespace {

int32_t challenge_at(const Proxy& px, net_address client, int64_t step) {
    // Four bytes of address, two of port and eight of step, each lowest byte first, so the hash
    // input does not depend on the machine's byte order.
    std::array<uint8_t, 14> input{};
    for (int i = 0; i < 4; ++i)
        input[static_cast<size_t>(i)] = static_cast<uint8_t>(client.ip >> (8 * i));
    input[4] = static_cast<uint8_t>(client.port);
    input[5] = static_cast<uint8_t>(client.port >> 8);
    const auto s = static_cast<uint64_t>(step);
    for (int i = 0; i < 8; ++i)
        input[static_cast<size_t>(6 + i)] = static_cast<uint8_t>(s >> (8 * i));
    constexpr uint64_t largest = 0x7FFFFFFF;
    // The remainder is at most 0x7FFFFFFE, so the result lies between 1 and 0x7FFFFFFF: never 0
    // and never negative.
    return static_cast<int32_t>(1 + keyed_hash(px.challenge_key, input) % largest);
}

int64_t current_step(const Proxy& px) {
    const int64_t now = px.clock.now_ms();
    // Rounds down for negative times too: -1 gives step -1, where plain division would give 0 and
    // make step 0 almost twice as long.
    return now >= 0 ? now / challenge_step_ms : (now + 1) / challenge_step_ms - 1;
}

}  // namespace

int32_t challenge_for(const Proxy& px, net_address client) {
    return challenge_at(px, client, current_step(px));
}

// Nothing is stored per client; the challenge is computed again. Accepting the previous step as
// well lets one issued just before a step ends still match, so each holds for between one and two
// steps.
bool challenge_matches(const Proxy& px, net_address client, int32_t offered) {
    const int64_t step = current_step(px);
    return offered == challenge_at(px, client, step) ||
           offered == challenge_at(px, client, step - 1);
}

}  // namespace varrow
