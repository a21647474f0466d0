// A full lobby join: the handshake, new, every configstrings batch, baselines and begin.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "client_side/client_datagram.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"
#include "lobby/menu_layout.hpp"

namespace {

varrow::memory_stream connectionless(const std::string& text) {
    varrow::memory_stream s;
    varrow::write_long(s, 0xFFFFFFFFu);
    varrow::write_string(s, text);
    return s;
}

varrow::memory_stream command(uint32_t sequence, const std::string& text) {
    varrow::memory_stream s;
    varrow::write_long(s, sequence | 0x80000000u);
    varrow::write_long(s, sequence);
    varrow::write_short(s, 4321);
    varrow::write_byte(s, 4);
    varrow::write_string(s, text);
    varrow::write_byte(s, 0);
    return s;
}

// The key and index of the "cmd configstrings <key> <n>" in the latest reply, or -1 at the end.
int next_index(const varrow::recording_endpoint& client) {
    const auto& b = client.sent.back().bytes;
    const std::string text(b.begin(), b.end());
    const size_t at = text.rfind("cmd configstrings ");
    if (at == std::string::npos) return -1;
    const size_t space = text.find(' ', at + 18);
    return std::stoi(text.substr(space + 1));
}

void BM_lobby_full_join(benchmark::State& state) {
    varrow::recording_endpoint server, client;
    auto px = std::make_unique<varrow::Proxy>(server, client);
    px->settings.maxclients = 4;
    varrow::menu_defaults(*px);
    // The join is measured, not the event log, and each join comes a second after the last, as
    // the limit on challenges from one address lets it.
    px->events.sink = nullptr;
    px->clock.set_ms(0);
    const std::string ip = "127.0.0.1";
    int batches = 0;
    for (auto _ : state) {
        for (int s = 1; s <= 4; ++s) varrow::reset_slot(*px, s);
        px->clock.advance_ms(1000);
        client.sent.clear();
        uint32_t seq = 1;
        auto send = [&](varrow::memory_stream d) {
            const int slot = ip.empty() ? 0 : (px->slot(1).client_ip.empty() ? 0 : 1);
            varrow::handle_client_datagram(*px, slot, d, ip, 27000);
        };
        send(connectionless("getchallenge\n"));
        send(connectionless("getchallenge\n"));
        send(connectionless("connect 34 4321 " + std::to_string(px->slot(1).challenge) +
                            " \"\\name\\bench\\fov\\90\"\n"));
        send(command(seq++, "new"));
        const std::string key = std::to_string(px->slot(1).server_data.level_key);
        int index = 0;
        batches = 0;
        while (index >= 0) {
            send(command(seq++, "configstrings " + key + " " + std::to_string(index)));
            index = next_index(client);
            ++batches;
        }
        send(command(seq++, "baselines " + key + " 0"));
        send(command(seq++, "begin " + key + "\n"));
    }
    state.counters["configstring_batches"] = batches;
}
BENCHMARK(BM_lobby_full_join)->Unit(benchmark::kMicrosecond);

}  // namespace
