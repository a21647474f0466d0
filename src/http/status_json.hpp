// /status.json: the facts of the "now playing" page as one JSON object (its schema is in the
// README).
#pragma once

#include <string>

#include "http/status_facts.hpp"

namespace varrow {

std::string status_json(const status_facts& facts);

}  // namespace varrow
