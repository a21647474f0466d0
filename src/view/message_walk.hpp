// The walk over the server messages of one sequenced packet: it writes every message, rebuilt from
// what it read, to the outgoing packet, records the game into a delayed view when it is given one,
// and marks the places in the output that a spectator's copy changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/game_view.hpp"
#include "core/memory_stream.hpp"
#include "core/read_cursor.hpp"

namespace varrow {

// Where the frame of a walked packet lies in the output, and what else the walk saw. Offsets are
// positions in the output stream; `none` when the packet had no such message.
struct walk_marks {
    static constexpr size_t none = static_cast<size_t>(-1);
    size_t frame_begin = none;       // the Frame's type byte
    size_t playerinfo_begin = none;  // the PlayerInfo's type byte
    size_t playerinfo_end = none;    // behind the PlayerInfo
    size_t frame_end = none;         // behind the Packet Entities' end marker
    int32_t frame = 0;
    int32_t delta = 0;
    bool map_change = false;  // the StuffText "changing\n" of a level's end
    bool restart = false;     // the Reconnect message: the server restarted
    bool new_level = false;   // a Server Data
    std::string map_name;     // its map name, NUL included
    // Where each Config String message lies, [begin, end), in walk order.
    std::vector<std::pair<size_t, size_t>> configstrings;
    // Where each Print, CenterPrint, Layout and Inventory message lies, in walk order: what a game
    // server tells a client on its reliable channel.
    std::vector<std::pair<size_t, size_t>> notices;
    // When set, receives where every message begins, in walk order (the demo recorder cuts its
    // blocks there).
    std::vector<size_t>* message_starts = nullptr;
    // Where each StuffText lies, and whether the server said Disconnect: what the proxy's own
    // client (a camera) answers or acts on.
    std::vector<std::pair<size_t, size_t>> stufftexts;
    bool disconnect = false;

    // Where the server's reliable block ends in a datagram that carries one, of `size` bytes of
    // messages: a game server writes the block first and its frame behind it, so the block is what
    // comes before the Frame, or every message when there is no Frame.
    size_t reliable_block_end(size_t size) const {
        return frame_begin != none ? frame_begin : size;
    }

    // A Frame followed by its PlayerInfo and its Packet Entities, in that order.
    bool whole_frame() const {
        return frame_begin != none && playerinfo_begin != none && frame_end != none &&
               frame_begin < playerinfo_begin && playerinfo_begin < playerinfo_end &&
               playerinfo_end <= frame_end;
    }
};

// The game server's address in the player's own StuffTexts, and what replaces it; without a
// `server_ip` every StuffText stays as it came.
struct walk_redirect {
    std::optional<uint32_t> server_ip;
    std::string_view public_host;
    std::string_view public_port;
};

// `in` is positioned behind the packet's 8-byte header; the messages are appended to `out`. With
// a view, the walk records the packet into it as a game client would take it.
void track_server_messages(read_cursor& in, memory_stream& out, const walk_redirect& redirect,
                           game_view* view, walk_marks& marks);

// A stuffed command with the game server's "address:port" replaced by the proxy's public address,
// so that a connect to that server brings the client back to the proxy.
std::string redirect_stufftext(std::string_view text, std::string_view server_ip,
                               std::string_view public_host, std::string_view public_port);

}  // namespace varrow
