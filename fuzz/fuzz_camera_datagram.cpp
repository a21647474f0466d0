// Datagrams from a camera's game server: the camera in the join of its level, with a spectator
// watching its game through a short delay ring. Its clock ticks with the inputs, so that moves,
// the chase and its faults run too. What the server sends may not crash the proxy, make the
// camera queue without bound or send a datagram a server would refuse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/delay_ring.hpp"
#include "core/recording_endpoint.hpp"
#include "core/slot_reset.hpp"
#include "fuzz_proxy.hpp"
#include "link/camera_channel.hpp"
#include "link/packet_io.hpp"
#include "lobby/menu_layout.hpp"
#include "server_side/camera.hpp"

namespace {

using namespace varrow;

constexpr net_address game_server{0x7F000002u, 27910};
constexpr int watcher = 1;

struct camera_context {
    recording_endpoint server{40000};
    recording_endpoint client{27911};
    recording_endpoint camera_socket{40001};
    std::unique_ptr<Proxy> owned = std::make_unique<Proxy>(server, client);
    Proxy& px = *owned;
    int inputs = 0;

    camera_context() {
        px.settings.maxclients = 4;
        px.settings.delay = 2;
        px.settings.camera_server = game_server;
        menu_defaults(px);
        for (int s = 1; s <= px.settings.maxclients; ++s) reset_slot(px, s);
        endpoint* sockets[] = {&camera_socket};
        setup_cameras(px, sockets);
        camera_state& k = px.cameras.front();
        // In the join already, as after "client_connect".
        k.phase = camera_phase::joining;
        k.heard_ms = px.clock.now_ms();
        client_slot& w = px.slot(watcher);
        fuzz::claim_and_watch(w, {0x7F000001u, 30001}, k.slot);
        w.fov = 90;
    }
};

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check(const camera_context& f) {
    const camera_state& k = f.px.cameras.front();
    if (k.queued.size() > max_camera_commands) broken("the camera's commands grow without bound");
    if (k.not_chased.size() > 256) broken("the camera's list of other spectators grows");
    if (f.px.slot(watcher).reliable_buf.size() > 64 * 1024) broken("a pending buffer grows");
    for (const auto& d : f.camera_socket.sent)
        if (d.bytes.size() >= max_client_datagram)
            broken("a camera datagram of 1400 bytes or more");
    for (const auto& d : f.client.sent)
        if (d.bytes.size() >= max_client_datagram) broken("a datagram of 1400 bytes or more");
}

camera_context& shared_context() {
    static std::unique_ptr<camera_context> shared;
    static int uses = 0;
    if (!shared || ++uses % 2000 == 0) shared = std::make_unique<camera_context>();
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    camera_context& f = shared_context();
    memory_stream datagram(data, size);
    // Every input is taken as the next datagram of a connection in its join or game: a camera
    // that a fault sent back to its handshake is let in again.
    camera_state& k = f.px.cameras.front();
    k.chan.incoming_sequence = 0;
    if (k.phase != camera_phase::joining && k.phase != camera_phase::in_game) {
        k.phase = camera_phase::joining;
        k.heard_ms = f.px.clock.now_ms();
    }
    try {
        camera_datagram(f.px, 1, datagram, game_server);
        if (++f.inputs % 4 == 0) {
            f.px.clock.set_ms(f.px.clock.now_ms() + camera_tick_ms);
            camera_tick(f.px);
        }
    } catch (const proxy_error&) {
    }
    check(f);
    f.client.sent.clear();
    f.server.sent.clear();
    f.camera_socket.sent.clear();
    return 0;
}
