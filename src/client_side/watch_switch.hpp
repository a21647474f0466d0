// A spectator's switch from the game it watches to the next or the previous one: the cameras'
// games and the player's when it plays on the cameras' server.
#pragma once

#include "core/proxy.hpp"

namespace varrow {

// `step` 1 for the next game, -1 for the previous one. On the same level the spectator stays in
// the game and its next frame is a complete one from the other game's delayed view; otherwise it
// joins the other game's level as at a level change. A centre print names whom it now watches.
void switch_watched_game(Proxy& px, int spectator, int step);

}  // namespace varrow
