// What a spectator's stock client draws: the camera rules of the stock client as a byte-free
// table, and a spectator of a player who turns, walks, ducks, dies, lies gibbed and respawns,
// whose own mouse and movement keys never move its view: it looks where the player looks, from
// where the player stands, in every frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/client_camera.hpp"
#include "support/client_frames.hpp"
#include "support/inproc_net.hpp"

namespace varrow {
namespace {

using test::camera_view;
using test::drawn_view;
using test::first_game_frame;
using test::own_input;
using test::player_view;
namespace pm = test::pm;

struct camera_row {
    const char* name;
    int move_type;
    int move_flags;
    bool predict;
    drawn_view want;
};

void PrintTo(const camera_row& r, std::ostream* os) {
    *os << r.name;
}

// The state's view angles are (100, 200, 300), its delta angles (10, 20, 30), its origin
// (1000, 2000, 3000); the client's mouse is at (1, 2, 3) and its keys push by (8, 16, 0).
const camera_row camera_rows[] = {
    {"normal_draws_its_own_mouse_and_predicts",
     pm::normal,
     0,
     true,
     {{11, 22, 33}, {1008, 2016, 3000}, true, true}},
    {"spectator_type_draws_its_own_mouse",
     pm::spectator,
     0,
     true,
     {{11, 22, 33}, {1008, 2016, 3000}, true, true}},
    {"normal_without_prediction_keeps_the_origin",
     pm::normal,
     pm::no_prediction,
     true,
     {{11, 22, 33}, {1000, 2000, 3000}, true, false}},
    {"prediction_off_keeps_the_origin",
     pm::normal,
     0,
     false,
     {{11, 22, 33}, {1000, 2000, 3000}, true, false}},
    {"dead_draws_the_state_angles",
     pm::dead,
     0,
     true,
     {{100, 200, 300}, {1008, 2016, 3000}, false, true}},
    {"gibbed_without_prediction_is_the_state",
     pm::gib,
     pm::no_prediction,
     true,
     {{100, 200, 300}, {1000, 2000, 3000}, false, false}},
    {"frozen_is_not_pushed_by_the_keys",
     pm::freeze,
     0,
     true,
     {{100, 200, 300}, {1000, 2000, 3000}, false, true}},
    {"frozen_without_prediction_is_the_state",
     pm::freeze,
     pm::no_prediction | 1,
     true,
     {{100, 200, 300}, {1000, 2000, 3000}, false, false}},
};

class StockCamera : public testing::TestWithParam<camera_row> {};

TEST_P(StockCamera, DrawsFromTheFieldsItsTypeAndFlagsName) {
    const camera_row& r = GetParam();
    player_view state;
    state.move_type = r.move_type;
    state.move_flags = r.move_flags;
    state.view_angles = {100, 200, 300};
    state.delta_angles = {10, 20, 30};
    state.origin = {1000, 2000, 3000};
    own_input input;
    input.mouse_angles = {1, 2, 3};
    input.push = {8, 16, 0};
    input.predict = r.predict;
    EXPECT_EQ(camera_view(state, input), r.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, StockCamera, testing::ValuesIn(camera_rows),
                         [](const auto& info) { return std::string(info.param.name); });

std::string view_text(const drawn_view& v) {
    return "angles (" + std::to_string(v.angles[0]) + ", " + std::to_string(v.angles[1]) + ", " +
           std::to_string(v.angles[2]) + ") origin (" + std::to_string(v.origin[0]) + ", " +
           std::to_string(v.origin[1]) + ", " + std::to_string(v.origin[2]) + ")";
}

// The spectator looks somewhere else with its own mouse and holds its movement keys down; what
// it draws is still the player's view angles and origin, frame by frame, through the player's
// deaths and respawns, and the rest of its state is the player's.
TEST(SpectatorCamera, TheSpectatorDrawsThePlayersAnglesAndOriginInEveryFrame) {
    test::inproc_settings settings;
    settings.game.lively_player = true;
    test::inproc_net net(settings);
    test::inproc_net::peer* admin = net.bring_admin_in();
    ASSERT_NE(admin, nullptr);
    test::inproc_net::peer* w = net.add_spectator("watcher", 100);
    ASSERT_NE(w, nullptr);
    net.run(300);  // 150 frames: two and a half lives of the player

    own_input mine;
    mine.mouse_angles = {0x0800, -0x2000, 0};
    mine.push = {64, -32, 8};
    int frames = 0;
    int by_type[5] = {};
    for (const auto& [number, f] : w->all_frames) {
        if (number < first_game_frame) continue;
        ASSERT_TRUE(f.valid) << "frame " << number;
        const auto theirs = admin->all_frames.find(number);
        ASSERT_NE(theirs, admin->all_frames.end());
        const player_view& p = theirs->second.player;
        drawn_view want;
        want.angles = p.view_angles;
        want.origin = p.origin;
        const drawn_view got = camera_view(f.player, mine);
        EXPECT_FALSE(got.own_angles) << "frame " << number << ": its own mouse turns its view";
        EXPECT_FALSE(got.predicted) << "frame " << number << ": its own keys move its view";
        EXPECT_EQ(view_text(got), view_text(want)) << "frame " << number;
        EXPECT_EQ(test::compare_frames(theirs->second, f, true), "") << "frame " << number;
        if (p.move_type >= 0 && p.move_type < 5) ++by_type[p.move_type];
        ++frames;
    }
    EXPECT_GE(frames, 100);
    EXPECT_GE(by_type[pm::normal], 60) << "alive";
    EXPECT_GE(by_type[pm::dead], 6) << "dead";
    EXPECT_GE(by_type[pm::gib], 6) << "gibbed";
}

}  // namespace
}  // namespace varrow
