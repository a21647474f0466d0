// The stock client's camera: which player state fields it draws its view from, by the movement
// type and the movement flags, and what its own mouse and movement keys add.
#pragma once

#include <array>
#include <cstdint>

#include "support/server_message_reader.hpp"

namespace varrow::test {

// The movement types of a player state, and the movement flag that turns prediction off.
namespace pm {
inline constexpr int normal = 0, spectator = 1, dead = 2, gib = 3, freeze = 4;
inline constexpr int no_prediction = 0x40;
}  // namespace pm

// What the client itself puts into its view: the angles of its mouse (in 16-bit angle units),
// how far its movement keys push its predicted origin (in eighths), and its prediction setting.
struct own_input {
    std::array<int16_t, 3> mouse_angles{};
    std::array<int16_t, 3> push{};
    bool predict = true;
};

// Where the client draws from, in wire units: its view angles and its view origin (the view
// offset left out), and whether each came from its own input.
struct drawn_view {
    std::array<int16_t, 3> angles{};
    std::array<int16_t, 3> origin{};
    bool own_angles = false;
    bool predicted = false;
    bool operator==(const drawn_view&) const = default;
};

// Below the dead type the angles are the client's mouse plus the state's delta angles, at dead,
// gibbed or frozen the state's view angles. The origin is predicted from the client's own moves
// (the state's origin pushed by its keys) unless prediction is off or the flags carry "no
// prediction"; a frozen type keeps a prediction where the state has it.
drawn_view camera_view(const player_view& state, const own_input& input);

// The movement type and flags a spectator's stream gives a player's: frozen, or the player's dead
// or gibbed type; the player's flags with "no prediction".
int spectator_move_type(int player_move_type);
int spectator_move_flags(int player_move_flags);

}  // namespace varrow::test
