// A spectator's frames from the delayed view: Packet Entities from a frame its client holds (whole
// or cut short), from nothing, and cut short by the datagram's room, as byte tables; and the
// PlayerInfo as a chase camera, from a base and without one.
#include "view/frame_deltas.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "support/hex.hpp"

namespace varrow {
namespace {

using test::from_hex;
using test::to_hex;

entity_type entity(uint32_t number, uint32_t model, int16_t x, int16_t old_x) {
    entity_type e;
    e.in_use = true;
    e.entity = number;
    e.modelindex = model;
    e.origin = {x, 0, 0};
    e.old_origin = {old_x, 0, 0};
    return e;
}

// Entity 2 has a baseline (model 5 at x 10); the base frame holds 1, 3 and 300; the frame after
// it has 1 moved on, 2 come into view as its baseline has it, 3 as it was, and 300 gone.
struct two_frames {
    std::unique_ptr<game_view> view = std::make_unique<game_view>();
    view_frame base, now;
    two_frames() {
        entity_type b = entity(2, 5, 10, 10);
        view->baselines[2] = b;
        base.number = 40;
        base.valid = true;
        base.entities = {entity(1, 1, 100, 92), entity(3, 3, 30, 30), entity(300, 7, 0, 0)};
        now.number = 41;
        now.valid = true;
        now.entities = {entity(1, 1, 108, 100), entity(2, 5, 10, 10), entity(3, 3, 30, 30)};
    }
};

struct entities_row {
    const char* name;
    int base;  // 0: none; else the base's entities below this number (-1: all of them)
    size_t budget;
    const char* want;
    uint32_t below;
    uint32_t count;
    bool usable;
};

void PrintTo(const entities_row& r, std::ostream* os) {
    *os << r.name;
}

const entities_row entities_rows[] = {
    // 1: its origin; 2: new, its old_origin only (80 80 80 01); 3: unchanged, not written; 300:
    // removed (c0 01, a two-byte number).
    {"delta_from_a_whole_base", -1, 1400, "12 01 01 6c00 80808001 02 0a00 0000 0000 c001 2c01 0000",
     every_entity, 3, true},
    // Every entity against its baseline (1 and 3 have none), old_origin always.
    {"complete", 0, 1400,
     "12 81888001 01 01 6c00 6400 0000 0000 80808001 02 0a00 0000 0000"
     " 81888001 03 03 1e00 1e00 0000 0000 0000",
     every_entity, 3, true},
    // The budget holds entity 1 and the end marker: the client holds the entities below 2.
    {"complete_cut_short", 0, 17, "12 81888001 01 01 6c00 6400 0000 0000 0000", 2, 1, true},
    // The base holds 1 only: 3 comes whole from nothing, 300 was never held.
    {"delta_from_a_part", 3, 1400,
     "12 01 01 6c00 80808001 02 0a00 0000 0000 81888001 03 03 1e00 1e00 0000 0000 0000",
     every_entity, 3, true},
    // No room for entity 1, which the base holds: the client would keep it where it was.
    {"no_room_for_what_the_base_holds", -1, 6, "12 0000", 1, 0, false},
};

class SpectatorEntities : public testing::TestWithParam<entities_row> {};

TEST_P(SpectatorEntities, TakeTheClientFromItsBaseToTheFrame) {
    const entities_row& r = GetParam();
    two_frames f;
    view_frame_part base;
    if (r.base != 0) base = {&f.base, r.base < 0 ? every_entity : static_cast<uint32_t>(r.base)};
    memory_stream out;
    const entities_written w = write_packet_entities(out, *f.view, base, f.now, r.budget);
    EXPECT_EQ(to_hex(out.bytes), to_hex(from_hex(r.want)));
    EXPECT_EQ(w.below, r.below);
    EXPECT_EQ(w.count, r.count);
    EXPECT_EQ(w.usable, r.usable);
    EXPECT_LE(out.size(), r.budget);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpectatorEntities, testing::ValuesIn(entities_rows),
                         [](const auto& info) { return std::string(info.param.name); });

struct camera_row {
    const char* name;
    bool with_base;
    uint8_t base_type;
    uint8_t type, flags;
    uint16_t want_mask;  // the items written, stats aside
    uint8_t want_type, want_flags;
};

void PrintTo(const camera_row& r, std::ostream* os) {
    *os << r.name;
}

constexpr uint16_t moved = player_origin | player_fov;

const camera_row camera_rows[] = {
    {"complete_normal_is_frozen", false, 0, 0, 0, player_all_items, 4, 0x40},
    {"complete_ducked_keeps_its_flag", false, 0, 0, 1, player_all_items, 4, 0x41},
    {"complete_dead_stays_dead", false, 0, 2, 0, player_all_items, 2, 0x40},
    {"complete_gibbed_stays_gibbed", false, 0, 3, 0, player_all_items, 3, 0x40},
    {"complete_frozen_stays_frozen", false, 0, 4, 0x40, player_all_items, 4, 0x40},
    {"complete_spectator_type_is_frozen", false, 0, 1, 0, player_all_items, 4, 0x40},
    // The base's camera is frozen too: only what moved, and the fov, which is always there.
    {"delta_normal_after_normal", true, 0, 0, 0, moved, 4, 0x40},
    {"delta_dies", true, 0, 2, 0, moved | player_move_type, 2, 0x40},
    {"delta_respawns", true, 2, 0, 0, moved | player_move_type, 4, 0x40},
    {"delta_gibbed_after_dead", true, 2, 3, 0, moved | player_move_type, 3, 0x40},
    {"delta_ducks", true, 0, 0, 1, moved | player_move_flags, 4, 0x41},
};

class SpectatorCameraInfo : public testing::TestWithParam<camera_row> {};

TEST_P(SpectatorCameraInfo, CarriesTheChaseCameraAndTheSpectatorsFov) {
    const camera_row& r = GetParam();
    view_frame base, now;
    base.player.move_type = r.base_type;
    base.player.origin = {1, 2, 3};
    base.player.fov = 90;
    now.player = base.player;
    now.player.move_type = r.type;
    now.player.move_flags = r.flags;
    now.player.origin = {4, 5, 6};
    now.player.stats[1] = 100;
    memory_stream out;
    write_spectator_playerinfo(out, r.with_base ? &base : nullptr, now, 120);
    read_cursor in(std::span<const uint8_t>(out.bytes).subspan(1));
    ASSERT_EQ(out.bytes[0], svc_playerinfo);
    // What the client holds afterwards: its base's camera with the delta applied.
    player_type held;
    if (r.with_base) {
        held = base.player;
        held.fov = 120;
        make_spectator_camera(held);
    }
    read_player_state(held, in);
    EXPECT_EQ(in.position, in.size());
    EXPECT_EQ(held.mask, r.want_mask);
    EXPECT_EQ(held.move_type, r.want_type);
    EXPECT_EQ(held.move_flags, r.want_flags);
    EXPECT_EQ(held.fov, 120);
    EXPECT_EQ(held.origin, now.player.origin);
    EXPECT_EQ(held.stats[1], 100);
    EXPECT_EQ(held.stat_mask, r.with_base ? 1u << 1 : all_stats);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpectatorCameraInfo, testing::ValuesIn(camera_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varrow
