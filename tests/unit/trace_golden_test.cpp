// A scripted session through the proxy's entry points with the trace on, compared byte for byte
// with the trace file it must produce (tests/fixtures/trace_golden.txt).
//
// Eve (slot 2, the traced slot) joins the lobby, then plays on a game server through the proxy,
// then watches Pat (slot 1) play on another server with a delay of two datagrams. Pat's own
// traffic is never traced. Set VARROW_UPDATE_GOLDEN=1 to write the file anew from this run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/process_events.hpp"
#include "client_side/challenge.hpp"
#include "core/delay_ring.hpp"
#include "core/slot_phases.hpp"
#include "support/address.hpp"
#include "support/slot_setups.hpp"
#include "support/test_proxy.hpp"
#include "support/trace_support.hpp"

namespace varrow {
namespace {

using namespace std::string_view_literals;
using test::file_content;
using test::scoped_work_dir;
using test::wire_bytes;

constexpr int pat_port = 27001;
constexpr int eve_port = 27002;
constexpr int eve_server_port = 27910;  // the server Eve plays on
constexpr int pat_server_port = 27911;  // the server Pat plays on
constexpr uint16_t eve_qport = 1234;
constexpr uint32_t top_bit = 0x80000000;

std::filesystem::path golden_file() {
#ifdef VARROW_FIXTURES_DIR
    return std::filesystem::path(VARROW_FIXTURES_DIR) / "trace_golden.txt";
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" /
           "trace_golden.txt";
#endif
}

wire_bytes connectionless(std::string_view text) {
    return wire_bytes().dword(0xFFFFFFFF).text(text);
}

wire_bytes from_eve(uint32_t seq, uint32_t ack) {
    return wire_bytes().dword(seq).dword(ack).word(eve_qport);
}

wire_bytes from_server(uint32_t seq, uint32_t ack) {
    return wire_bytes().dword(seq).dword(ack);
}

// A client move whose three commands carry nothing but their msec and light level.
wire_bytes& idle_move(wire_bytes& b) {
    b.byte(2).byte(0x5a).dword(0);
    for (int i = 0; i < 3; ++i) b.byte(0).byte(16).byte(0);
    return b;
}

class session {
  public:
    session() {
        dir_.write_file("config.cfg", test::trace_config(true, 2, 4, 2));
        start_up(px, 7);
    }

    void from_client(int port, const wire_bytes& b) {
        memory_stream d(b.bytes);
        receive_client_datagram(px, d, test::addr("127.0.0.1", port));
    }
    void from_server(int port, const wire_bytes& b) {
        memory_stream d(b.bytes);
        receive_server_datagram(px, d, test::addr("127.0.0.1", port));
    }
    // As connecting the slot upstream does: its game server, and an empty delay ring.
    void play_on(int s, int server_port) {
        client_slot& c = px.slot(s);
        // Its server just chosen, its handshake to come.
        become_player(c, test::addr("127.0.0.1", server_port));
        come_back(c);
        ring_reset(px, s);
    }
    // Eve leaves her game and comes back as Pat's spectator, joined, her packet counters fresh as
    // after the reconnect that takes her there.
    void watch(int s, int watched) {
        client_slot& c = px.slot(s);
        // Her slot let go of her game, she is back in it as a claim that watches Pat.
        const net_address client = c.client;
        free_phase(c);
        test::claim_and_watch(c, client, watched);
        c.cl_seq = c.cl_ack = 0;
        c.chan = channel_state{};
    }
    std::string key(int s) const {
        return std::to_string(static_cast<uint32_t>(px.slot(s).server_data.level_key));
    }
    std::string finish() {
        shut_down(px);
        return file_content(dir_.path() / "debug" / "log.txt");
    }

  private:
    scoped_work_dir dir_;
    test::test_proxy t_;

  public:
    Proxy& px = t_.px;
};

void lobby_join(session& s) {
    // Pat arrives first and takes slot 1; Eve's challenge comes before she has a slot, and her
    // connect with it takes slot 2.
    const auto challenge_of = [&](int port) {
        return std::to_string(challenge_for(s.px, test::addr("127.0.0.1", port)));
    };
    s.from_client(pat_port, connectionless("getchallenge\n\0"sv));
    s.from_client(pat_port, connectionless("connect 34 1111 " + challenge_of(pat_port) +
                                           " \"\\name\\Pat\"\n" + '\0'));
    s.from_client(eve_port, connectionless("getchallenge\n\0"sv));
    const std::string challenge = challenge_of(eve_port);
    s.from_client(eve_port, connectionless("connect 34 1234 " + challenge +
                                           " \"\\fov\\90\\name\\Eve\"\n" + '\0'));
    s.from_client(eve_port, from_eve(1, 0).byte(4).text("new\0"sv));
    const std::string key = s.key(2);
    // Each answer is a reliable block; Eve acknowledges it with its parity, 1, 0, 1, 0.
    s.from_client(eve_port,
                  from_eve(2, 1 | top_bit).byte(4).text("configstrings " + key + " 0" + '\0'));
    s.from_client(eve_port, from_eve(3, 2).byte(4).text("baselines " + key + " 0" + '\0'));
    s.from_client(eve_port, from_eve(4, 3 | top_bit).byte(4).text("begin " + key + "\n" + '\0'));
    wire_bytes move = from_eve(5, 4);
    s.from_client(eve_port, idle_move(move));
}

void eve_plays(session& s) {
    s.play_on(2, eve_server_port);
    s.from_client(eve_port, connectionless("getchallenge\n\0"sv));
    s.from_server(eve_server_port, connectionless("challenge 31337\0"sv));
    s.from_client(eve_port, connectionless("connect 34 1234 31337 \"\\fov\\90\\name\\Eve\"\n\0"sv));
    s.from_server(eve_server_port, connectionless("client_connect\0"sv));
    s.from_client(eve_port, from_eve(1, 0).byte(4).text("new\0"sv));

    s.from_server(eve_server_port, from_server(top_bit | 1, 1)
                                       .hex("0c 22 00 00 00 04 03 02 01 00")
                                       .text("baseq2\0"sv)
                                       .hex("01 00")
                                       .text("The Edge\0"sv)
                                       .hex("0d 00 00")
                                       .text("The Edge\0"sv)
                                       .hex("0d 21 00")
                                       .text("maps/q2dm1.bsp\0"sv)
                                       .hex("0b")
                                       .text("cmd configstrings 16909060 0\n\0"sv));
    // Two baselines: a player model with origin and frame, and an item with a two-byte number
    // below 256 and a four-byte skin.
    s.from_server(eve_server_port, from_server(top_bit | 2, 1)
                                       .hex("0e 97 0a 01 ff 28 00 80 ff 00 02 40 c0")
                                       .hex("0e 80 89 81 02 3c 00 0a 05 12 00 00")
                                       .hex("0b")
                                       .text("precache 16909060\n\0"sv));
    s.from_client(eve_port, from_eve(2, top_bit | 2).byte(4).text("begin 16909060\n\0"sv));
    // The first frame, sent without delta: the player's view and the entities in sight.
    s.from_server(eve_server_port,
                  from_server(3, 2)
                      .hex("14 05 00 00 00 ff ff ff ff 00 02 ff ff")
                      .hex("11 03 09 04 01 00 02 00 03 00 0a 00 14 00 1e 00 5a 03 00 00 00 64 00"
                           " 32 00")
                      .hex("12 01 01 10 00 c0 01 3c 00 00 00"));
    // A frame full of everything else a server sends, and message types that add nothing.
    s.from_server(eve_server_port,
                  from_server(4, 2)
                      .hex("14 06 00 00 00 05 00 00 00 00 00")
                      .hex("09 0c 05 0b 00 00 01 00 02 00 03")
                      .hex("03 18 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0a 00")
                      .hex("0a 02")
                      .text("Eve entered the game\n\0"sv)
                      .hex("01 01 00 09 02 0a 00 01")
                      .hex("04")
                      .text("xv 32 yv 8 string \"Score\"\0"sv)
                      .hex("0f")
                      .text("Fight!\0"sv)
                      .hex("05")
                      .fill(512, 0)
                      .hex("06 13 15 ff 12 00 00"));
    s.from_server(eve_server_port, from_server(5, 2));
    wire_bytes move = from_eve(3, 5);
    s.from_client(eve_port, idle_move(move).byte(1));
}

void eve_watches_pat(session& s) {
    s.watch(2, 1);
    s.play_on(1, pat_server_port);
    // Eve's move leaves nothing to send: it is acknowledged by the first datagram fed to her.
    wire_bytes move = from_eve(1, 0);
    s.from_client(eve_port, idle_move(move));
    // Pat's first two datagrams fill the ring; each one after them brings Eve the one before.
    s.from_server(pat_server_port, from_server(1, 1)
                                       .hex("0c 22 00 00 00 08 07 06 05 00")
                                       .text("baseq2\0"sv)
                                       .hex("02 00")
                                       .text("Frag Pipe\0"sv));
    s.from_server(pat_server_port, from_server(2, 1)
                                       .hex("14 0a 00 00 00 ff ff ff ff 00 00")
                                       .hex("11 00 00 00 00 00 00")
                                       .hex("12 83 08 03 07 00 01 00 ff 00 00"));
    s.from_server(pat_server_port, from_server(3, 1)
                                       .hex("14 0b 00 00 00 0a 00 00 00 00 00")
                                       .hex("09 00 07")
                                       .hex("0a 03")
                                       .text("Pat: hello\n\0"sv));
    s.from_server(pat_server_port, from_server(4, 1));
}

TEST(TraceGolden, ScriptedSessionWritesTheExpectedFile) {
    session s;
    lobby_join(s);
    eve_plays(s);
    eve_watches_pat(s);
    const std::string actual = s.finish();

    if (std::getenv("VARROW_UPDATE_GOLDEN")) {
        std::ofstream(golden_file(), std::ios::binary) << actual;
        GTEST_SKIP() << "wrote " << golden_file();
    }
    const std::string expected = file_content(golden_file());
    ASSERT_FALSE(expected.empty()) << "missing " << golden_file();
    EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace varrow
