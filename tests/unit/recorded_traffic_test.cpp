// Replays a recorded session of a real client on a real game server through the proxy: the
// player's traffic passes byte for byte both ways, and a spectator's delayed copy differs only by
// its own header, the Frame delta before its first frame, its own fov and its one full set of
// stats.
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
#include "codec/message_types.hpp"
#include "codec/player_state.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "support/hex.hpp"
#include "support/relay_fixture.hpp"

namespace varrow {
namespace {

using test::bytes;

struct recorded_datagram {
    bool from_server = false;
    std::string time;
    bytes payload;
};

// One datagram a line: "<s2c|c2s> <seconds> <hex payload>".
std::vector<recorded_datagram> load_recording() {
    std::ifstream file(std::string(VARROW_FIXTURES_DIR) + "/real-session.txt");
    std::vector<recorded_datagram> out;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string direction, time, hex;
        fields >> direction >> time >> hex;
        out.push_back({direction == "s2c", time, test::from_hex(hex)});
    }
    return out;
}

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
        memory_stream s(d);
        s.position = 8;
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
    std::unique_ptr<Tclient> scratch = std::make_unique<Tclient>();

    bool skip_body(uint8_t type, const bytes& d, memory_stream& s) {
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
            case svc_serverdata:
                read_server_data(*scratch, s);
                return true;
            case svc_configstring:
                read_short(s);
                read_string(s);
                return true;
            case svc_spawnbaseline:
                read_entity_delta(*scratch, s, true);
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
                while (read_entity_delta(*scratch, s, false).in_use) {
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

bytes slice(const bytes& d, size_t begin, size_t end) {
    return bytes(d.begin() + begin, d.begin() + end);
}

void put_le(bytes& b, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// What a spectator is owed and has been sent so far, tracked by the rules of its rewrites.
struct spectator_model {
    int32_t join_frame = -1;
    uint8_t fov = 0;
    bool stats_owed = true;
    std::array<int16_t, 32> stats{};

    int frames_rewritten = 0;
    int fov_rewrites = 0;
    int full_stats = 0;

    bytes frame(const bytes& d, const message_span& m) {
        bytes out = slice(d, m.begin, m.end);
        const auto f = static_cast<int32_t>(le32(d, m.begin + 1));
        const auto delta = static_cast<int32_t>(le32(d, m.begin + 5));
        if (join_frame < 0) join_frame = f;
        if (join_frame > delta) {
            for (size_t i = 5; i < 9; ++i) out[i] = 0xFF;
            if (delta != -1) ++frames_rewritten;
        }
        return out;
    }

    // Bit 0x0800 and the spectator's own fov in every PlayerInfo; all 32 stats in the first.
    bytes player_info(const bytes& d, const message_span& m) {
        const player_info_layout l = layout_of_player_info(d, m.begin);
        const bool had_fov = (l.mask & 0x0800) != 0;
        const uint32_t stat_mask = le32(d, l.stats_at);
        size_t at = l.stats_at + 4;
        for (int i = 0; i < 32; ++i) {
            if (!((stat_mask >> i) & 1u)) continue;
            stats[static_cast<size_t>(i)] = static_cast<int16_t>(d[at] | (d[at + 1] << 8));
            at += 2;
        }
        bytes out{svc_playerinfo};
        put_le(out, l.mask | 0x0800u, 2);
        const bytes before_fov = slice(d, m.begin + 3, l.fov_at);
        out.insert(out.end(), before_fov.begin(), before_fov.end());
        out.push_back(fov);
        const bytes behind_fov = slice(d, l.fov_at + (had_fov ? 1 : 0), l.stats_at);
        out.insert(out.end(), behind_fov.begin(), behind_fov.end());
        if (!had_fov || d[l.fov_at] != fov) ++fov_rewrites;
        if (stats_owed) {
            stats_owed = false;
            ++full_stats;
            put_le(out, 0xFFFFFFFFu, 4);
            for (int16_t v : stats) put_le(out, static_cast<uint16_t>(v), 2);
        } else {
            const bytes tail = slice(d, l.stats_at, l.end);
            out.insert(out.end(), tail.begin(), tail.end());
        }
        return out;
    }
};

class RecordedTraffic : public testing::Test {
  protected:
    static constexpr int delay = 3;
    static constexpr size_t server_datagrams = 218;
    static constexpr size_t client_datagrams = 1176;

    static void SetUpTestSuite() {
        recording = new std::vector<recorded_datagram>(load_recording());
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

    // A spectator that joined before server datagram `joined_before`: what it was sent from then
    // on, compared with the server datagrams it trails by delay - 1.
    struct spectator_run {
        test::client_peer peer;
        uint8_t fov = 0;  // as its userinfo asks
        size_t joined_before = 0;
        int slot = 0;
        size_t sent_before_feed = 0;
        uint32_t first_seq = 0;
        uint32_t ack = 0;
        std::array<int16_t, 32> stats_at_new{};
        int frames_rewritten = 0;
    };

    void join(spectator_run& r) {
        r.slot = s.join_spectator(r.peer);
        r.sent_before_feed = s.sent_to(r.peer).size();
        r.first_seq = static_cast<uint32_t>(s.px.slot(r.slot).out_seq) + 1;
        r.ack = r.peer.seq;
        // Nothing reached the player's slot between the spectator's "new" and here.
        r.stats_at_new = s.px.slot(test::relay_session::player).player_state.stats;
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

TEST_F(RecordedTraffic, SpectatorsGetThePlayersTrafficWithOnlyTheirRewrites) {
    // One joins as soon as the ring is full and replays the server's whole join; one joins in
    // the middle of the game, where the first frame it is fed is a delta of one it never had.
    spectator_run early{{"127.0.0.1", 5001, 1001, "\\fov\\110\\name\\early"}, 110, delay + 2};
    spectator_run late{{"127.0.0.1", 5002, 1002, "\\fov\\120\\name\\late"}, 120, 101};
    replay([&](size_t k) {
        if (k == early.joined_before) join(early);
        if (k == late.joined_before) join(late);
    });
    expect_player_traffic_unchanged();

    const std::vector<bytes> server_side = recorded(true);
    for (spectator_run* r : {&early, &late}) {
        SCOPED_TRACE(r->peer.userinfo);
        const std::vector<bytes> all = s.sent_to(r->peer);
        const std::vector<bytes> fed(all.begin() + static_cast<long>(r->sent_before_feed),
                                     all.end());
        // Arrival n feeds server datagram n - (delay - 1).
        const size_t first_fed = r->joined_before - (delay - 1);
        const size_t last_fed = server_datagrams - (delay - 1);
        ASSERT_EQ(fed.size(), last_fed - first_fed + 1);

        spectator_model model;
        model.fov = r->fov;
        model.stats = r->stats_at_new;
        message_splitter splitter;
        size_t bodies_identical = 0;
        for (size_t i = 0; i < fed.size(); ++i) {
            const bytes& d = server_side[first_fed - 1 + i];
            bytes expected = test::client_header(r->first_seq + static_cast<uint32_t>(i), r->ack);
            for (const message_span& m : splitter.split(d)) {
                bytes part = m.type == svc_frame        ? model.frame(d, m)
                             : m.type == svc_playerinfo ? model.player_info(d, m)
                                                        : slice(d, m.begin, m.end);
                expected.insert(expected.end(), part.begin(), part.end());
            }
            EXPECT_EQ(test::to_hex(fed[i]), test::to_hex(expected))
                << "server datagram " << first_fed + i;
            if (slice(fed[i], 8, fed[i].size()) == slice(d, 8, d.size())) ++bodies_identical;
        }
        std::printf(
            "[          ] spectator %s: fed %zu (server datagrams %zu..%zu), %zu bodies identical, "
            "%d PlayerInfo with own fov, %d with all stats, %d Frame deltas set to -1\n",
            r->peer.userinfo.c_str(), fed.size(), first_fed, last_fed, bodies_identical,
            model.fov_rewrites, model.full_stats, model.frames_rewritten);
        EXPECT_EQ(model.full_stats, 1);
        EXPECT_GT(model.fov_rewrites, 0);
        r->frames_rewritten = model.frames_rewritten;
    }
    // The early one starts at the server's first Frame, which has no delta; the late one's first
    // Frame refers to the frame before it.
    EXPECT_EQ(early.frames_rewritten, 0);
    EXPECT_EQ(late.frames_rewritten, 1);
}

}  // namespace
}  // namespace varrow
