// A full lobby join: the handshake, new, every configstrings batch, baselines and begin.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "client_side/challenge.hpp"
#include "client_side/client_datagram.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"
#include "core/slot_reset.hpp"
#include "lobby/menu_layout.hpp"
#include "support/address.hpp"
#include "support/client_channel.hpp"

namespace {

varrow::memory_stream connectionless(const std::string& text) {
    varrow::memory_stream s;
    varrow::write_long(s, 0xFFFFFFFFu);
    varrow::write_string(s, text);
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

// Whether the latest reply holds `text`.
bool reply_holds(const varrow::recording_endpoint& client, const std::string& text) {
    const auto& b = client.sent.back().bytes;
    return std::string(b.begin(), b.end()).find(text) != std::string::npos;
}

// More batches than any join has: a join that does not end is a fault, not a measurement.
constexpr int most_batches = 100;

void BM_lobby_full_join(benchmark::State& state) {
    varrow::recording_endpoint server, client;
    auto px = std::make_unique<varrow::Proxy>(server, client);
    px->settings.maxclients = 4;
    varrow::menu_defaults(*px);
    // The join is measured, not the event log, and each join comes a second after the last, as
    // the limit on challenges from one address lets it.
    px->events.sink = nullptr;
    px->clock.set_ms(0);
    const varrow::net_address from = varrow::test::addr("127.0.0.1", 27000);
    constexpr uint16_t qport = 4321;
    // The client's side of the connection as a stock client keeps it: its sequence words, its
    // reliable commands and the acknowledgement of the proxy's reliable blocks.
    varrow::test::client_channel channel(qport);
    int batches = 0;
    for (auto _ : state) {
        for (int s = 1; s <= 4; ++s) varrow::reset_slot(*px, s);
        px->clock.advance_ms(1000);
        client.sent.clear();
        channel.setup();
        auto send = [&](varrow::memory_stream d) {
            const int slot = varrow::is_free(px->slot(1)) ? 0 : 1;
            varrow::handle_client_datagram(*px, slot, d, from);
        };
        // A reliable command, then every reply the proxy sent for it taken into the channel.
        auto command = [&](const std::string& text) {
            const size_t before = client.sent.size();
            channel.queue_command(text);
            send(varrow::memory_stream(channel.transmit()));
            for (size_t i = before; i < client.sent.size(); ++i)
                channel.process(client.sent[i].bytes);
        };
        send(connectionless("getchallenge\n"));
        send(connectionless("connect 34 " + std::to_string(qport) + " " +
                            std::to_string(varrow::challenge_for(*px, from)) +
                            " \"\\name\\bench\\fov\\90\"\n"));
        command("new");
        const std::string key = std::to_string(px->slot(1).server_data.level_key);
        int index = 0;
        batches = 0;
        while (index >= 0) {
            if (++batches > most_batches) {
                state.SkipWithError("the config strings never came to an end");
                return;
            }
            command("configstrings " + key + " " + std::to_string(index));
            index = next_index(client);
        }
        command("baselines " + key + " 0");
        if (!reply_holds(client, "precache " + key)) {
            state.SkipWithError("no precache after the baselines");
            return;
        }
        const size_t before_begin = client.sent.size();
        command("begin " + key + "\n");
        if (client.sent.size() == before_begin || !reply_holds(client, "Spectate")) {
            state.SkipWithError("no lobby frame and menu after begin");
            return;
        }
    }
    state.counters["configstring_batches"] = batches;
}
BENCHMARK(BM_lobby_full_join)->Unit(benchmark::kMicrosecond);

}  // namespace
