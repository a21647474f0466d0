// Recording the player's game and each camera's as their spectators see them, one demo file per
// level and game: the blocks a game client writes when it starts recording (Server Data, every
// config string, every baseline, "precache"), then one block per datagram that leaves the delay
// ring.
#pragma once

#include <cstdint>
#include <string>

#include "core/game_view.hpp"
#include "core/proxy.hpp"
#include "view/released_frames.hpp"

namespace varrow {

// One released datagram of slot `player` (a player's or a camera's), walked into its view: a Server
// Data begins a level, whose file opens with the level's first frame; "changing" or the Reconnect
// message ends it.
void record_released(Proxy& px, int player, const released_datagram& r);

// The map as it may stand in a file name: the world model's name without its folder and ".bsp"
// (the level's name when there is none), letters, digits, '-' and '_' only, others made '_'.
std::string demo_map_name(const game_view& v);
// "20261222-154501-q2dm1.dm2" for a level whose file starts at that time (UTC) on maps/q2dm1.bsp;
// "20261222-154501-q2dm1-camera2.dm2" for camera 2's game (`camera` 0: the player's).
std::string demo_file_name(int64_t ms, const game_view& v, int camera = 0);

}  // namespace varrow
