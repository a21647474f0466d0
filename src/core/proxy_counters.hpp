// `proxy_counters`, the running totals of what the proxy has handled since it started, kept as
// plain integers for the metrics page: datagrams and bytes that arrived on each side, reliable
// blocks sent again, and requests the flood limits turned away.
#pragma once

#include <cstdint>

namespace varrow {

struct traffic_count {
    uint64_t datagrams = 0;
    uint64_t bytes = 0;

    void add(uint64_t size) {
        ++datagrams;
        bytes += size;
    }
};

struct proxy_counters {
    traffic_count from_clients;  // every datagram the client endpoint took
    traffic_count from_servers;  // every datagram the server endpoint took
    // Reliable blocks of the proxy's own connections (lobby and spectators) sent again because
    // the client did not get them.
    uint64_t reliable_resends = 0;
    // Requests past a flood limit: status, info and ping queries; getchallenges; password checks
    // (admin menu and rcon) refused without a look at the password.
    uint64_t refused_queries = 0;
    uint64_t refused_challenges = 0;
    uint64_t refused_password_checks = 0;
};

}  // namespace varrow
