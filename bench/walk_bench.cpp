// The walk over a busy server frame for the player's slot, beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"
#include "sample_packets.hpp"
#include "view/message_walk.hpp"

namespace {

// Measures what the message walk costs on one busy frame, with a plain copy of such a frame as the
// yardstick. Both benchmarks build their input from the same arguments and count the whole frame
// as processed, so their bytes per second can be compared directly. Set-up stays outside the timed
// loops.
constexpr int entities = 45;
constexpr size_t frame_size = 1200;

void BM_walk_busy_frame(benchmark::State& state) {
    varrow::recording_endpoint server, client;
    auto px = std::make_unique<varrow::Proxy>(server, client);
    px->settings.maxclients = 2;
    const auto frame = varrow::bench::busy_frame(100, entities, frame_size);
    varrow::read_cursor in(frame);
    varrow::memory_stream out;
    out.bytes.reserve(2048);
    for (auto _ : state) {
        // The cursor and the output are reused, so each pass rewinds to just behind the first 8
        // bytes; otherwise a pass would start where the last one stopped.
        in.position = 8;
        out.clear();
        varrow::walk_marks marks;
        varrow::track_server_messages(in, out, varrow::walk_redirect{}, nullptr, marks);
        benchmark::DoNotOptimize(out.bytes.data());
    }
    // The skipped 8 bytes are added back: a 1200-byte frame has to leave 1192 bytes in `out`. This
    // looks at the last pass only, outside the timing.
    if (out.bytes.size() + 8 != frame.size()) state.SkipWithError("the walk changed the frame");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    state.counters["packet_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_walk_busy_frame);

void BM_memcpy_busy_frame(benchmark::State& state) {
    const auto frame = varrow::bench::busy_frame(100, entities, frame_size);
    std::vector<uint8_t> out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy as
        // dead work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_memcpy_busy_frame);

}  // namespace
