// The load tool's tree: a root proxy whose player plays on the scripted game server, relay
// proxies whose players spectate the root's player, and spectators on every relay, all of them
// stock-client models on loopback, at the game's rate of ten frames a second.
#pragma once

#include <string>

namespace varrow::load {

struct tree_options {
    int relays = 8;
    int per_relay = 124;  // spectators on each relay
    int seconds = 10;     // the measured window
    int delay_seconds = 1;
    int joiners = 6;  // spectators joining at once
    int moving_entities = 4;
    int crowd = 0;            // the scripted world's crowd of entities
    bool busy_crowd = false;  // see test::game_options
    std::string proxy;        // the proxy binary for every proxy of the tree
};

// Builds the tree, measures a window of the stream and judges every spectator's frames against
// the root player's; 0 when it ran (whatever it saw), 1 when the set-up failed.
int run_tree(const tree_options& o);

}  // namespace varrow::load
