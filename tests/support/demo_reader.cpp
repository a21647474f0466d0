// Reading demo files block by block into the stock client's frame model.
#include "support/demo_reader.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace varrow::test {

namespace {

// Splits a demo file into its length-prefixed blocks and replays them through a client_frames
// model. read_demo stops at the first fault but keeps the blocks read up to there, and play_demo
// feeds them on in order while recording what the model held before its first frame. The model
// should be a fresh one, since a frame already in it leaves the opening empty.
constexpr uint32_t end_marker = 0xFFFFFFFFu;
// The demo player sends each block as one datagram of at most 1 400 bytes behind its 8-byte
// header, and drops ("dumped unreliable") a block that does not fit.
constexpr size_t longest_block = 1392;

}  // namespace

demo_content read_demo(const std::filesystem::path& file) {
    demo_content d;
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as no bytes: no blocks, no fault, and ended stays false.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            d.fault = "a length cut short at byte " + std::to_string(at);
            return d;
        }
        uint32_t n = 0;
        // The lowest byte comes first: 10 02 00 00 gives 0x210, a block of 528 bytes.
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        at += 4;
        if (n == end_marker) {
            d.ended = true;
            if (at != bytes.size())
                d.fault = std::to_string(bytes.size() - at) + " bytes behind the end marker";
            return d;
        }
        if (n > longest_block) {
            d.fault = "a block of " + std::to_string(n) + " bytes, which the demo player drops";
            return d;
        }
        if (bytes.size() - at < n) {
            d.fault = "a block cut short at byte " + std::to_string(at);
            return d;
        }
        d.blocks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return d;
}

demo_opening play_demo(const demo_content& demo, client_frames& model) {
    demo_opening opening;
    for (const auto& block : demo.blocks) {
        const bool in_opening = model.latest() == nullptr;
        if (in_opening) {
            // Copied before each block is taken, because the block with the first frame may change
            // these tables as well; the opening must show them as they stood before it.
            opening.server = model.server();
            opening.configstrings = model.configstrings();
            opening.baselines = model.baselines();
            opening.stufftexts = model.stufftexts();
        }
        model.take(block);
        if (!in_opening || model.latest() != nullptr) continue;
        ++opening.blocks;
        for (const auto& m : model.last_messages()) opening.message_types.push_back(m.type);
    }
    // A file without a frame is all opening.
    if (model.latest() == nullptr) {
        opening.server = model.server();
        opening.configstrings = model.configstrings();
        opening.baselines = model.baselines();
        opening.stufftexts = model.stufftexts();
    }
    return opening;
}

std::vector<std::filesystem::path> demo_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".dm2") files.push_back(entry.path());
    // A directory is listed in no particular order, so sorting keeps runs alike. An unreadable one
    // gives an empty list.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace varrow::test
