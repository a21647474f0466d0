// What a camera's game server may send it, through the camera's real entry point: garbage, a
// truncated join, a huge config string and a flood of StuffTexts neither crash the proxy nor grow
// the camera's queue past its limit, and its next packet stays below what a server takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/delay_ring.hpp"
#include "core/recording_endpoint.hpp"
#include "core/slot_reset.hpp"
#include "link/camera_channel.hpp"
#include "lobby/menu_layout.hpp"
#include "server_side/camera.hpp"

namespace varrow {
namespace {

constexpr net_address game_server{0x7F000002u, 27910};

struct camera_rig {
    recording_endpoint server{40000};
    recording_endpoint client{27911};
    recording_endpoint socket{40001};
    std::unique_ptr<Proxy> owned = std::make_unique<Proxy>(server, client);
    Proxy& px = *owned;
    uint32_t sequence = 1;

    camera_rig() {
        px.settings.maxclients = 4;
        px.settings.delay = 2;
        px.settings.camera_server = game_server;
        menu_defaults(px);
        for (int s = 1; s <= 4; ++s) reset_slot(px, s);
        endpoint* sockets[] = {&socket};
        setup_cameras(px, sockets);
        // The handshake as a stock server answers it.
        camera_tick(px);
        take(connectionless("challenge 1234 p=34"));
        take(connectionless("client_connect"));
    }
    camera_state& camera() { return px.cameras.front(); }
    static std::vector<uint8_t> connectionless(const std::string& text) {
        std::vector<uint8_t> d(4, 0xFF);
        d.insert(d.end(), text.begin(), text.end());
        return d;
    }
    // A sequenced datagram of the server with `messages` behind its header.
    std::vector<uint8_t> sequenced(const std::vector<uint8_t>& messages) {
        std::vector<uint8_t> d;
        const uint32_t s = sequence++ | 0x80000000u;
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(s >> (8 * i)));
        for (int i = 0; i < 4; ++i) d.push_back(0);
        d.insert(d.end(), messages.begin(), messages.end());
        return d;
    }
    void take(const std::vector<uint8_t>& d) {
        memory_stream m(d.data(), d.size());
        camera_datagram(px, 1, m, game_server);
    }
};

std::vector<uint8_t> stufftext(const std::string& text) {
    std::vector<uint8_t> m{11};
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(0);
    return m;
}

struct input_case {
    const char* name;
    std::vector<uint8_t> messages;
    size_t repeats;
};

void PrintTo(const input_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> many_stufftexts() {
    std::vector<uint8_t> out;
    for (int i = 0; i < 60; ++i) {
        const auto m = stufftext("cmd say flooding the camera with a long line number " +
                                 std::to_string(i) + "\n");
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

std::vector<uint8_t> huge_configstring() {
    std::vector<uint8_t> m{13, 0x30, 0x05};  // config string 1328
    m.insert(m.end(), 5000, 'x');
    m.push_back(0);
    return m;
}

const std::vector<input_case> input_cases = {
    {"garbage", {0x17, 0xFF, 0x03, 0x99, 0x14, 0x01}, 50},
    {"truncated_server_data", {12, 34, 0, 0, 0, 7, 7}, 5},
    {"truncated_frame", {20, 1, 2, 3}, 5},
    {"huge_config_string", huge_configstring(), 5},
    {"flood_of_stufftexts", many_stufftexts(), 40},
    {"precache_without_key_and_begin_again", stufftext("precache\nprecache 7\nreconnect\n"), 20},
};

class camera_input : public testing::TestWithParam<input_case> {};

TEST_P(camera_input, leaves_the_camera_bounded_and_its_packets_below_the_limit) {
    const input_case& c = GetParam();
    camera_rig rig;
    ASSERT_EQ(rig.camera().phase, camera_phase::joining);
    for (size_t i = 0; i < c.repeats; ++i) {
        rig.take(rig.sequenced(c.messages));
        rig.px.clock.advance_ms(camera_tick_ms);
        camera_tick(rig.px);
        EXPECT_LE(rig.camera().queued.size(), max_camera_commands);
    }
    ASSERT_FALSE(rig.socket.sent.empty());
    for (const auto& d : rig.socket.sent) {
        EXPECT_LT(d.bytes.size(), 1400u);
        EXPECT_EQ(d.to, game_server);
    }
    // Still on its connection (none of it is a refusal or a Disconnect).
    EXPECT_NE(rig.camera().phase, camera_phase::waiting);
}

INSTANTIATE_TEST_SUITE_P(cases, camera_input, testing::ValuesIn(input_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
