// One server datagram through the intake and relay, with 0, 1, 16 and 127 joined spectators (their
// moves naming the last frame, the one before it, or four different frames), with
// 16 and 127 of them following map changes, and the cost of each added spectator beside one walk
// into the delayed view, in the same run; and the relay with the demo recorder writing each
// released datagram to a file, or not.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/process_events.hpp"
#include "codec/message_types.hpp"
#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "core/delay_ring.hpp"
#include "core/demo_file.hpp"
#include "core/game_view.hpp"
#include "core/proxy.hpp"
#include "core/recording_endpoint.hpp"
#include "core/slot_reset.hpp"
#include "lobby/menu_layout.hpp"
#include "sample_packets.hpp"
#include "support/address.hpp"
#include "support/slot_setups.hpp"
#include "view/message_walk.hpp"

namespace {

constexpr int entities = 45;
constexpr size_t frame_size = 1200;
// The player's game server, as its datagrams come in.
const varrow::net_address server_address = varrow::test::addr("127.0.0.2", 27910);

struct relay_setup {
    varrow::recording_endpoint server{40000};
    varrow::recording_endpoint client{27911};
    std::unique_ptr<varrow::Proxy> px = std::make_unique<varrow::Proxy>(server, client);

    explicit relay_setup(int spectators, bool follow = false) {
        varrow::Proxy& p = *px;
        p.settings.maxclients = 128;
        p.settings.follow_map_changes = follow;
        p.settings.delay = 10;
        varrow::menu_defaults(p);
        for (int s = 1; s <= 128; ++s) varrow::reset_slot(p, s);
        varrow::client_slot& player = p.slot(1);
        varrow::test::claim_slot(player, varrow::test::addr("127.0.0.1", 30001));
        varrow::test::play_from_start(player, server_address);
        player.name = "player";
        varrow::ring_reset(p, 1);
        for (int j = 2; j < 2 + spectators; ++j) {
            varrow::client_slot& c = p.slot(j);
            varrow::test::claim_and_watch(c, varrow::test::addr("127.0.0.1", 30000 + j), 1);
            c.name = "spectator";
        }
        client.keep = false;
        server.keep = false;
    }
};

// 64 busy frames, each a delta from the one before; the first one of the cycle has none.
std::vector<std::vector<uint8_t>> busy_frames() {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 1; n <= 64; ++n)
        frames.push_back(varrow::bench::busy_frame(n, entities, frame_size));
    return frames;
}

// Feeds the frames in turn, from the `next`th, to the setup's player slot as from its server.
struct relay_feed {
    relay_setup& setup;
    const std::vector<std::vector<uint8_t>>& frames;
    size_t next = 0;
    varrow::memory_stream datagram;

    relay_feed(relay_setup& s, const std::vector<std::vector<uint8_t>>& f) : setup(s), frames(f) {}

    void one() {
        const auto& f = frames[next++ % frames.size()];
        datagram.assign(f.data(), f.size());
        varrow::receive_server_datagram(*setup.px, datagram, server_address);
        acknowledge();
    }
    // How many frames behind the latest each spectator's moves are: 0 over a link that loses
    // nothing and answers before the next frame; with `spread`, spectator j is j % 4 behind.
    int behind = 0;
    bool spread = false;

    // Each spectator's next move names the frame it was sent `behind` frames ago.
    void acknowledge() {
        varrow::Proxy& p = *setup.px;
        const varrow::game_view* v = p.slot(1).view.get();
        if (!v || v->latest < 0) return;
        for (int j = 2; j <= p.slots_in_use(); ++j) {
            if (p.slot(j).watch_slot != 1) continue;
            const int lag = spread ? j % 4 : behind;
            const size_t at = static_cast<size_t>(v->latest + varrow::view_frame_backup - lag) %
                              varrow::view_frame_backup;
            p.slot(j).client_move.last_frame = v->frames[at].number;
        }
    }
    // Fills the ring so every datagram also feeds the view and the spectators.
    void fill() {
        for (int n = 0; n < 20; ++n) one();
    }
};

void relay_datagrams(benchmark::State& state, bool follow, int behind = 0, bool spread = false) {
    const int spectators = static_cast<int>(state.range(0));
    relay_setup setup(spectators, follow);
    const auto frames = busy_frames();
    relay_feed feed{setup, frames};
    feed.behind = behind;
    feed.spread = spread;
    feed.fill();
    const size_t before = setup.client.count;
    for (auto _ : state) feed.one();
    const size_t delivered = setup.client.count - before;
    if (delivered != state.iterations() * static_cast<size_t>(1 + spectators))
        state.SkipWithError("not every client got its datagram");
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["ns_per_delivered"] = benchmark::Counter(
        static_cast<double>(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_relay_server_datagram(benchmark::State& state) {
    relay_datagrams(state, false);
}
BENCHMARK(BM_relay_server_datagram)
    ->Arg(0)
    ->Arg(1)
    ->Arg(16)
    ->Arg(127)
    ->Unit(benchmark::kMicrosecond);

// The spectators' moves name the frame before the last one (a link that answers a frame late),
// so the released frame's own delta is of no use to them: theirs is built from the view, once.
void BM_relay_spectators_behind(benchmark::State& state) {
    relay_datagrams(state, false, 1);
}
BENCHMARK(BM_relay_spectators_behind)->Arg(1)->Arg(16)->Arg(127)->Unit(benchmark::kMicrosecond);

// The spectators' moves name four different frames: four datagrams built per released one.
void BM_relay_spectators_spread(benchmark::State& state) {
    relay_datagrams(state, false, 0, true);
}
BENCHMARK(BM_relay_spectators_spread)->Arg(16)->Arg(127)->Unit(benchmark::kMicrosecond);

// The same stream with --follow-map-changes: each released datagram also looks for spectators
// whose join waits for the next level.
void BM_relay_following(benchmark::State& state) {
    relay_datagrams(state, true);
}
BENCHMARK(BM_relay_following)->Arg(16)->Arg(127)->Unit(benchmark::kMicrosecond);

// The walk of one busy frame into a delayed view, as the feed does for each released datagram.
struct view_walk {
    const std::vector<std::vector<uint8_t>>& frames;
    std::unique_ptr<varrow::game_view> view = std::make_unique<varrow::game_view>();
    varrow::read_cursor in;
    varrow::memory_stream out;
    size_t next = 0;

    explicit view_walk(const std::vector<std::vector<uint8_t>>& f) : frames(f) {}

    void one() {
        const auto& f = frames[next++ % frames.size()];
        in = varrow::read_cursor(f, 8);
        out.clear();
        varrow::walk_marks marks;
        varrow::track_server_messages(in, out, varrow::walk_redirect{}, view.get(), marks);
        benchmark::DoNotOptimize(out.bytes.data());
    }
};

void BM_walk_into_view(benchmark::State& state) {
    const auto frames = busy_frames();
    view_walk walk{frames};
    for (int n = 0; n < 20; ++n) walk.one();
    const int invalid_before = walk.view->invalid_frames;
    for (auto _ : state) walk.one();
    if (walk.view->invalid_frames != invalid_before)
        state.SkipWithError("the view lost its frames");
    if (walk.out.size() + 8 != frames[(walk.next - 1) % frames.size()].size())
        state.SkipWithError("the walk changed the frame");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_size));
}
BENCHMARK(BM_walk_into_view);

// The two figures side by side from one run: what each spectator adds to a released datagram (the
// relay with 127 spectators less the relay with none, over 127) and one walk into the view over
// the same datagrams. Each iteration times the three in turn, so they share the machine's state.
void BM_spectator_cost_vs_walk(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    constexpr int many = 127;
    const auto frames = busy_frames();
    relay_setup none(0), full(many);
    relay_feed feed_none{none, frames}, feed_full{full, frames};
    feed_none.fill();
    feed_full.fill();
    view_walk walk{frames};
    for (int n = 0; n < 20; ++n) walk.one();
    const size_t before = full.client.count;
    std::chrono::nanoseconds t_none{}, t_full{}, t_walk{};
    for (auto _ : state) {
        const auto a = clock::now();
        feed_none.one();
        const auto b = clock::now();
        feed_full.one();
        const auto c = clock::now();
        walk.one();
        const auto d = clock::now();
        t_none += b - a;
        t_full += c - b;
        t_walk += d - c;
    }
    if (full.client.count - before != state.iterations() * static_cast<size_t>(1 + many))
        state.SkipWithError("not every client got its datagram");
    const double n = static_cast<double>(state.iterations());
    const double per_spectator = static_cast<double>((t_full - t_none).count()) / n / many;
    const double walk_ns = static_cast<double>(t_walk.count()) / n;
    state.counters["relay_0_ns"] = static_cast<double>(t_none.count()) / n;
    state.counters["relay_127_ns"] = static_cast<double>(t_full.count()) / n;
    state.counters["per_spectator_ns"] = per_spectator;
    state.counters["walk_into_view_ns"] = walk_ns;
    state.counters["spectator_over_walk"] = per_spectator / walk_ns;
}
BENCHMARK(BM_spectator_cost_vs_walk)->Unit(benchmark::kMicrosecond);

// A level's start as a server sends it: Server Data and the map's config string.
std::vector<uint8_t> level_datagram(uint32_t sequence) {
    varrow::memory_stream s;
    varrow::write_long(s, sequence);
    varrow::write_long(s, 0);
    varrow::level_header data;
    data.version = 34;
    data.level_key = 12345;
    data.game_dir = std::string(1, '\0');
    data.entity = 1;
    data.map_name = std::string("Bench Arena") + '\0';
    varrow::write_byte(s, varrow::svc_serverdata);
    varrow::write_server_data(data, s);
    varrow::write_byte(s, varrow::svc_configstring);
    varrow::write_short(s, 33);
    varrow::write_string(s, std::string("maps/bench.bsp") + '\0');
    return s.bytes;
}

int open_null_device(const std::string&) {
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// The level's Server Data, then busy frames. Recording 1: every released datagram is a block in a
// demo file in a fresh folder of the temporary directory; 2: the same blocks go to /dev/null,
// which leaves the proxy's own part of the cost without the file system's.
void BM_relay_recording(benchmark::State& state) {
    const int spectators = static_cast<int>(state.range(0));
    const bool recording = state.range(1) != 0;
    relay_setup setup(spectators, false);
    std::string folder = (std::filesystem::temp_directory_path() / "varrow_bench_XXXXXX").string();
    if (recording) {
        if (!::mkdtemp(folder.data())) {
            state.SkipWithError("cannot make a folder for the demo file");
            return;
        }
        setup.px->demo.dir = folder;
        if (state.range(1) == 2) setup.px->demo.create = open_null_device;
    }
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 1; n <= 64; ++n)
        frames.push_back(varrow::bench::busy_frame(n, entities, frame_size));
    varrow::memory_stream datagram;
    // The ring never releases the first datagram it stores.
    for (const auto& d : {frames.back(), level_datagram(1)}) {
        datagram.assign(d.data(), d.size());
        varrow::receive_server_datagram(*setup.px, datagram, server_address);
    }
    size_t i = 0;
    for (int n = 0; n < 20; ++n, ++i) {
        const auto& f = frames[i % frames.size()];
        datagram.assign(f.data(), f.size());
        varrow::receive_server_datagram(*setup.px, datagram, server_address);
    }
    if (recording && !setup.px->demo.player().file.is_open()) {
        state.SkipWithError("no demo file was opened");
        return;
    }
    const size_t before = setup.client.count;
    for (auto _ : state) {
        const auto& f = frames[i++ % frames.size()];
        datagram.assign(f.data(), f.size());
        varrow::receive_server_datagram(*setup.px, datagram, server_address);
    }
    const size_t delivered = setup.client.count - before;
    if (delivered != state.iterations() * static_cast<size_t>(1 + spectators))
        state.SkipWithError("not every client got its datagram");
    if (recording) {
        const size_t blocks = setup.px->demo.player().file.blocks();
        varrow::close_demo(*setup.px, 1);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (blocks < static_cast<size_t>(state.iterations()))
            state.SkipWithError("a released datagram went unrecorded");
        state.counters["blocks"] = static_cast<double>(blocks);
    }
    state.counters["ns_per_delivered"] = benchmark::Counter(
        static_cast<double>(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// A fixed count keeps the file at about 24 MB.
BENCHMARK(BM_relay_recording)
    ->ArgNames({"spectators", "recording"})
    ->ArgsProduct({{0, 1, 16}, {0, 1, 2}})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
