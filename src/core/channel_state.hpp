// `channel_state`, the proxy's end of the game connection with a lobby or spectator client: what a
// game server keeps of each connection (the sequence numbers both ways, the reliable parities and
// the reliable block in flight).
#pragma once

#include <cstdint>
#include <vector>

namespace varrow {

struct channel_state {
    uint32_t outgoing_sequence = 1;               // the number the next packet gets
    uint32_t incoming_sequence = 0;               // the latest packet taken from the client
    uint32_t incoming_acknowledged = 0;           // the latest of ours the client says it took
    uint32_t incoming_reliable_acknowledged = 0;  // the parity the client's latest packet carried
    uint32_t incoming_reliable_sequence = 0;      // the parity of the client's blocks taken so far
    uint32_t reliable_sequence = 0;               // the parity of our latest block
    uint32_t last_reliable_sequence = 0;  // the packet that last carried our block; 0: not sent yet
    std::vector<uint8_t> reliable;        // our block in flight; empty when none is
};

}  // namespace varrow
