// One measurement phase of the load tool: a burst from the scripted game server through the
// process under test (the proxy or the plain forwarder) to every client socket, with the process's
// CPU time read around it, summed up into the numbers the report prints.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "load_game_server.hpp"
#include "support/q2_client.hpp"

namespace varrow::load {

struct phase_settings {
    std::string name;
    pid_t pid = -1;                // the process under test
    int destination_port = 0;      // where the server sends; 0: the client it is connected to
    bool moves = false;            // the clients send a move every 100 ms, naming what they took
    size_t spectator_release = 0;  // how many packets later a spectator's copy is released
    bool all_exact = false;        // every client's copy must equal the server's packet
    size_t packets = 0;            // measured packets
    size_t trailing = 0;           // packets behind them, to empty the delay ring
    size_t size = 0;
    int64_t interval_ns = 0;
    int receiver_threads = 4;
    // The last `stalled` clients stop acknowledging: their moves keep the acknowledge and last
    // frame they had when the burst began, and their latencies are left out of the figures.
    size_t stalled = 0;
};

// Latency percentiles in microseconds; none without samples.
struct percentiles {
    std::optional<double> p50;
    std::optional<double> p99;
};

struct phase_result {
    std::string name;
    size_t clients = 0;
    size_t packets_sent = 0;
    size_t send_errors = 0;
    double send_seconds = 0;  // from the first measured send to one interval past the last
    uint64_t expected = 0;    // measured packets times clients
    uint64_t delivered = 0;
    uint64_t sequence_gaps = 0;
    uint64_t out_of_order = 0;
    uint64_t duplicates = 0;
    uint64_t bad_stamps = 0;
    uint64_t exact = 0;
    uint64_t not_exact = 0;
    uint64_t stamped = 0;    // datagrams of the server's stream delivered in the CPU window
    uint64_t datagrams = 0;  // every datagram delivered in the CPU window
    uint64_t player_delivered = 0;
    uint64_t moves = 0;                // sent by the clients during the burst
    uint64_t moves_without_frame = 0;  // of them, naming -1 as the last frame
    double cpu_stat_s = 0;
    std::optional<double> cpu_clock_s;
    std::optional<long> rss_end_kb;
    bool kernel_times = true;
    percentiles player;
    percentiles spectators;
    percentiles spectators_added;
};

// Runs one phase; none with `error` set when it could not be run.
std::optional<phase_result> run_phase(load_game_server& server,
                                      const std::vector<test::q2_client*>& clients,
                                      const std::vector<int>& fds, const phase_settings& settings,
                                      std::string& error);

}  // namespace varrow::load
