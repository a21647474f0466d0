// The "now playing" page at /: plain HTML and CSS with every fact written in, readable without
// JavaScript; where JavaScript runs, a small inline script redraws the games from /status.json
// every 2 seconds.
#pragma once

#include <string>

#include "http/status_facts.hpp"

namespace varrow {

std::string status_page(const status_facts& facts);

// "45 s", "3 min 05 s", "2 h 07 min": how long a spectator has watched.
std::string watching_time(int64_t seconds);

}  // namespace varrow
