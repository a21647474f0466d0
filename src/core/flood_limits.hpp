// The limits on what the proxy answers to connectionless requests and on password tries, with
// their figures. Forged requests turn a reply into traffic aimed at someone else, and a password
// can be guessed only as fast as it is checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/rate_limit.hpp"

namespace varrow {

// "status", "info" and "ping" from addresses without a slot: ten at once from one IP address,
// then one a second; twenty at once from all addresses together, then ten a second. A status
// reply of a full table is over a hundred times its request.
inline constexpr rate query_rate_per_address{10, 1000};
inline constexpr rate query_rate_overall{20, 100};
// "getchallenge" answered by the proxy itself (a challenge), and "Server is full" to a connect
// with a valid challenge: forty at
// once from one IP address, then twenty a second; a hundred and twenty at once overall, then
// fifty a second. A house of clients behind one address still gets in at once.
inline constexpr rate challenge_rate_per_address{40, 50};
inline constexpr rate challenge_rate_overall{120, 20};
// Wrong admin or rcon passwords: three from one exact address (IP address and port), then three a
// second, counted apart for rcon and for the admin menu; further tries are refused without a
// check. Wrong rcon passwords from all addresses together: ten, then ten a second, so that forged
// rcon floods get few replies; an address that has given the right rcon password is held to its
// own allowance only.
inline constexpr rate wrong_password_rate_per_address{3, 333};
inline constexpr rate wrong_rcon_rate_overall{10, 100};
inline constexpr size_t remembered_rcon_addresses = 8;

struct flood_limits {
    request_limit queries{query_rate_per_address, query_rate_overall};
    request_limit challenges{challenge_rate_per_address, challenge_rate_overall};
    exact_address_limit wrong_rcon_passwords{wrong_password_rate_per_address};
    exact_address_limit wrong_admin_passwords{wrong_password_rate_per_address};
    token_bucket wrong_rcon{wrong_rcon_rate_overall};
    // The latest addresses that gave the right rcon password, the oldest replaced first.
    std::array<net_address, remembered_rcon_addresses> rcon_proven{};
    size_t rcon_proven_next = 0;
};

}  // namespace varrow
