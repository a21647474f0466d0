// End-to-end recording: the built proxy started with --record writes the player's game as its
// spectators see it, and a stop by SIGTERM leaves a whole demo file that ends in -1.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "support/demo_reader.hpp"
#include "support/relay_game.hpp"

namespace varrow::test {
namespace {

TEST(demo, a_stop_by_sigterm_leaves_a_file_that_ends_in_minus_one) {
    proxy_setup setup;
    setup.arguments = {"--record", "demos"};
    relay_game g(short_delay, {}, setup);
    ASSERT_TRUE(bring_admin_in(g)) << g.proxy.output();
    q2_client& a = g.admin;
    // Well past the ring: the released frames are in the file.
    const size_t needed = g.in_game_sent + static_cast<size_t>(g.delay) + 30;
    ASSERT_TRUE(pump_all(
        {&a}, [&] { return g.server.sent_count() >= needed; }, 10s));
    const std::filesystem::path folder = g.proxy.process().work_dir() / "demos";
    ASSERT_EQ(demo_files(folder).size(), 1u) << g.proxy.output();

    const auto status = g.proxy.process().stop(SIGTERM);
    ASSERT_TRUE(status.has_value()) << "the proxy did not end in time\n" << g.proxy.output();
    EXPECT_TRUE(status->exited) << g.proxy.output();
    EXPECT_EQ(status->code, 0) << g.proxy.output();

    const auto files = demo_files(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].filename().string().find("-e2e_arena.dm2"), std::string::npos) << files[0];
    const demo_content demo = read_demo(files[0]);
    EXPECT_EQ(demo.fault, "");
    EXPECT_TRUE(demo.ended) << "the stop wrote the end marker";
    client_frames model;
    const demo_opening opening = play_demo(demo, model);
    EXPECT_FALSE(model.malformed()) << model.malformed_why();
    EXPECT_EQ(opening.server.is_demo, 1);
    EXPECT_EQ(opening.server.map_name, g.server.level_name());
    EXPECT_EQ(opening.configstrings, a.frames().configstrings());
    EXPECT_TRUE(opening.baselines == a.frames().baselines());

    // The player's frames, as many as the file holds, a ring's length behind.
    const auto& history = model.history();
    EXPECT_GE(history.size(), 20u);
    EXPECT_EQ(model.invalid_frames(), 0);
    std::printf("[          ] %zu blocks, %zu frames in %s\n", demo.blocks.size(), history.size(),
                files[0].filename().c_str());
    for (const auto& [number, mine] : history) {
        EXPECT_TRUE(mine.valid) << "frame " << number;
        const auto theirs = a.frames().history().find(number);
        if (theirs == a.frames().history().end()) {
            ADD_FAILURE() << "the player has no frame " << number;
            continue;
        }
        EXPECT_EQ(compare_frames(theirs->second, mine, false), "") << "frame " << number;
    }
    const std::string out = g.proxy.process().stdout_text();
    EXPECT_NE(out.find("recording the spectators' view into " + files[0].string()),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("demo " + files[0].string() + " closed after "), std::string::npos) << out;
    EXPECT_EQ(g.proxy.process().stderr_text(), "");
}

}  // namespace
}  // namespace varrow::test
