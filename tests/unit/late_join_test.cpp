// The recorded late join (a real server's complete frame for a newcomer,
// tests/fixtures/late-join.txt) against the proxy's own: the player's recorded stream goes through
// the delayed view, and the complete frame the proxy builds for the newcomer's first frame number
// holds the same entities and fields as the server's, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/slot_phases.hpp"
#include "support/client_channel.hpp"
#include "support/client_frames.hpp"
#include "support/hex.hpp"
#include "support/recordings.hpp"
#include "support/relay_fixture.hpp"
#include "support/server_message_reader.hpp"

namespace varrow {
namespace {

using test::bytes;
using test::is_connectionless;

// The Frame of a datagram behind its 8-byte header, if it has one.
std::optional<test::server_message> frame_of(const bytes& d, uint8_t type) {
    if (d.size() < 8 || is_connectionless(d)) return std::nullopt;
    for (auto& m : test::read_server_messages(std::span<const uint8_t>(d).subspan(8)))
        if (m.type == type) return m;
    return std::nullopt;
}

TEST(LateJoinRecording, TheProxysCompleteFrameIsTheServersOwn) {
    const std::vector<test::recorded_datagram> recording =
        test::read_recording(std::string(VARROW_FIXTURES_DIR) + "/late-join.txt", true);
    ASSERT_FALSE(recording.empty()) << "late-join.txt not found";

    // The newcomer's first frame: the server's complete frame, and the newcomer's rebuilding of it.
    test::client_channel newcomer_channel(0);
    test::client_frames before_first;  // the newcomer's model up to its first frame
    bytes newcomer_first;
    for (const test::recorded_datagram& r : recording) {
        if (!r.from_server || r.client != "newcomer" || is_connectionless(r.payload)) continue;
        const auto f = frame_of(r.payload, 20);
        if (f) {
            newcomer_first = r.payload;
            break;
        }
        if (const auto body = newcomer_channel.process(r.payload)) before_first.take(*body);
    }
    const auto first = frame_of(newcomer_first, 20);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->delta_frame, -1);
    const int32_t number = first->frame;

    // The player's stream through the proxy with a delay of 1; a spectator asks for a complete
    // frame just before the player's datagram with that frame number.
    test::relay_session s{1};
    s.connect_player();
    const test::client_peer watcher{"10.0.0.2", 5002, 7, "\\fov\\90\\name\\watcher"};
    const int spectator = s.watch_by_fields(watcher, 2);
    client_slot& w = s.px.slot(spectator);
    // Told to start afresh, it is back and its "begin" is still to come.
    restart_as_before(w);
    come_back(w);
    bytes built;
    for (const test::recorded_datagram& r : recording) {
        if (!r.from_server || r.client != "player") continue;
        const auto f = frame_of(r.payload, 20);
        if (f && f->frame == number) {
            enter_game(w);
            w.held = {};
            // As its join left it: it has the config strings the view holds.
            w.configstrings_given =
                s.px.slot(test::relay_session::player).view->configstring_changes;
        }
        const size_t sent = s.sent_to(watcher).size();
        s.from_server(r.payload);
        if (f && f->frame == number) {
            ASSERT_EQ(s.sent_to(watcher).size(), sent + 1);
            built = s.last_sent_to(watcher);
            break;
        }
    }
    ASSERT_FALSE(built.empty()) << "the player never got frame " << number;
    const auto built_frame = frame_of(built, 20);
    ASSERT_TRUE(built_frame.has_value());
    EXPECT_EQ(built_frame->delta_frame, -1);

    // Rebuilt by the same client, both give the same entities, field for field.
    test::client_frames with_server = before_first;
    test::client_frames with_proxy = before_first;
    with_server.take(std::span<const uint8_t>(newcomer_first).subspan(8));
    with_proxy.take(std::span<const uint8_t>(built).subspan(8));
    ASSERT_NE(with_server.latest(), nullptr);
    ASSERT_NE(with_proxy.latest(), nullptr);
    EXPECT_TRUE(with_proxy.latest()->valid);
    EXPECT_EQ(test::compare_frame_entities(*with_server.latest(), *with_proxy.latest()), "");
    EXPECT_GT(with_proxy.latest()->entities.size(), 1u);

    // And the Packet Entities are the server's bytes.
    const auto server_entities = frame_of(newcomer_first, 18);
    const auto proxy_entities = frame_of(built, 18);
    ASSERT_TRUE(server_entities && proxy_entities);
    std::printf(
        "[          ] frame %d: %zu entities; Packet Entities %zu bytes from the server, %zu from "
        "the proxy\n",
        number, with_proxy.latest()->entities.size(), server_entities->bytes.size(),
        proxy_entities->bytes.size());
    EXPECT_EQ(test::to_hex(proxy_entities->bytes), test::to_hex(server_entities->bytes));
}

}  // namespace
}  // namespace varrow
