// Demo files of the player's game, read back block by block with the stock client's frame model:
// a recorded level holds the player's level and frames; a map change or a restart gives one file
// per level, and the player leaving ends the file; frames whose base is not in the file become
// complete ones; a file that cannot be written is reported once and the relay goes on; the file
// writer's blocks and the file names.
#include "server_side/demo_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/process_events.hpp"
#include "core/demo_file.hpp"
#include "lobby/lobby_state.hpp"
#include "support/client_frames.hpp"
#include "support/demo_reader.hpp"
#include "support/hex.hpp"
#include "support/inproc_net.hpp"
#include "support/relay_fixture.hpp"
#include "support/trace_support.hpp"

namespace varrow {
namespace {

using test::client_frame;
using test::client_frames;
using test::compare_frames;
using test::first_game_frame;
using test::inproc_net;

namespace svc = test::svc;

// A proxy in process that records into a fresh folder.
struct recording_net {
    explicit recording_net(test::inproc_settings settings = {}) : net(settings) {
        std::filesystem::create_directory(folder());
        net.px.demo.dir = folder().string();
    }
    std::filesystem::path folder() const { return dir.path() / "demos"; }

    test::scoped_work_dir dir;
    inproc_net net;
};

// The level as the player's client holds it once it is in the game.
struct level_snapshot {
    std::string level_name;
    std::map<int, std::string> configstrings;
    std::map<int, test::entity_state> baselines;
};

level_snapshot snapshot(const inproc_net::peer& player) {
    const client_frames& f = player.core.frames();
    return {f.server().map_name, f.configstrings(), f.baselines()};
}

// One recorded file as a stock client plays it: whole, ended by -1, opening with the level the
// player had at its start, then frames that are whole, consecutive and equal to the player's of
// the same number. Returns the number of frames.
int expect_level_file(const std::filesystem::path& file, const level_snapshot& level,
                      const inproc_net::peer& player) {
    SCOPED_TRACE(file.filename().string());
    const test::demo_content demo = test::read_demo(file);
    EXPECT_EQ(demo.fault, "");
    EXPECT_TRUE(demo.ended) << "the file ends in a length of -1";
    client_frames model;
    const test::demo_opening opening = test::play_demo(demo, model);
    EXPECT_FALSE(model.malformed()) << model.malformed_why();

    // Server Data with the demo flag, every config string, every baseline, "precache".
    EXPECT_GE(opening.blocks, 2u);
    EXPECT_EQ(model.server_data_count(), 1);
    const std::vector<uint8_t>& types = opening.message_types;
    EXPECT_FALSE(types.empty());
    if (types.empty()) return 0;
    EXPECT_EQ(types.front(), svc::serverdata);
    EXPECT_EQ(types.back(), svc::stufftext);
    EXPECT_TRUE(std::is_sorted(types.begin() + 1, types.end() - 1))
        << "config strings (13) before baselines (14)";
    EXPECT_EQ(opening.stufftexts, std::vector<std::string>{"precache\n"});
    EXPECT_EQ(opening.server.is_demo, 1);
    EXPECT_EQ(opening.server.protocol, 34);
    EXPECT_EQ(opening.server.map_name, level.level_name);
    EXPECT_EQ(opening.configstrings, level.configstrings);
    EXPECT_TRUE(opening.baselines == level.baselines);

    const auto& history = model.history();
    EXPECT_FALSE(history.empty());
    if (history.empty()) return 0;
    EXPECT_EQ(history.begin()->second.delta, -1) << "the first frame is a complete one";
    const int32_t first = history.begin()->first;
    const int32_t last = history.rbegin()->first;
    EXPECT_EQ(static_cast<int32_t>(history.size()), last - first + 1)
        << "every released frame, from " << first << " to " << last;
    EXPECT_EQ(model.invalid_frames(), 0);
    for (const auto& [number, mine] : history) {
        EXPECT_TRUE(mine.valid) << "frame " << number;
        const auto theirs = player.all_frames.find(number);
        if (theirs == player.all_frames.end()) {
            ADD_FAILURE() << "the player has no frame " << number;
            continue;
        }
        EXPECT_EQ(compare_frames(theirs->second, mine, false), "") << "frame " << number;
    }
    return static_cast<int>(history.size());
}

// The server changes to its second level; true once the player's client is in it.
bool change_to_second_level(inproc_net& net, const inproc_net::peer& player) {
    net.server.change_level("Second Arena", "maps/e2e_second.bsp");
    return net.run_until([&] { return inproc_net::in_game_on(player, "maps/e2e_second.bsp"); },
                         400);
}

TEST(DemoRecord, ARecordedLevelHoldsThePlayersLevelAndFrames) {
    recording_net r;
    inproc_net& net = r.net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    const level_snapshot level = snapshot(*admin);
    // A spectator alongside: the file is the same whoever watches.
    ASSERT_NE(net.add_spectator("watcher", 110), nullptr);
    net.run(200);
    const int32_t player_latest = admin->core.frames().latest()->number;
    close_all_demos(net.px);

    const auto files = test::demo_files(r.folder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), "20260101-000000-e2e_arena.dm2");
    const int frames = expect_level_file(files[0], level, *admin);
    // The file trails the player by the delay ring, a packet a frame.
    EXPECT_GE(frames, 60);
    client_frames model;
    test::play_demo(test::read_demo(files[0]), model);
    ASSERT_NE(model.latest(), nullptr);
    EXPECT_EQ(model.latest()->number, player_latest - (net.px.settings.delay - 1));
    EXPECT_EQ(net.t.lines_with("recording the spectators' view into " + files[0].string()), 1);
    EXPECT_EQ(net.t.lines_with("demo " + files[0].string() + " closed after"), 1);
}

// A map change, with the player's spectators sent back to the lobby or (`follow`) kept with it.
void expect_a_file_per_level(bool follow) {
    recording_net r;
    inproc_net& net = r.net;
    net.px.settings.follow_map_changes = follow;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    const level_snapshot first = snapshot(*admin);
    const int slot = net.slot_of(*admin);
    ASSERT_TRUE(net.run_until([&] { return net.ring_full(slot); }, 2000));
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    net.run(60);

    ASSERT_TRUE(change_to_second_level(net, *admin));
    const level_snapshot second = snapshot(*admin);
    ASSERT_NE(first.configstrings, second.configstrings);
    net.run(120);
    // The first file is closed by the level's end, before the recording stops.
    const auto files_so_far = test::demo_files(r.folder());
    ASSERT_EQ(files_so_far.size(), 2u);
    EXPECT_TRUE(test::read_demo(files_so_far[0]).ended);
    close_all_demos(net.px);

    const auto files = test::demo_files(r.folder());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename().string(), "20260101-000000-e2e_arena.dm2");
    EXPECT_EQ(files[1].filename().string(), "20260101-000000-e2e_second.dm2");
    EXPECT_GE(expect_level_file(files[0], first, *admin), 40);
    EXPECT_GE(expect_level_file(files[1], second, *admin), 40);
    // The spectator followed the player into the second level, or went back to the lobby.
    const auto& cs = w->core.frames().configstrings();
    EXPECT_EQ(cs.count(33) && cs.at(33) == "maps/e2e_second.bsp", follow);
}

TEST(DemoRecord, AMapChangeGivesTwoFilesEachOpeningWithItsOwnLevel) {
    expect_a_file_per_level(false);
}

TEST(DemoRecord, AMapChangeThatSpectatorsFollowGivesTwoFilesToo) {
    expect_a_file_per_level(true);
}

// A restart brings the next level without "changing": the file ends there, and the next one on
// the same map in the same second gets a name of its own.
TEST(DemoRecord, ARestartEndsTheFileAndTheNextLevelGetsANameOfItsOwn) {
    recording_net r;
    inproc_net& net = r.net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    const level_snapshot first = snapshot(*admin);
    net.run(120);
    const int joins = admin->core.joins();
    for (const auto& d : net.server.restart()) {
        memory_stream m(d.data(), d.size());
        receive_server_datagram(net.px, m, net.server_address);
    }
    ASSERT_TRUE(net.run_until(
        [&] {
            return admin->core.joins() > joins &&
                   admin->core.state() == test::client_core::phase::active;
        },
        600));
    const level_snapshot second = snapshot(*admin);
    net.run(120);
    const auto files_so_far = test::demo_files(r.folder());
    ASSERT_EQ(files_so_far.size(), 2u);
    EXPECT_EQ(files_so_far[1].filename().string(), "20260101-000000-e2e_arena.dm2");
    EXPECT_TRUE(test::read_demo(files_so_far[1]).ended) << "the first level's file is closed";
    close_all_demos(net.px);

    const auto files = test::demo_files(r.folder());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename().string(), "20260101-000000-e2e_arena-2.dm2");
    EXPECT_EQ(files[1].filename().string(), "20260101-000000-e2e_arena.dm2");
    // The first level's file is the one without the suffix.
    EXPECT_GE(expect_level_file(files[1], first, *admin), 40);
    EXPECT_GE(expect_level_file(files[0], second, *admin), 40);
}

TEST(DemoRecord, ThePlayerLeavingEndsTheFile) {
    recording_net r;
    inproc_net& net = r.net;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    const level_snapshot level = snapshot(*admin);
    net.run(120);
    net.type(*admin, "disconnect");
    net.run(20);
    EXPECT_EQ(net.px.demo.player().slot, 0);
    EXPECT_FALSE(net.px.demo.player().file.is_open());
    const auto files = test::demo_files(r.folder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(expect_level_file(files[0], level, *admin), 40);
    EXPECT_EQ(net.t.lines_with("demo " + files[0].string() + " closed after"), 1);
}

std::string le32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    char out[16];
    std::snprintf(out, sizeof out, " %02x %02x %02x %02x", u & 0xFF, (u >> 8) & 0xFF,
                  (u >> 16) & 0xFF, u >> 24);
    return out;
}

// Frame `f` as a delta of `d`, the player at x = `x` (in eighths), entity 1 in view.
std::string frame(int32_t f, int32_t d, int x, bool entity_listed) {
    return "14" + le32(f) + le32(d) + " 00 00" + " 11 02 00" + le32(x).substr(0, 6) +
           " 00 00 00 00 00 00 00 00" + " 12" + (entity_listed ? " 00 01" : "") + " 00 00";
}

// Hand-made traffic where the file's frames cannot all be the released ones: the level's first
// frame is a delta of a frame from before the level, and a datagram too long for any client
// carries the base of the frame after it. The file leaves out what no client can build and puts
// complete frames from the view where a base is missing.
TEST(DemoRecord, FramesWhoseBaseIsNotInTheFileBecomeCompleteFrames) {
    test::scoped_work_dir dir;
    test::relay_session s{3};
    s.px.demo.dir = dir.path().string();
    s.connect_player();
    s.fill_ring();
    const std::vector<std::string> traffic = {
        "0c 22 00 00 00 39 30 00 00 00 00 01 00" + test::hex_text("Test") + " 00" + " 0d 00 00" +
            test::hex_text("Test") + " 00" + " 0d 21 00" + test::hex_text("maps/t.bsp") + " 00" +
            " 0e 80 08 01 05",
        frame(20, 19, 8, true),
        frame(21, -1, 16, true),
        frame(22, 21, 20, false) + " 0a 02" + test::hex_text(std::string(1400, 'x')) + " 00",
        frame(23, 22, 24, false),
        frame(24, 23, 32, false),
    };
    client_frames truth;  // a client that takes every datagram, however long
    uint32_t seq = 100;
    for (const std::string& hex : traffic) {
        const test::bytes d = test::server_packet(seq++, 0, hex);
        truth.take(std::vector<uint8_t>(d.begin() + 8, d.end()));
        s.from_server(d);
    }
    for (int i = 0; i < 3; ++i) s.from_server(test::server_packet(seq++, 0, ""));
    close_all_demos(s.px);

    const auto files = test::demo_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), "20260101-000000-t.dm2");
    const test::demo_content demo = test::read_demo(files[0]);
    EXPECT_EQ(demo.fault, "");
    EXPECT_TRUE(demo.ended);
    client_frames model;
    test::play_demo(demo, model);
    EXPECT_FALSE(model.malformed()) << model.malformed_why();
    EXPECT_EQ(model.invalid_frames(), 0);
    std::vector<int32_t> numbers, deltas;
    for (const auto& [number, f] : model.history()) {
        numbers.push_back(number);
        deltas.push_back(f.delta);
        EXPECT_TRUE(f.valid) << "frame " << number;
        ASSERT_NE(truth.stored(number), nullptr);
        EXPECT_EQ(compare_frames(*truth.stored(number), f, false), "") << "frame " << number;
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{21, 23, 24}));
    EXPECT_EQ(deltas, (std::vector<int32_t>{-1, -1, 23}));
    ASSERT_NE(model.stored(23), nullptr);
    EXPECT_EQ(model.stored(23)->player.origin[0], 24);
    EXPECT_EQ(model.stored(23)->entities.size(), 1u);
}

// Config String message `index` with `text`, in hex.
std::string configstring(int index, const std::string& text) {
    return " 0d" + le32(index).substr(0, 6) + test::hex_text(text) + " 00";
}

// A level of many config strings, sent in batches as a game server sends its join (a status bar
// of 408 characters among them, as the stock game has one), then released datagrams that come
// close to the client's datagram limit. Every block of the file fits the demo player's datagram
// with room to spare, and nothing is lost: the opening holds every config string, the config
// string change and the print that rode with a long frame reach the client, and every frame is
// whole.
TEST(DemoRecord, EveryBlockFitsTheDemoPlayersDatagramAndNothingIsLost) {
    test::scoped_work_dir dir;
    test::relay_session s{3};
    s.px.demo.dir = dir.path().string();
    s.connect_player();
    s.fill_ring();
    std::vector<std::string> traffic = {"0c 22 00 00 00 39 30 00 00 00 00 01 00" +
                                        test::hex_text("Test") + " 00" + configstring(0, "Test") +
                                        configstring(5, std::string(408, 'b')) +
                                        configstring(33, "maps/t.bsp")};
    std::map<int, std::string> sent = {{0, "Test"}, {5, std::string(408, 'b')}, {33, "maps/t.bsp"}};
    std::string batch;
    for (int i = 0; i < 60; ++i) {
        const int index = 34 + i;
        const std::string text = "models/" + std::string(40 + i % 7, char('a' + i % 26)) + ".md2";
        sent[index] = text;
        batch += configstring(index, text);
        if (test::from_hex(batch).size() > 1200 || i == 59) {
            traffic.push_back(batch);
            batch.clear();
        }
    }
    traffic.push_back(" 0e 80 08 01 05");
    traffic.push_back(frame(20, -1, 8, true));
    traffic.push_back(frame(21, 20, 16, true));
    // 1 385 bytes of messages: below the client's datagram limit, above any block's.
    const std::string change = std::string(600, 'c');
    const std::string line = std::string(748, 'p') + "\n";
    traffic.push_back(configstring(1000, change) + " 0a 02" + test::hex_text(line) + " 00" +
                      frame(22, 21, 20, true));
    traffic.push_back(frame(23, 22, 24, true));
    uint32_t seq = 100;
    for (const std::string& hex : traffic) {
        const test::bytes d = test::server_packet(seq++, 0, hex);
        ASSERT_LT(d.size(), 1400u) << "a datagram a client takes";
        s.from_server(d);
    }
    EXPECT_EQ(test::from_hex(traffic[traffic.size() - 2]).size(), 1385u);
    for (int i = 0; i < 3; ++i) s.from_server(test::server_packet(seq++, 0, ""));
    close_all_demos(s.px);

    const auto files = test::demo_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const test::demo_content demo = test::read_demo(files[0]);
    EXPECT_EQ(demo.fault, "");
    EXPECT_TRUE(demo.ended);
    size_t largest = 0;
    for (const auto& b : demo.blocks) largest = std::max(largest, b.size());
    // The stock client's own recordings keep their blocks this small.
    EXPECT_LE(largest, 1371u);
    client_frames model;
    const test::demo_opening opening = test::play_demo(demo, model);
    EXPECT_FALSE(model.malformed()) << model.malformed_why();
    for (const auto& [index, text] : sent)
        EXPECT_EQ(opening.configstrings.count(index) ? opening.configstrings.at(index) : "", text)
            << "config string " << index;
    EXPECT_EQ(model.configstrings().count(1000) ? model.configstrings().at(1000) : "", change);
    EXPECT_NE(std::find(model.prints().begin(), model.prints().end(), line), model.prints().end())
        << "the print that rode with frame 22";
    std::vector<int32_t> numbers;
    for (const auto& [number, f] : model.history()) {
        numbers.push_back(number);
        EXPECT_TRUE(f.valid) << "frame " << number;
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{20, 21, 22, 23}));
    EXPECT_EQ(model.invalid_frames(), 0);
}

// The player watching through another proxy has been sent to that proxy's lobby: its Server Data
// names the lobby's banner, and no file is made for it; the next real level gets one.
TEST(DemoRecord, AProxysLobbyInThePlayersStreamIsNotRecorded) {
    test::scoped_work_dir dir;
    test::relay_session s{3};
    s.px.demo.dir = dir.path().string();
    s.connect_player();
    s.fill_ring();
    const auto server_data = [](const std::string& level_name) {
        return "0c 22 00 00 00 39 30 00 00 00 00 01 00" + test::hex_text(level_name) +
               (level_name.ends_with('\0') ? "" : " 00") + " 0d 21 00" +
               test::hex_text("maps/t.bsp") + " 00";
    };
    const std::vector<std::string> traffic = {
        server_data(lobby_level_name()), frame(5, -1, 8, false),
        frame(6, 5, 16, false),          server_data("Test"),
        frame(7, -1, 24, false),         frame(8, 7, 32, false),
    };
    uint32_t seq = 100;
    for (size_t i = 0; i < traffic.size(); ++i) {
        s.from_server(test::server_packet(seq++, 0, traffic[i]));
        if (i == 2) {
            // Both lobby frames have left the ring.
            for (int k = 0; k < 3; ++k) s.from_server(test::server_packet(seq++, 0, ""));
            EXPECT_TRUE(test::demo_files(dir.path()).empty()) << "no file for the lobby";
        }
    }
    for (int i = 0; i < 3; ++i) s.from_server(test::server_packet(seq++, 0, ""));
    close_all_demos(s.px);
    const auto files = test::demo_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    client_frames model;
    const test::demo_opening opening = test::play_demo(test::read_demo(files[0]), model);
    EXPECT_EQ(opening.server.map_name, "Test");
    std::vector<int32_t> numbers;
    for (const auto& [number, f] : model.history()) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<int32_t>{7, 8}));
}

// /dev/full takes the file's creation and refuses every write with "No space left on device".
int open_full_device(const std::string&) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

TEST(DemoRecord, AFullDiskIsReportedOnceAndTheRelayGoesOn) {
    recording_net r;
    inproc_net& net = r.net;
    net.px.demo.create = open_full_device;
    inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    inproc_net::peer* w = net.add_spectator("watcher", 90);
    ASSERT_NE(w, nullptr);
    net.run(200);

    EXPECT_EQ(net.t.lines_with("No space left on device"), 1) << [&] {
        std::string all;
        for (const auto& l : net.t.events) all += l;
        return all;
    }();
    // The spectator's game went on, frame for frame the player's.
    int compared = 0;
    for (const auto& [number, mine] : w->all_frames) {
        if (number < first_game_frame) continue;
        EXPECT_TRUE(mine.valid) << "frame " << number;
        const auto theirs = admin->all_frames.find(number);
        ASSERT_NE(theirs, admin->all_frames.end());
        EXPECT_EQ(compare_frames(theirs->second, mine, true), "") << "frame " << number;
        ++compared;
    }
    EXPECT_GE(compared, 60);
    EXPECT_GE(admin->all_frames.rbegin()->first - w->all_frames.rbegin()->first, 0);

    // With room again, the next level is recorded.
    net.px.demo.create = create_demo_file;
    ASSERT_TRUE(change_to_second_level(net, *admin));
    const level_snapshot second = snapshot(*admin);
    net.run(120);
    close_all_demos(net.px);
    const auto files = test::demo_files(r.folder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(expect_level_file(files[0], second, *admin), 40);
    EXPECT_EQ(net.t.lines_with("No space left on device"), 1);
}

// A write that fails part way through a block (the file-size limit reached) leaves the file at
// its last whole block, and an existing file is never opened.
TEST(DemoFile, AFailedWriteLeavesTheFileAtItsLastWholeBlock) {
    test::scoped_work_dir dir;
    const std::string path = (dir.path() / "cut.dm2").string();
    const int fd = create_demo_file(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(create_demo_file(path), -EEXIST);
    demo_file file;
    file.attach(fd, path);
    const std::vector<uint8_t> block{svc::nop, svc::nop, svc::nop};
    ASSERT_EQ(file.write_block(block), 0);
    ASSERT_EQ(file.write_block(block), 0);
    EXPECT_EQ(test::file_content(path), "") << "the blocks wait in the buffer";
    ASSERT_EQ(file.flush(), 0);

    // 14 bytes are in; the limit lets 6 more through, in the middle of the next block.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 20;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(file.write_block(std::vector<uint8_t>(10, svc::nop)), 0);
    EXPECT_EQ(file.blocks(), 3u);
    const int error = file.flush();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(error, EFBIG);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.blocks(), 2u);
    EXPECT_EQ(test::file_content(path),
              std::string("\x03\0\0\0\x06\x06\x06\x03\0\0\0\x06\x06\x06", 14));
    const test::demo_content demo = test::read_demo(path);
    EXPECT_EQ(demo.fault, "");
    EXPECT_FALSE(demo.ended);
    EXPECT_EQ(demo.blocks, (std::vector<std::vector<uint8_t>>{block, block}));
}

// Blocks wait in memory for the event loop's quiet moment (a flush); a buffer that reaches 64 KiB
// goes to the file at once.
TEST(DemoFile, BlocksWaitForAFlushOrSixtyFourKilobytes) {
    test::scoped_work_dir dir;
    const std::string path = (dir.path() / "big.dm2").string();
    const int fd = create_demo_file(path);
    ASSERT_GE(fd, 0);
    demo_file file;
    file.attach(fd, path);
    EXPECT_FALSE(file.has_buffered());
    const std::vector<uint8_t> block(1300, svc::nop);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(file.write_block(block), 0);
    EXPECT_TRUE(file.has_buffered());
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "50 x 1 304 bytes stay below 65 536";
    ASSERT_EQ(file.write_block(block), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 51u * 1304u);
    EXPECT_FALSE(file.has_buffered());
    const std::vector<uint8_t> small(10, svc::nop);
    ASSERT_EQ(file.write_block(small), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 51u * 1304u);
    ASSERT_EQ(file.flush(), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 51u * 1304u + 14u);
    ASSERT_EQ(file.finish(), 0);
    const test::demo_content demo = test::read_demo(path);
    EXPECT_EQ(demo.fault, "");
    EXPECT_TRUE(demo.ended);
    EXPECT_EQ(demo.blocks.size(), 52u);
}

TEST(DemoFile, FinishEndsTheFileWithALengthOfMinusOne) {
    test::scoped_work_dir dir;
    const std::string path = (dir.path() / "whole.dm2").string();
    const int fd = create_demo_file(path);
    ASSERT_GE(fd, 0);
    demo_file file;
    file.attach(fd, path);
    ASSERT_EQ(file.write_block(std::vector<uint8_t>{svc::nop}), 0);
    ASSERT_EQ(file.write_block(std::vector<uint8_t>{}), 0);
    EXPECT_EQ(file.finish(), 0);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(test::file_content(path), std::string("\x01\0\0\0\x06\0\0\0\0\xff\xff\xff\xff", 13));
}

struct name_case {
    const char* name;
    std::string world_model;  // config string 33, NUL included
    std::string level_name;   // Server Data's map name, NUL included
    std::string expected;
};

void PrintTo(const name_case& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<name_case> name_cases = {
    {"map_file", std::string("maps/q2dm1.bsp\0", 15), "The Edge", "q2dm1"},
    {"no_nul", "maps/base1.bsp", "", "base1"},
    {"no_world_model", "", std::string("The Edge\0", 9), "The_Edge"},
    {"climbing_out", "../../../etc/passwd", "", "passwd"},
    {"backslash_folders", "maps\\evil\\x.bsp", "", "x"},
    {"dots_only", "maps/..", "", "__"},
    {"dots_and_slash_in_level_name", "", "../a/b", "___a_b"},
    {"spaces_and_controls", "maps/a b\x01\xff.bsp", "", "a_b__"},
    {"nothing", "", "", "level"},
    {"long", "maps/" + std::string(60, 'x') + ".bsp", "", std::string(40, 'x')},
};

class DemoName : public testing::TestWithParam<name_case> {};

TEST_P(DemoName, KeepsOnlySafeCharacters) {
    const name_case& c = GetParam();
    game_view v;
    v.configstrings[33] = c.world_model;
    v.server_data.map_name = c.level_name;
    EXPECT_EQ(demo_map_name(v), c.expected);
    // 2026-12-22T15:45:01.999Z
    EXPECT_EQ(demo_file_name(1797954301999, v), "20261222-154501-" + c.expected + ".dm2");
    // A camera's game says which camera it is.
    EXPECT_EQ(demo_file_name(1797954301999, v, 3),
              "20261222-154501-" + c.expected + "-camera3.dm2");
}

INSTANTIATE_TEST_SUITE_P(Table, DemoName, testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
