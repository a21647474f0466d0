// One server datagram through the intake and relay, with 0, 1, 16 and 127 joined spectators.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/form.hpp"
#include "core/delay_ring.hpp"
#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"
#include "lobby/menu_layout.hpp"
#include "sample_packets.hpp"

namespace {

constexpr int entities = 45;
constexpr size_t frame_size = 1200;

struct relay_setup {
    varrow::recording_endpoint server{40000};
    varrow::recording_endpoint client{27911};
    std::unique_ptr<varrow::Proxy> px = std::make_unique<varrow::Proxy>(server, client);

    explicit relay_setup(int spectators) {
        varrow::Proxy& p = *px;
        p.settings.maxclients = 128;
        p.settings.delay = 10;
        varrow::menu_defaults(p);
        for (int s = 1; s <= 128; ++s) varrow::reset_slot(p, s);
        varrow::Tclient& player = p.slot(1);
        player.client_ip = "127.0.0.1";
        player.client_port = 30001;
        player.server_ip = "127.0.0.2";
        player.server_port = 27910;
        player.name = "player";
        varrow::ring_reset(p, 1);
        for (int j = 2; j < 2 + spectators; ++j) {
            varrow::Tclient& c = p.slot(j);
            c.client_ip = "127.0.0.1";
            c.client_port = 30000 + j;
            c.watch_slot = 1;
            c.joined = 1;
            c.wants_complete = true;
            c.name = "spectator";
        }
        client.keep = false;
        server.keep = false;
    }
};

void BM_relay_server_datagram(benchmark::State& state) {
    const int spectators = static_cast<int>(state.range(0));
    relay_setup setup(spectators);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 1; n <= 64; ++n)
        frames.push_back(varrow::bench::busy_frame(n, entities, frame_size));
    varrow::memory_stream datagram;
    const std::string server_ip = "127.0.0.2";
    size_t i = 0;
    // Fill the ring so every datagram also feeds the spectators.
    for (int n = 0; n < 20; ++n, ++i) {
        const auto& f = frames[i % frames.size()];
        datagram.assign(f.data(), f.size());
        varrow::serverDataReceived(*setup.px, datagram, server_ip, 27910);
    }
    const size_t before = setup.client.count;
    for (auto _ : state) {
        const auto& f = frames[i++ % frames.size()];
        datagram.assign(f.data(), f.size());
        varrow::serverDataReceived(*setup.px, datagram, server_ip, 27910);
    }
    const size_t delivered = setup.client.count - before;
    if (delivered != state.iterations() * static_cast<size_t>(1 + spectators))
        state.SkipWithError("not every client got its datagram");
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["ns_per_delivered"] = benchmark::Counter(
        static_cast<double>(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_relay_server_datagram)
    ->Arg(0)
    ->Arg(1)
    ->Arg(16)
    ->Arg(127)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
