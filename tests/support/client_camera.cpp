// The stock client's camera rules.
#include "support/client_camera.hpp"

namespace varrow::test {

namespace {

// Angles and coordinates add as the wire's 16-bit values do.
int16_t wrapped_sum(int16_t a, int16_t b) {
    // The sum keeps its low 16 bits, so it wraps and does not saturate: 32767 + 1 gives -32768,
    // and -1 + 2 gives 1.
    return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b));
}

}  // namespace

drawn_view camera_view(const player_view& state, const own_input& input) {
    drawn_view v;
    if (state.move_type < pm::dead) {
        v.own_angles = true;
        for (size_t i = 0; i < 3; ++i)
            v.angles[i] = wrapped_sum(input.mouse_angles[i], state.delta_angles[i]);
    } else {
        v.angles = state.view_angles;
    }
    v.origin = state.origin;
    v.predicted = input.predict && !(state.move_flags & pm::no_prediction);
    // With a frozen state `predicted` can still be true, but the push is left out and the origin
    // stays the state's own.
    if (v.predicted && state.move_type != pm::freeze)
        for (size_t i = 0; i < 3; ++i) v.origin[i] = wrapped_sum(v.origin[i], input.push[i]);
    return v;
}

int spectator_move_type(int player_move_type) {
    // Types 2 and 3 pass through; 0, 1 and 4 come out as 4, for which camera_view takes the
    // state's angles.
    return player_move_type == pm::dead || player_move_type == pm::gib ? player_move_type
                                                                       : pm::freeze;
}

int spectator_move_flags(int player_move_flags) {
    return player_move_flags | pm::no_prediction;
}

}  // namespace varrow::test
