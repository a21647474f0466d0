// Replays a recorded session of a real client on a real game server through the proxy: the
// player's traffic passes byte for byte both ways, and a spectator that joins late holds the
// player's world, frame for frame, as the stock client's frame model rebuilds both.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/entity_delta.hpp"
#include "codec/message_framing.hpp"
#include "codec/message_types.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "support/client_frames.hpp"
#include "support/hex.hpp"
#include "support/recordings.hpp"
#include "support/relay_fixture.hpp"

namespace varrow {
namespace {

using test::bytes;
using test::recorded_datagram;

// Where one server message lies in its datagram: from its type byte to the byte behind it.
struct message_span {
    uint8_t type = 0;
    size_t begin = 0;
    size_t end = 0;
};

// The PlayerInfo items in wire order with their sizes; the weapon items precede blend and fov.
struct player_item {
    uint16_t bit;
    size_t size;
};
constexpr player_item player_items[] = {{0x0001, 1}, {0x0002, 6}, {0x0004, 6}, {0x0008, 1},
                                        {0x0010, 1}, {0x0020, 2}, {0x0040, 6}, {0x0080, 3},
                                        {0x0100, 6}, {0x0200, 3}, {0x1000, 1}, {0x2000, 7},
                                        {0x0400, 4}, {0x0800, 1}, {0x4000, 1}};

// Offsets within a PlayerInfo message (from its type byte): where fov is or would go, where the
// stat mask starts, and its end.
struct player_info_layout {
    uint16_t mask = 0;
    size_t fov_at = 0;
    size_t stats_at = 0;
    size_t end = 0;
};

uint32_t le32(const bytes& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

player_info_layout layout_of_player_info(const bytes& d, size_t begin) {
    player_info_layout l;
    l.mask = static_cast<uint16_t>(d[begin + 1] | (d[begin + 2] << 8));
    size_t at = begin + 3;
    for (const player_item& item : player_items) {
        if (item.bit == 0x0800) l.fov_at = at;
        if (l.mask & item.bit) at += item.size;
    }
    l.stats_at = at;
    l.end = at + 4 + 2 * static_cast<size_t>(std::popcount(le32(d, at)));
    return l;
}

// Splits a sequenced server datagram into its messages. The bodies that the proxy also reads
// with its codec are measured with it (that codec has tables of its own); PlayerInfo is measured
// with the item table above. A type the walk would drop fails the test: the recording holds
// none, so meeting one means the split went wrong.
class message_splitter {
  public:
    std::vector<message_span> split(const bytes& d) {
        std::vector<message_span> spans;
        read_cursor s(d, 8);
        while (!at_end(s)) {
            message_span m{d[s.position], s.position, 0};
            ++s.position;
            if (!skip_body(m.type, d, s)) {
                ADD_FAILURE() << "unexpected message type " << int(m.type) << " at " << m.begin;
                return spans;
            }
            m.end = s.position;
            spans.push_back(m);
        }
        EXPECT_EQ(s.position, d.size()) << "a message runs past the datagram";
        return spans;
    }

  private:
    memory_stream skipped;

    bool skip_body(uint8_t type, const bytes& d, read_cursor& s) {
        switch (type) {
            case svc_bad:
            case svc_nop:
            case svc_disconnect:
            case svc_reconnect:
                return true;
            case svc_muzzleflash:
            case svc_muzzleflash2:
                read_bytes(s, 3);
                return true;
            case svc_temp_entity: {
                temp_entity_type t;
                read_temp_entity(s, t);
                return true;
            }
            case svc_layout:
            case svc_centerprint:
            case svc_stufftext:
                read_string(s);
                return true;
            case svc_inventory:
                read_bytes(s, 512);
                return true;
            case svc_sound: {
                sound_type t;
                read_sound(s, t);
                return true;
            }
            case svc_print:
                read_byte(s);
                read_string(s);
                return true;
            case svc_serverdata: {
                level_header data;
                read_server_data(data, s);
            }
                return true;
            case svc_configstring:
                read_short(s);
                read_string(s);
                return true;
            case svc_spawnbaseline:
                pass_entity_delta(s, skipped, true);
                return true;
            case svc_download: {
                int16_t length = 0;
                read_short(s, length);
                read_byte(s);
                if (length > 0) read_bytes(s, static_cast<size_t>(length));
                return true;
            }
            case svc_playerinfo:
                s.position = layout_of_player_info(d, s.position - 1).end;
                return true;
            case svc_packetentities:
                while (pass_entity_delta(s, skipped, false).number != 0) {
                }
                return true;
            case svc_frame:
                read_bytes(s, 9);
                read_bytes(s, read_byte(s));
                return true;
            default:
                return false;
        }
    }
};

class RecordedTraffic : public testing::Test {
  protected:
    static constexpr int delay = 3;
    static constexpr size_t server_datagrams = 218;
    static constexpr size_t client_datagrams = 1176;

    static void SetUpTestSuite() {
        recording = new std::vector<recorded_datagram>(
            test::read_recording(std::string(VARROW_FIXTURES_DIR) + "/real-session.txt", false));
    }
    static void TearDownTestSuite() {
        delete recording;
        recording = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(recording->size(), server_datagrams + client_datagrams)
            << "fixture not found or changed";
        // The recorded server and client both ran on the loopback address.
        s.server_ip = "127.0.0.1";
        s.player_client.ip = "127.0.0.1";
        // The recording opens with the client's handshake with its server, which the proxy relays.
        s.bind_player();
    }

    // Feeds the recording in capture order; `before_server(k)` runs before server datagram k
    // (counted from 1).
    void replay(const std::function<void(size_t)>& before_server = {}) {
        size_t k = 0;
        for (const recorded_datagram& r : *recording) {
            if (!r.from_server) {
                s.from_client(s.player_client, r.payload);
                continue;
            }
            ++k;
            if (before_server) before_server(k);
            s.from_server(r.payload);
        }
    }

    std::vector<bytes> recorded(bool from_server) const {
        std::vector<bytes> out;
        for (const recorded_datagram& r : *recording)
            if (r.from_server == from_server) out.push_back(r.payload);
        return out;
    }

    // Every server datagram reached the player as it came, and every client datagram the server.
    void expect_player_traffic_unchanged() {
        const std::vector<bytes> to_player = s.sent_to(s.player_client);
        const std::vector<bytes> server_side = recorded(true);
        ASSERT_EQ(to_player.size(), server_side.size());
        size_t identical = 0;
        for (size_t i = 0; i < server_side.size(); ++i) {
            EXPECT_EQ(test::to_hex(to_player[i]), test::to_hex(server_side[i]))
                << "server datagram " << i + 1;
            if (to_player[i] == server_side[i]) ++identical;
        }
        EXPECT_EQ(identical, server_datagrams);

        // The client's connectionless texts end in a line feed and hold no NUL, so the relayed
        // text is the whole datagram.
        const std::vector<bytes> client_side = recorded(false);
        ASSERT_EQ(s.t.server.sent.size(), client_side.size());
        size_t forwarded = 0;
        for (size_t i = 0; i < client_side.size(); ++i) {
            EXPECT_EQ(test::to_hex(s.t.server.sent[i].bytes), test::to_hex(client_side[i]))
                << "client datagram " << i + 1;
            if (s.t.server.sent[i].bytes == client_side[i]) ++forwarded;
        }
        EXPECT_EQ(forwarded, client_datagrams);
    }

    static std::vector<recorded_datagram>* recording;
    test::relay_session s{delay};
};

std::vector<recorded_datagram>* RecordedTraffic::recording = nullptr;

TEST_F(RecordedTraffic, PlayerTrafficPassesByteForByte) {
    // No StuffText of the recording names the server's address, so no redirect applies.
    message_splitter splitter;
    int stufftexts = 0;
    for (const bytes& d : recorded(true)) {
        if (d.size() >= 4 && le32(d, 0) == 0xFFFFFFFFu) continue;
        for (const message_span& m : splitter.split(d)) {
            if (m.type != svc_stufftext) continue;
            ++stufftexts;
            const std::string text(d.begin() + static_cast<long>(m.begin),
                                   d.begin() + static_cast<long>(m.end));
            EXPECT_EQ(text.find(s.server_ip), std::string::npos) << text;
        }
    }
    EXPECT_EQ(stufftexts, 6);

    replay();
    expect_player_traffic_unchanged();
}

// The framing table cuts every server datagram of the real session where the codec's readers end
// each message, and finds every message whole.
TEST_F(RecordedTraffic, TheFramingTableEndsEveryMessageWhereTheReadersDo) {
    message_splitter splitter;
    size_t messages = 0;
    for (const bytes& d : recorded(true)) {
        if (d.size() >= 4 && le32(d, 0) == 0xFFFFFFFFu) continue;
        for (const message_span& m : splitter.split(d)) {
            const message_extent e =
                server_message_extent(std::span<const uint8_t>(d).subspan(m.begin));
            EXPECT_EQ(static_cast<int>(e.end), static_cast<int>(message_end::whole))
                << "type " << int{m.type} << " at " << m.begin;
            EXPECT_EQ(e.length, m.end - m.begin) << "type " << int{m.type} << " at " << m.begin;
            ++messages;
        }
    }
    EXPECT_GT(messages, 500u);
}

// Every sequenced datagram of a stream, in order and without loss, taken by a frame model.
test::client_frames rebuilt(const std::vector<bytes>& stream, size_t from = 0) {
    test::client_frames model;
    for (size_t i = from; i < stream.size(); ++i) {
        const bytes& d = stream[i];
        if (d.size() < 8 || le32(d, 0) == 0xFFFFFFFFu) continue;
        model.take(std::span<const uint8_t>(d).subspan(8));
    }
    return model;
}

TEST_F(RecordedTraffic, ALateSpectatorHoldsThePlayersWorldFrameForFrame) {
    test::client_peer late{"127.0.0.1", 5002, 1002, "\\fov\\120\\name\\late"};
    size_t joined_at = 0;
    replay([&](size_t k) {
        if (k != 101) return;
        joined_at = s.sent_to(late).size();
        s.join_spectator(late);
    });
    ASSERT_GT(s.sent_to(late).size(), joined_at);

    const test::client_frames player = rebuilt(s.sent_to(s.player_client));
    const test::client_frames spectator = rebuilt(s.sent_to(late), joined_at);
    EXPECT_FALSE(spectator.malformed()) << spectator.malformed_why();
    EXPECT_EQ(spectator.invalid_frames(), 0);
    ASSERT_FALSE(spectator.history().empty());
    EXPECT_EQ(spectator.history().begin()->second.delta, -1) << "its first frame is complete";
    int compared = 0;
    for (const auto& [number, mine] : spectator.history()) {
        const auto theirs = player.history().find(number);
        ASSERT_NE(theirs, player.history().end()) << "frame " << number;
        EXPECT_EQ(test::compare_frames(theirs->second, mine, true), "") << "frame " << number;
        EXPECT_EQ(mine.player.fov, 120);
        ++compared;
    }
    std::printf("[          ] the late spectator's %d frames equal the player's\n", compared);
    EXPECT_GE(compared, 50);
}

}  // namespace
}  // namespace varrow
