// A demo file read the way a stock client plays it back: block by block, each a 32-bit
// little-endian length and that many bytes of server messages, up to a length of -1; every block
// goes through the client's frame model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/client_frames.hpp"

namespace varrow::test {

struct demo_content {
    std::vector<std::vector<uint8_t>> blocks;  // each block's messages
    bool ended = false;  // a length of -1 closed the file, with nothing behind it
    // Why a client would stop short of the end: a block longer than 1 392 bytes (the demo player
    // sends a block in one datagram behind its 8-byte header, and drops one that does not fit), a
    // length or a block cut short, bytes behind the end marker. Empty when there is none.
    std::string fault;
};

demo_content read_demo(const std::filesystem::path& file);

// The level as the opening blocks left the client, before the file's first frame.
struct demo_opening {
    size_t blocks = 0;
    server_info server;
    std::map<int, std::string> configstrings;
    std::map<int, entity_state> baselines;
    std::vector<std::string> stufftexts;
    // The type of each message in the opening blocks, in order.
    std::vector<uint8_t> message_types;
};

// Feeds every block to `model`; returns the opening.
demo_opening play_demo(const demo_content& demo, client_frames& model);

// The .dm2 files in `dir`, by name.
std::vector<std::filesystem::path> demo_files(const std::filesystem::path& dir);

}  // namespace varrow::test
