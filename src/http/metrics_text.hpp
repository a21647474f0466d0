// /metrics: the proxy's counters and gauges in the Prometheus text exposition format.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/proxy.hpp"
#include "http/watched_games.hpp"

namespace varrow {

// The answers the HTTP side has given, by status code.
struct http_counters {
    std::map<int, uint64_t> responses;
};

std::string metrics_text(const Proxy& px, const std::vector<watched_game>& games,
                         const http_counters& http);

}  // namespace varrow
