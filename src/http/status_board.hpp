// `status_board`, the latest status answer of each game server whose game is watched, with when
// it was asked for and when it came.
#pragma once

#include <cstdint>
#include <vector>

#include "core/endpoint.hpp"
#include "http/server_status_answer.hpp"

namespace varrow {

struct status_board_entry {
    net_address server;
    int64_t asked_ms = 0;     // the latest request; 0: never asked
    int64_t answered_ms = 0;  // when `answer` came; 0: no answer yet
    server_status_answer answer;
};

struct status_board {
    std::vector<status_board_entry> entries;

    const status_board_entry* find(net_address server) const {
        for (const auto& e : entries)
            if (e.server == server) return &e;
        return nullptr;
    }
    status_board_entry* find(net_address server) {
        for (auto& e : entries)
            if (e.server == server) return &e;
        return nullptr;
    }
};

}  // namespace varrow
