// The load tool's cameras: the stock dedicated server with scripted players joined to it
// directly, the proxy watching it with its cameras and spectators watching the cameras'
// games, and what the proxy costs in CPU and memory at the game's rate.
#pragma once

#include <string>

namespace varrow::load {

struct camera_cost_options {
    int cameras = 1;     // 1 to 8
    int players = 2;     // scripted players on the server, 1 to 8
    int spectators = 0;  // spectators of the proxy, spread over the cameras in turn
    int seconds = 20;    // the measured window
    std::string proxy;   // the proxy binary
};

// Measures the proxy with no camera (the same players on the server, nobody on the proxy), then
// with the cameras and spectators, each over the window; 0 when it ran, 1 when the set-up failed
// (the stock server missing among others).
int run_cameras(const camera_cost_options& o);

}  // namespace varrow::load
